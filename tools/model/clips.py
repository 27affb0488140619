"""The goals measured the way a user meets them: composed video-call clips, face-free clips and whole
photographs, from held-out material (or the training part), by face size relative to the frame.

    /usr/bin/python3 tools/model/clips.py --checkpoint ck.pt      # a train.py checkpoint
    /usr/bin/python3 tools/model/clips.py                         # the compiled-in tables
    /usr/bin/python3 tools/model/clips.py --split train           # the same, from the training part

The training part (`--split train`) says how far the network fits what it learnt from: a figure
there no higher than the held-out one leaves nothing for more data of the same kind to win.

Every frame goes through the detector's own path: letterbox, the network, `evaluate.decode` with
threshold 0.55, overlap 0.4 and at most three boxes. Boxes are tight brow-to-chin face boxes.

- call clips: 24-frame clips of a held-out portrait or landmark68 face (frontal to turned) pasted
  onto a held-out face-free frame, moving, growing and shrinking (talking, leaning in), tilting, one
  clip in four leaving the frame sideways (up to half the face outside), a second person in one clip
  in five; plus the held-out person's real webcam frames. A frame counts as found when a kept box
  matches each face (visible at least 45 %) at IoU 0.3 (the box is on the face) - IoU 0.5 is also
  given, and both by the source of the clip's face (portrait, landmark photograph, webcam) and by
  the share of the clip's face inside the frame;
- street clips: windows panning and zooming through held-out street and group photographs, so that
  a face is 15 to 45 % of the frame height; every face of the band counts;
- face-free clips: the held-out frames of every face-free video, whole and as three moving windows;
  windows of held-out street and group photographs away from every face; the held-out webcam frames
  without a face. A frame counts as clean without any box;
- photographs: held-out street, landmark68 and group photographs whole; recall at IoU 0.5 for faces
  of at least 12 % of the longer side, precision over kept boxes of at least 9 % of it (a smaller box
  on an unboxed crowd face is not counted either way); the landmark photographs leave some faces
  unboxed, so precision is also stated for the street and group photographs alone (the group
  photographs box every head; the street photographs leave a few faces in crowds unboxed).
"""

import argparse
import math
import os
import random
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import data as D  # noqa: E402
import evaluate as E  # noqa: E402
import mine as M  # noqa: E402
import tables as T  # noqa: E402

CALL_BANDS = ((0.12, 0.15), (0.15, 0.25), (0.25, 0.40), (0.40, 0.60), (0.60, 10.0))
VISIBLE_BANDS = ((0.0, 0.6), (0.6, 0.8), (0.8, 0.99), (0.99, 10.0))
PHOTO_BANDS = ((0.12, 0.20), (0.20, 0.35), (0.35, 10.0))
CLIP_FRAMES = 24


def _band(v, bands):
    for i, (lo, hi) in enumerate(bands):
        if lo <= v < hi:
            return i
    return -1


def call_clips(data, rng, split="val"):
    """Frames (image, faces as (n, 4) letterbox boxes, relative heights, source of the clip's face,
    share of the clip's face inside the frame)."""
    subjects = [("portrait", p, b[0]) for p, b in data.portrait[split]]
    subjects += [("landmark68", p, bs[i]) for p, bs in data.landmark68[split] for i in range(len(bs))
                 if (bs[i][3] - bs[i][1]) >= 48]
    frames = []
    for kind, path, box in subjects:
        aspect = rng.choice((16 / 9, 4 / 3, 3 / 4))
        nw, nh, px, py = D.letterbox_geometry(aspect)
        bg = data.image(rng.choice(data.neg[split]))
        win = D._crop_region(bg, nw / nh, rng, 0.5)
        patch = data.image(path)
        fbox = np.array([box[0], box[1], box[2] + 1, box[3] + 1])
        rel0 = rng.uniform(0.15, 0.6)
        leave = rng.random() < 0.25
        second = None
        if rng.random() < 0.2:
            p2, b2 = rng.choice(data.portrait[split])
            second = (data.image(p2), np.array([b2[0][0], b2[0][1], b2[0][2] + 1, b2[0][3] + 1]))
        x0, y0 = rng.uniform(0.3, 0.7), rng.uniform(0.35, 0.65)
        ph = [rng.uniform(0, 6.28) for _ in range(4)]
        tilt = rng.uniform(-15, 15)
        for t in range(CLIP_FRAMES):
            u = t / (CLIP_FRAMES - 1)
            s = D.Sample(nw, nh)
            s.content = bg.resize((nw, nh), D.Image.BILINEAR, box=(win[0], win[1], win[0] + win[2], win[1] + win[3]))
            rel = rel0 * (1 + 0.25 * math.sin(2 * math.pi * u + ph[0]))
            th = rel * nh
            cx = (x0 + 0.12 * math.sin(2 * math.pi * u + ph[1])) * nw
            cy = (y0 + 0.06 * math.sin(4 * math.pi * u + ph[2])) * nh
            if leave:
                # Slides out sideways until half the face is outside, and back.
                side = -1 if x0 < 0.5 else 1
                edge = 0 if side < 0 else nw
                cx = cx + (edge - cx) * math.sin(math.pi * u)
            if second is not None:
                D._paste(s, second[0], second[1], None, rng, th * 0.9, nw - cx, cy + 0.05 * nh)
            D._paste(s, patch, fbox, None, rng, th, cx, cy)
            fw = (fbox[2] - fbox[0]) * th / max(fbox[3] - fbox[1], 1e-3)
            inside = max(0.0, min(cx + fw / 2, nw) - max(cx - fw / 2, 0)) * \
                max(0.0, min(cy + th / 2, nh) - max(cy - th / 2, 0)) / max(fw * th, 1e-6)
            img = s.content
            boxes = s.boxes
            ang = tilt * math.sin(2 * math.pi * u + ph[3])
            if abs(ang) > 1:
                img, boxes = D._rotate(img, boxes, rng, s, ang)
            s.content, s.boxes = img, boxes
            out, tb, _tl, _tm, ign = D._finish(s, px, py, rng, augment=False)
            frames.append((out, tb, (tb[:, 3] - tb[:, 1]) / nh, kind, inside))
    # The webcam frames of the part's people (held out: one person), each a clip of one frame.
    for path, boxes in data.webcam[split]:
        img = data.image(path)
        nw, nh, px, py = D.letterbox_geometry(img.size[0] / img.size[1])
        s = D.Sample(nw, nh)
        D._place_window(s, img, boxes, None, (0, 0, img.size[0], img.size[1]))
        out, tb, _tl, _tm, _ign = D._finish(s, px, py, rng, augment=False)
        frames.append((out, tb, (tb[:, 3] - tb[:, 1]) / nh, "webcam", 1.0))
    return frames


def street_clips(data, rng, split="val"):
    frames = []
    photos = [(p, b) for p, b in data.street[split]] + [(p, b[f]) for p, b, f in data.groups[split]]
    for path, boxes in photos:
        if not len(boxes):
            continue
        img = data.image(path)
        W, H = img.size
        b = boxes[rng.randrange(len(boxes))]
        fh = b[3] - b[1] + 1
        if fh < 16:
            continue
        aspect = rng.choice((16 / 9, 4 / 3))
        nw, nh, px, py = D.letterbox_geometry(aspect)
        rel0 = rng.uniform(0.15, 0.45)
        for t in range(8):
            u = t / 7
            rel = rel0 * (1 + 0.2 * math.sin(2 * math.pi * u))
            h = min(fh / rel, H, W / aspect)
            w = h * aspect
            cx = (b[0] + b[2]) / 2 + (u - 0.5) * 0.5 * w
            cy = (b[1] + b[3]) / 2
            x0 = min(max(0.0, cx - w / 2), W - w)
            y0 = min(max(0.0, cy - h / 2), H - h)
            s = D.Sample(nw, nh)
            D._place_window(s, img, boxes, None, (x0, y0, w, h))
            out, tb, _tl, _tm, _ign = D._finish(s, px, py, rng, augment=False)
            frames.append((out, tb, (tb[:, 3] - tb[:, 1]) / nh, None, None))
    return frames


def free_clips(data, rng, split="val"):
    """Face-free frames by source."""
    out = {"face-free videos": [], "street backgrounds": [], "webcam without a face": []}
    for path in data.neg[split]:
        img = data.image(path)
        out["face-free videos"].append(M.letterbox(img, (0, 0, img.size[0], img.size[1]))[0])
        for _ in range(3):
            out["face-free videos"].append(M.letterbox(img, D._crop_region(img, rng.choice(D.ASPECTS), rng, 0.4))[0])
    # The unboxed faces mine.py found (landmark photographs, and the street photographs of the
    # training part) stay out of the windows as the boxed ones do.
    def unboxed(p, b):
        return np.concatenate([b, data.extra_ignore.get(p, np.zeros((0, 4)))], 0)
    photos = [(p, unboxed(p, b)) for p, b in data.street[split]] + \
        [(p, b) for p, b, _ in data.groups[split]] + \
        [(p, unboxed(p, b)) for p, b in data.landmark68[split]]
    for path, boxes in photos:
        img = data.image(path)
        w = M.free_window(rng, img, boxes, rng.choice(D.ASPECTS), 0.25, 0.6)
        if w is not None:
            out["street backgrounds"].append(M.letterbox(img, w)[0])
    for path, _ in data.webcam_empty[split]:
        img = data.image(path)
        out["webcam without a face"].append(M.letterbox(img, (0, 0, img.size[0], img.size[1]))[0])
    return out


def photographs(data, split="val"):
    items = []
    photos = [("street", p, b, data.extra_ignore.get(p)) for p, b in data.street[split]]
    photos += [("landmark68", p, b, data.extra_ignore.get(p)) for p, b in data.landmark68[split]]
    photos += [("groups", p, b[f], b[~f]) for p, b, f in data.groups[split]]
    for kind, path, boxes, ign in photos:
        img = data.image(path)
        win = (0, 0, img.size[0], img.size[1])
        fr, geo = M.letterbox(img, win)
        gt = M.to_letterbox(boxes, win, geo)
        ig = M.to_letterbox(ign, win, geo) if ign is not None and len(ign) else np.zeros((0, 4))
        items.append((kind, fr, gt, ig))
    return items


def measure(model, seed=2026, split="val"):
    rng = random.Random(seed)
    data = D.FaceData(load_crops=False)
    res = {}

    def found(frames):
        rows = E.run_model(model, [f[0] for f in frames])
        hit = {0.3: np.zeros((len(CALL_BANDS), 2)), 0.5: np.zeros((len(CALL_BANDS), 2))}
        frame_ok = {0.3: [0, 0], 0.5: [0, 0]}
        by_source = {0.3: {}, 0.5: {}}
        by_inside = {0.3: np.zeros((len(VISIBLE_BANDS), 2)), 0.5: np.zeros((len(VISIBLE_BANDS), 2))}
        for (img, gt, rel, source, inside), r in zip(frames, rows):
            det = E.decode(r, max_kept=3)
            iou = E.iou_matrix(det[:, :4], gt)
            for thr in (0.3, 0.5):
                ok_all, counted = True, False
                for j in range(len(gt)):
                    b = _band(rel[j], CALL_BANDS)
                    if b < 0:
                        continue
                    ok = bool(len(det)) and float(iou[:, j].max()) >= thr
                    hit[thr][b] += (ok, 1)
                    if b >= 1:
                        counted = True
                        ok_all &= ok
                if counted:
                    frame_ok[thr][0] += ok_all
                    frame_ok[thr][1] += 1
                    if source is not None:
                        tally = by_source[thr].setdefault(source, [0, 0])
                        tally[0] += ok_all
                        tally[1] += 1
                    if inside is not None:
                        by_inside[thr][_band(inside, VISIBLE_BANDS)] += (ok_all, 1)
        return hit, frame_ok, by_source, by_inside

    res["call"] = found(call_clips(data, rng, split))
    res["street clip"] = found(street_clips(data, rng, split))
    free = {}
    for k, frames in free_clips(data, rng, split).items():
        rows = E.run_model(model, frames)
        free[k] = (sum(len(E.decode(r, max_kept=3)) == 0 for r in rows), len(frames))
    res["free"] = free
    ph = photographs(data, split)
    rows = E.run_model(model, [p[1] for p in ph])
    res["photo"] = {thr: _photo_counts(ph, rows, thr) for thr in (0.5, 0.3)}
    return res


def _photo_counts(ph, rows, thr):
    """{kind: [faces found by band, faces by band, [false boxes]]}, matched at IoU thr."""
    photo = {}
    for (kind, _fr, gt, ig), r in zip(ph, rows):
        tp, npos, fp = photo.setdefault(kind, [np.zeros(len(PHOTO_BANDS)), np.zeros(len(PHOTO_BANDS)), [0]])
        det = E.decode(r, max_kept=3)
        allb = np.concatenate([gt, ig], 0)
        iou = E.iou_matrix(det[:, :4], allb)
        rel = (gt[:, 3] - gt[:, 1]) / 128.0
        used = np.zeros(len(allb), dtype=bool)
        for d in np.argsort(-det[:, 4]):
            j = int(np.argmax(iou[d])) if len(allb) else -1
            big = (det[d, 3] - det[d, 1]) / 128.0 >= 0.09
            if j >= 0 and iou[d, j] >= thr and not used[j]:
                used[j] = True
                if j < len(gt) and rel[j] >= 0.12:
                    tp[_band(rel[j], PHOTO_BANDS)] += 1
            elif big and not (j >= 0 and iou[d, j] >= thr):
                fp[0] += 1
        for j in range(len(gt)):
            b = _band(rel[j], PHOTO_BANDS)
            if b >= 0:
                npos[b] += 1
    return photo


def report(res):
    lines = []
    for name in ("call", "street clip"):
        hit, frame_ok, by_source, by_inside = res[name]
        for thr in (0.3, 0.5):
            cells = " | ".join(f"{lo:.0%}-{hi:.0%}: {h / max(n, 1):.3f} (n {int(n)})" if hi < 5 else
                               f">={lo:.0%}: {h / max(n, 1):.3f} (n {int(n)})"
                               for (lo, hi), (h, n) in zip(CALL_BANDS, hit[thr]))
            f = frame_ok[thr]
            lines.append(f"{name} IoU {thr}: frames with every face >= 15% found {f[0] / max(f[1], 1):.4f} "
                         f"(n {f[1]}) | faces by height/frame height: {cells}")
        for thr in (0.3, 0.5):
            if by_source[thr]:
                cells = " | ".join(f"{k} {ok / max(n, 1):.4f} (n {n})" for k, (ok, n) in sorted(by_source[thr].items()))
                lines.append(f"{name} by face source IoU {thr}: frames with every face >= 15% found | {cells}")
        for thr in (0.3, 0.5):
            if by_inside[thr][:, 1].sum():
                cells = " | ".join(f"{lo:.0%}-{hi:.0%}: {ok / max(n, 1):.4f} (n {int(n)})" if hi < 5 else
                                   f"whole: {ok / max(n, 1):.4f} (n {int(n)})"
                                   for (lo, hi), (ok, n) in zip(VISIBLE_BANDS, by_inside[thr]))
                lines.append(f"{name} by the share of the clip's face inside the frame IoU {thr}: "
                             f"frames with every face >= 15% found | {cells}")
    for k, (c, n) in res["free"].items():
        lines.append(f"face-free {k}: frames without a box {c / max(n, 1):.4f} (n {n})")
    for thr, photo in res["photo"].items():
        _photo_lines(lines, photo, thr)
    return "\n".join(lines)


def _photo_lines(lines, photo, thr):
    # landmark68 boxes only some faces of a photograph: its false boxes are partly real faces, so
    # precision is also given over the street and group photographs, which box (nearly) every face
    # (a few crowd faces of the street photographs are unboxed). Group head
    # boxes that showed no face to mine.py are ignored, so a box on such a face counts only when it
    # matches the head box.
    for name, kinds in (("street", ("street",)), ("groups", ("groups",)),
                        ("street + groups", ("street", "groups")), ("landmark68", ("landmark68",)),
                        ("all three", ("street", "groups", "landmark68"))):
        tp = sum(photo[k][0] for k in kinds)
        npos = sum(photo[k][1] for k in kinds)
        fp = sum(photo[k][2][0] for k in kinds)
        ntp = tp.sum()
        cells = " | ".join(f"{lo:.0%}-{hi:.0%}: {t / max(n, 1):.3f} (n {int(n)})" if hi < 5 else
                           f">={lo:.0%}: {t / max(n, 1):.3f} (n {int(n)})" for (lo, hi), t, n in zip(PHOTO_BANDS, tp, npos))
        lines.append(f"photographs {name} IoU {thr}, faces >= 12% of the longer side: recall {ntp / max(npos.sum(), 1):.4f} "
                     f"precision {ntp / max(ntp + fp, 1):.4f} (faces {int(npos.sum())}, false boxes {fp}) | {cells}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checkpoint", default="", help="a train.py checkpoint; default the compiled-in tables")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--split", choices=("val", "train"), default="val",
                    help="the held-out material (the goals) or the training part (how far the network "
                         "fits what it learns from)")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    model = T.load_network(args.checkpoint, tool="clips.py")
    print(report(measure(model, args.seed, args.split)))


if __name__ == "__main__":
    main()
