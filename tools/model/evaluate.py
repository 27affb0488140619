"""Accuracy of the face network on the held-out frames, with the detector's own decoding.

    /usr/bin/python3 tools/model/evaluate.py --checkpoint /tmp/model_work/run/best.pt

Decoding as the detector does it: a row is a candidate when its objectness (value 4) exceeds 0.55; its
score is objectness times face probability (value 15); candidates are suppressed in score order when
their overlap with a kept box (pixel-inclusive areas, the "+ 1" convention) exceeds 0.4. The detector
keeps at most three boxes per frame; the figures here keep every box, because the street frames hold
more than three faces (the three-box cap only lowers recall on crowded frames).

Figures, on faces by their height in the 128 x 128 letterbox:
- large (at least 24 pixels): recall and precision at IoU 0.5; a detection counts against precision
  when it matches no face at all and is itself at least 24 pixels tall;
- small (12 to 24 pixels): average precision at IoU 0.5 (all-point interpolation) over the detections
  under 24 pixels; detections of other faces (larger, smaller or partly visible) count neither way;
- negatives: share of face-free frames without any detection.
"""

import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

THRESHOLD = 0.55
NMS_IOU = 0.4
LARGE = 24.0
SMALL = 12.0


def decode(rows, threshold=THRESHOLD, nms=NMS_IOU, max_kept=None):
    """rows: (1008, 16) numpy. Returns (k, 5) boxes x1, y1, x2, y2, score in letterbox pixels."""
    r = rows[rows[:, 4] > threshold]
    if len(r) == 0:
        return np.zeros((0, 5), dtype=np.float32)
    boxes = np.stack([r[:, 0] - r[:, 2] / 2, r[:, 1] - r[:, 3] / 2, r[:, 0] + r[:, 2] / 2,
                      r[:, 1] + r[:, 3] / 2, r[:, 4] * r[:, 15]], 1).astype(np.float32)
    boxes = boxes[np.argsort(-boxes[:, 4], kind="stable")]
    kept = []
    sup = np.zeros(len(boxes), dtype=bool)
    areas = (boxes[:, 2] - boxes[:, 0] + 1) * (boxes[:, 3] - boxes[:, 1] + 1)
    for i in range(len(boxes)):
        if sup[i]:
            continue
        kept.append(i)
        if max_kept is not None and len(kept) >= max_kept:
            break
        iw = np.maximum(0, np.minimum(boxes[i, 2], boxes[:, 2]) - np.maximum(boxes[i, 0], boxes[:, 0]) + 1)
        ih = np.maximum(0, np.minimum(boxes[i, 3], boxes[:, 3]) - np.maximum(boxes[i, 1], boxes[:, 1]) + 1)
        inter = iw * ih
        iou = inter / (areas[i] + areas - inter)
        sup |= iou > nms
    return boxes[kept]


def iou_matrix(a, b):
    if len(a) == 0 or len(b) == 0:
        return np.zeros((len(a), len(b)), dtype=np.float32)
    x1 = np.maximum(a[:, None, 0], b[None, :, 0])
    y1 = np.maximum(a[:, None, 1], b[None, :, 1])
    x2 = np.minimum(a[:, None, 2], b[None, :, 2])
    y2 = np.minimum(a[:, None, 3], b[None, :, 3])
    inter = np.clip(x2 - x1, 0, None) * np.clip(y2 - y1, 0, None)
    aa = (a[:, 2] - a[:, 0]) * (a[:, 3] - a[:, 1])
    ab = (b[:, 2] - b[:, 0]) * (b[:, 3] - b[:, 1])
    return inter / (aa[:, None] + ab[None, :] - inter + 1e-9)


def run_model(model, frames, batch=64):
    outs = []
    with torch.no_grad():
        for i in range(0, len(frames), batch):
            x = torch.from_numpy(np.stack(frames[i:i + batch])).permute(0, 3, 1, 2).float() / 255.0
            outs.append(model(x)[:, 0].numpy())
    return np.concatenate(outs, 0)


def average_precision(scores, tp, npos):
    if npos == 0:
        return float("nan")
    order = np.argsort(-np.asarray(scores), kind="stable")
    tp = np.asarray(tp, dtype=np.float64)[order]
    ctp = np.cumsum(tp)
    cfp = np.cumsum(1 - tp)
    rec = ctp / npos
    prec = ctp / np.maximum(ctp + cfp, 1e-9)
    mrec = np.concatenate([[0], rec, [1]])
    mpre = np.concatenate([[1], prec, [0]])
    for i in range(len(mpre) - 2, -1, -1):
        mpre[i] = max(mpre[i], mpre[i + 1])
    idx = np.where(mrec[1:] != mrec[:-1])[0]
    return float(np.sum((mrec[idx + 1] - mrec[idx]) * mpre[idx + 1]))


def evaluate(model, val, max_kept=None):
    """val: list of (kind, image, boxes, landmarks, landmark mask, ignored boxes)."""
    model.eval()
    rows = run_model(model, [v[1] for v in val])
    n_large = tp_large = fp_large = 0
    small_scores, small_tp = [], []
    n_small = 0
    neg_frames = neg_clean = 0
    per_kind = {}
    for (kind, _img, gt, _lm, _lmm, ign), r in zip(val, rows):
        det = decode(r, max_kept=max_kept)
        if kind == "negative":
            neg_frames += 1
            neg_clean += int(len(det) == 0)
            continue
        gh = gt[:, 3] - gt[:, 1]
        allgt = np.concatenate([gt, ign], 0)
        cls = np.concatenate([np.where(gh >= LARGE, 2, np.where(gh >= SMALL, 1, 0)),
                              np.full(len(ign), -1)])
        ious = iou_matrix(det[:, :4], allgt)
        used = np.zeros(len(allgt), dtype=bool)
        k = per_kind.setdefault(kind, [0, 0])
        for d in range(len(det)):
            best, bj = 0.5, -1
            for j in range(len(allgt)):
                if not used[j] and ious[d, j] >= best:
                    best, bj = ious[d, j], j
            dh = det[d, 3] - det[d, 1]
            if bj >= 0:
                used[bj] = True
                if cls[bj] == 2:
                    tp_large += 1
                    k[0] += 1
                elif cls[bj] == 1:
                    small_scores.append(det[d, 4])
                    small_tp.append(1)
            else:
                # Matches nothing: a false detection in the size bucket of its own height.
                if dh >= LARGE:
                    fp_large += 1
                elif dh >= SMALL * 0.75:
                    small_scores.append(det[d, 4])
                    small_tp.append(0)
        n_large += int((cls == 2).sum())
        k[1] += int((cls == 2).sum())
        n_small += int((cls == 1).sum())
    recall = tp_large / max(n_large, 1)
    precision = tp_large / max(tp_large + fp_large, 1)
    ap = average_precision(small_scores, small_tp, n_small)
    neg = neg_clean / max(neg_frames, 1)
    # Face-free frames weigh double: a box on an empty frame moves the effect onto nothing.
    score = (recall + precision + (0 if np.isnan(ap) else ap) + 2 * neg) / 5
    return {"recall_large": recall, "precision_large": precision, "n_large": n_large,
            "ap_small": ap, "n_small": n_small, "negatives_clean": neg, "n_negatives": neg_frames,
            "score": score,
            "recall_large_by_kind": {kk: v[0] / max(v[1], 1) for kk, v in per_kind.items()}}


def format_metrics(m):
    return (f"large recall {m['recall_large']:.4f} precision {m['precision_large']:.4f} (n {m['n_large']}) | "
            f"small AP50 {m['ap_small']:.4f} (n {m['n_small']}) | negatives clean {m['negatives_clean']:.4f} "
            f"(n {m['n_negatives']}) | score {m['score']:.4f} | by kind " +
            ", ".join(f"{k} {v:.3f}" for k, v in m["recall_large_by_kind"].items()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checkpoint", default="/tmp/model_work/run/best.pt")
    ap.add_argument("--threads", type=int, default=6)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    import data as D
    import tables as T
    model = T.load_network(args.checkpoint, tool="evaluate.py")
    val = D.make_val_set(D.FaceData())
    print("all boxes kept:", format_metrics(evaluate(model, val)))
    print("at most 3 boxes per frame (the detector's cap):", format_metrics(evaluate(model, val, max_kept=3)))


if __name__ == "__main__":
    main()
