"""Mines what training needs to know beyond the annotations, with an existing network (by default the
compiled-in tables):

    /usr/bin/python3 tools/model/mine.py --out /tmp/model_work/mined.json [--checkpoint ck.pt]

- hard negatives: windows of face-free frames (training part) and of photographs away from every
  boxed face where the network scores a row's objectness above --fire; data.py trains them as
  background (with their faces, should a jittered window reach one);
- group photos: which head boxes show a face (the network finds a box there, at IoU 0.3, in a window
  four heads wide); the others (profiles, backs of heads) are neither faces nor background; where
  the network's box is confident (score 0.55) and agrees with the converted head box at IoU 0.5,
  it is kept as that head's tight box for training (head boxes converted by fixed factors scatter
  around the tight box, the network's boxes far less);
- landmark68 and street photographs (the street ones of the training part only): confident
  detections overlapping no boxed face, the unboxed faces the landmark folder's README warns of and
  that the street photographs have too, become ignored regions, as do confident detections in the
  hard windows of those photographs;
- face crops: detections (objectness above --crop-fire) overlapping no crop's own face, the other
  people the crops' small pictures show (whole or cut by the crop's edge), become ignored regions.
Random windows come from a fixed seed, so the same network mines the same file.
"""

import argparse
import json
import os
import random
import sys

import numpy as np
import torch
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import data as D  # noqa: E402
import evaluate as E  # noqa: E402
import tables as T  # noqa: E402


def letterbox(img, window):
    """The detector's letterbox of a window (x0, y0, w, h) of img, and its geometry."""
    x0, y0, w, h = window
    nw, nh, px, py = D.letterbox_geometry(w / h)
    out = np.full((D.SIZE, D.SIZE, 3), D.PAD, dtype=np.uint8)
    out[py:py + nh, px:px + nw] = np.asarray(img.resize((nw, nh), Image.BILINEAR, box=(x0, y0, x0 + w, y0 + h)))
    return out, (nw / w, nh / h, px, py)


def to_letterbox(boxes, window, geo):
    sx, sy, px, py = geo
    b = np.asarray(boxes, dtype=np.float32).reshape(-1, 4)
    return np.stack([(b[:, 0] - window[0]) * sx + px, (b[:, 1] - window[1]) * sy + py,
                     (b[:, 2] + 1 - window[0]) * sx + px, (b[:, 3] + 1 - window[1]) * sy + py], 1)


def run(model, frames):
    return E.run_model(model, frames, batch=128)


def rows_boxes(r, thr):
    r = r[r[:, 4] > thr]
    return np.stack([r[:, 0] - r[:, 2] / 2, r[:, 1] - r[:, 3] / 2, r[:, 0] + r[:, 2] / 2,
                     r[:, 1] + r[:, 3] / 2, r[:, 4] * r[:, 15]], 1) if len(r) else np.zeros((0, 5))


def free_window(rng, img, boxes, aspect, lo, hi, tries=20):
    """A window of the image touching no face box (grown by 30 %), or None."""
    W, H = img.size
    b = np.asarray(boxes, dtype=np.float32).reshape(-1, 4)
    grow = np.stack([b[:, 0] - 0.3 * (b[:, 2] - b[:, 0]), b[:, 1] - 0.3 * (b[:, 3] - b[:, 1]),
                     b[:, 2] + 0.3 * (b[:, 2] - b[:, 0]), b[:, 3] + 0.3 * (b[:, 3] - b[:, 1])], 1)
    for _ in range(tries):
        w, h = D.window_size(W, H, aspect, rng.uniform(lo, hi))
        if w < 24 or h < 24:
            return None
        x0, y0 = rng.uniform(0, W - w), rng.uniform(0, H - h)
        if not len(grow) or not ((grow[:, 0] < x0 + w) & (grow[:, 2] > x0) &
                                 (grow[:, 1] < y0 + h) & (grow[:, 3] > y0)).any():
            return (x0, y0, w, h)
    return None


def merge(path, hard, flags, ignore, tight):
    """Adds an earlier network's findings to these: the windows of both (once each), a head shows a
    face when either network found one there, the unboxed faces of both (a box once, unless it
    overlaps one already kept at IoU 0.5), a head's tight box from the earlier file where this
    network gave none."""
    with open(path) as f:
        old = json.load(f)
    seen = {tuple(h) for h in hard}
    hard = hard + [h for h in old.get("hard", []) if tuple(h) not in seen]
    merged = dict(flags)
    for p, fl in old.get("group_flags", {}).items():
        cur = merged.get(p)
        # Flags of a photograph whose boxes have changed since no longer name the same heads.
        if cur is not None and len(cur) == len(fl):
            merged[p] = [a or b for a, b in zip(cur, fl)]
    tight = {p: list(b) for p, b in tight.items()}
    for p, tb in old.get("group_tight", {}).items():
        cur = tight.get(p)
        if cur is not None and len(cur) == len(tb):
            tight[p] = [a if a is not None else b for a, b in zip(cur, tb)]
    ign = {p: list(b) for p, b in ignore.items()}
    for p, boxes in old.get("ignore", {}).items():
        kept = ign.setdefault(p, [])
        for b in boxes:
            if not kept or float(E.iou_matrix(np.array([b]), np.array(kept)).max()) < 0.5:
                kept.append(b)
    print(f"merged with {path}: {len(hard)} hard windows, "
          f"{sum(sum(v) for v in merged.values())} group boxes showing a face, "
          f"{sum(len(v) for v in ign.values())} unboxed detections", flush=True)
    return hard, merged, ign, tight


def unboxed_faces(model, photos, data, ignore, objectness=E.THRESHOLD, score=0.5):
    """Detections (rows above objectness, boxes scored above score) of whole photographs (path,
    boxes) that overlap no boxed face become ignored regions of the photograph. Returns how many."""
    frames, items = [], []
    for path, boxes in photos:
        img = data.image(path)
        win = (0, 0, img.size[0], img.size[1])
        fr, geo = letterbox(img, win)
        frames.append(fr)
        items.append((path, boxes, win, geo))
    rows = run(model, frames)
    n = 0
    for (path, boxes, win, geo), r in zip(items, rows):
        det = E.decode(r, threshold=objectness)
        det = det[det[:, 4] > score]
        if not len(det):
            continue
        gt = to_letterbox(boxes, win, geo)
        ov = E.iou_matrix(det[:, :4], gt).max(1) if len(gt) else np.zeros(len(det))
        sx, sy, px, py = geo
        extra = [[float((d[0] - px) / sx), float((d[1] - py) / sy), float((d[2] - px) / sx),
                  float((d[3] - py) / sy)] for d, o in zip(det, ov) if o < 0.2]
        if extra:
            ignore.setdefault(path, []).extend(extra)
            n += len(extra)
    return n


def unboxed_in_windows(model, data, hard, ignore):
    """The landmark and street photographs leave faces unboxed, and the windows away from their boxes
    where a network fires are often such a face, too small to be found in the whole photograph:
    every confident detection in those windows becomes an ignored region of the photograph (once),
    so that the rest of the window is still learnt as background. Returns how many were added."""
    paths = {p for p, _ in data.landmark68["train"] + data.street["train"]}
    wins = [h for h in hard if h[0] in paths]
    boxed = [letterbox(data.image(h[0]), tuple(h[1:])) for h in wins]
    rows = run(model, [fr for fr, _ in boxed]) if wins else []
    added = 0
    for h, (_, geo), r in zip(wins, boxed, rows):
        path, win = h[0], tuple(h[1:])
        sx, sy, px, py = geo
        for d in E.decode(r):
            if d[4] <= 0.5:
                continue
            b = [float((d[0] - px) / sx + win[0]), float((d[1] - py) / sy + win[1]),
                 float((d[2] - px) / sx + win[0]), float((d[3] - py) / sy + win[1])]
            kept = ignore.setdefault(path, [])
            if not kept or float(E.iou_matrix(np.array([b]), np.array(kept)).max()) < 0.5:
                kept.append(b)
                added += 1
    return added


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=D.MINED)
    ap.add_argument("--checkpoint", default="", help="a train.py checkpoint instead of the tables")
    ap.add_argument("--tables", default=T.TABLES, help="generated tables source (default the compiled-in one)")
    ap.add_argument("--fire", type=float, default=0.3, help="objectness that makes a window hard")
    ap.add_argument("--crop-fire", type=float, default=0.3,
                    help="objectness that makes a detection in a face crop one of its other faces")
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--merge", default="", help="an earlier mined file whose findings are kept as well")
    args = ap.parse_args()
    torch.set_num_threads(6)
    model = T.load_network(args.checkpoint, args.tables, "mine.py")
    data = D.FaceData(mined=None)
    rng = random.Random(args.seed)

    # Group photos: does a head box show a face?
    flags = {}
    items, frames = [], []
    for split in ("train", "val"):
        for path, boxes, _ in data.groups[split]:
            img = data.image(path)
            W, H = img.size
            for j, b in enumerate(boxes):
                side = min(4.0 * max(b[2] - b[0], b[3] - b[1]), W, H)
                cx, cy = (b[0] + b[2]) / 2, (b[1] + b[3]) / 2
                x0 = min(max(0.0, cx - side / 2), W - side)
                y0 = min(max(0.0, cy - side / 2), H - side)
                win = (x0, y0, side, side)
                fr, geo = letterbox(img, win)
                frames.append(fr)
                items.append((path, j, to_letterbox([b], win, geo), win, geo))
    rows = run(model, frames)
    tight = {}
    for (path, j, gt, win, geo), r in zip(items, rows):
        det = rows_boxes(r, 0.3)
        ok = bool(len(det)) and float(E.iou_matrix(det[:, :4], gt).max()) >= 0.3
        flags.setdefault(path, []).append(ok)
        best = None
        conf = E.decode(r)
        if len(conf):
            ov = E.iou_matrix(conf[:, :4], gt)[:, 0]
            k = int(ov.argmax())
            if ov[k] >= 0.5 and conf[k, 4] >= 0.55:
                sx, sy, px, py = geo
                d = conf[k]
                # Back to the photograph's inclusive pixel corners (the inverse of to_letterbox).
                best = [float((d[0] - px) / sx + win[0]), float((d[1] - py) / sy + win[1]),
                        float((d[2] - px) / sx + win[0] - 1), float((d[3] - py) / sy + win[1] - 1)]
        tight.setdefault(path, []).append(best)
    n_face = sum(sum(v) for v in flags.values())
    n_box = sum(len(v) for v in flags.values())
    print(f"group boxes showing a face: {n_face} of {n_box}, "
          f"{sum(b is not None for v in tight.values() for b in v)} with a tight box", flush=True)

    # Unboxed faces of the landmark photographs (both parts: the figures count them as ignored) and
    # of the street photographs (training part only: their figures depend on no network).
    ignore = {}
    n_ign = unboxed_faces(model, data.landmark68["train"] + data.landmark68["val"], data, ignore)
    print(f"landmark68: {n_ign} unboxed detections ignored in {len(ignore)} photographs", flush=True)
    n_street = unboxed_faces(model, data.street["train"], data, ignore)
    print(f"street (training part): {n_street} unboxed detections ignored", flush=True)

    # Other faces in the face crops (each crop has points for its central face only).
    crops = data.crops["train"] + data.crops["val"]
    before = len(ignore)
    n_crop = unboxed_faces(model, [(p, [D.crop_box_from_landmarks(lm)]) for p, lm in crops], data, ignore,
                           objectness=args.crop_fire, score=0.0)
    n_with = len(ignore) - before
    print(f"crops: {n_crop} other faces ignored in {n_with} of {len(crops)} crops", flush=True)

    # Hard negatives: windows of face-free frames and of photographs away from their faces.
    cands = []
    for path in data.neg["train"]:
        img = data.image(path)
        for _ in range(8):
            aspect = rng.choice(D.ASPECTS + (img.size[0] / img.size[1],))
            w = D._crop_region(img, aspect, rng, 0.25)
            cands.append((path, w))
    for src in (data.street["train"], data.landmark68["train"],
                [(p, b) for p, b, _ in data.groups["train"]]):
        for path, boxes in src:
            img = data.image(path)
            allb = list(boxes) + ignore.get(path, [])
            for _ in range(2):
                w = free_window(rng, img, allb, rng.choice(D.ASPECTS), 0.2, 0.6)
                if w is not None:
                    cands.append((path, w))
    frames = [letterbox(data.image(p), w)[0] for p, w in cands]
    rows = run(model, frames)
    peak = rows[:, :, 4].max(1)
    hard = [[p] + [float(v) for v in w] for (p, w), s in zip(cands, peak) if s > args.fire]
    fired = int((peak > 0.55).sum())
    print(f"hard negatives: {len(hard)} of {len(cands)} windows above {args.fire} "
          f"({fired} above the detector's 0.55)", flush=True)
    if args.merge:
        hard, flags, ignore, tight = merge(args.merge, hard, flags, ignore, tight)
    n_win = unboxed_in_windows(model, data, hard, ignore)
    print(f"landmark68 and street: {n_win} more unboxed faces ignored, found in their hard windows", flush=True)
    with open(args.out, "w") as f:
        json.dump({"hard": hard, "group_flags": flags, "ignore": ignore, "group_tight": tight}, f)
    print("written", args.out)


if __name__ == "__main__":
    main()
