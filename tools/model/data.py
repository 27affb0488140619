"""Training and validation samples for the face network, built from ../shared/data/faces.

Every sample is what the detector feeds the network: a frame of some aspect ratio shrunk into the
128 x 128 letterbox (centred, grey 114 padding), RGB, later scaled by 1/255. Frames are synthesised:
street photographs cropped and zoomed, portraits as video-call frames, face crops and portraits
pasted onto face-free footage or street scenes, and plain face-free frames; then flipped, colour
jittered and blurred. Labels are boxes in letterbox pixels (x1, y1, x2, y2) and, for the crops, five
landmark points.

The split is fixed by file: a held-out part of every folder (and the last 30 % of the frames of every
face-free video) is never used for training.
"""

import json
import math
import os
import random

import numpy as np
from PIL import Image, ImageFilter

SIZE = 128
PAD = 114
DATA_ROOT = os.environ.get("FACE_DATA", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "..", "..", "..", "shared", "data", "faces"))
NEG_FRAMES = os.environ.get("FACE_NEG_FRAMES", "/tmp/model_work/neg")
ASPECTS = (16 / 9, 4 / 3, 1.0, 3 / 4, 9 / 16)
FLIP_LM = (1, 0, 2, 4, 3)  # left/right eye and mouth corners swap in a mirror image


def _read_jsonl(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def crop_box_from_landmarks(lm):
    """Face box of a crop from its five points: eyes-to-mouth distance sets the height."""
    lm = np.asarray(lm, dtype=np.float32)
    eye = (lm[0] + lm[1]) / 2
    mouth = (lm[3] + lm[4]) / 2
    d = max(float(np.linalg.norm(mouth - eye)), 1.0)
    iod = float(np.linalg.norm(lm[1] - lm[0]))
    h = 2.5 * d
    w = max(0.85 * h, 2.2 * iod)
    cx = float(lm[:, 0].mean())
    cy = float((eye[1] + mouth[1]) / 2 - 0.06 * h)
    return np.array([cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2], dtype=np.float32)


class FaceData:
    """All images of the data folder in memory, split into train and validation."""

    def __init__(self, root=DATA_ROOT, neg_root=NEG_FRAMES, load_crops=True):
        self.root = root
        self.street = {"train": [], "val": []}
        for i, rec in enumerate(_read_jsonl(os.path.join(root, "street", "annotations.jsonl"))):
            split = "val" if i % 7 == 3 else "train"
            self.street[split].append((os.path.join(root, "street", rec["image"]),
                                       np.array(rec["boxes"], dtype=np.float32).reshape(-1, 4)))
        self.portrait = {"train": [], "val": []}
        for i, rec in enumerate(_read_jsonl(os.path.join(root, "portrait", "annotations.jsonl"))):
            split = "val" if i % 7 == 3 else "train"
            self.portrait[split].append((os.path.join(root, "portrait", rec["image"]),
                                         np.array(rec["boxes"], dtype=np.float32).reshape(-1, 4)))
        self.crops = {"train": [], "val": []}
        if load_crops:
            for i, rec in enumerate(_read_jsonl(os.path.join(root, "crops", "annotations.jsonl"))):
                split = "val" if i % 10 == 3 else "train"
                self.crops[split].append((os.path.join(root, "crops", rec["image"]),
                                          np.array(rec["landmarks"], dtype=np.float32)))
        self.neg = {"train": [], "val": []}
        for d in sorted(os.listdir(neg_root)):
            frames = sorted(os.listdir(os.path.join(neg_root, d)))
            cut = int(math.ceil(len(frames) * 0.7))
            for j, fr in enumerate(frames):
                self.neg["train" if j < cut else "val"].append(os.path.join(neg_root, d, fr))
        self._cache = {}

    def image(self, path):
        img = self._cache.get(path)
        if img is None:
            img = Image.open(path).convert("RGB")
            img.load()
            self._cache[path] = img
        return img

    def preload(self, split):
        for lst in (self.street[split], self.portrait[split], self.crops[split]):
            for item in lst:
                self.image(item[0])
        for p in self.neg[split]:
            self.image(p)


def letterbox_geometry(aspect):
    """Content size and offset of a frame of the given aspect (w / h) in the letterbox, the detector's
    own arithmetic: the longer side becomes 128, the shorter one is truncated, the content centred."""
    if aspect >= 1.0:
        nw, nh = SIZE, max(2, int(SIZE / aspect))
    else:
        nw, nh = max(2, int(SIZE * aspect)), SIZE
    return nw, nh, (SIZE - nw) // 2, (SIZE - nh) // 2


class Sample:
    def __init__(self, nw, nh):
        self.content = None  # PIL image nw x nh
        self.nw, self.nh = nw, nh
        self.boxes = []      # content pixels
        self.lms = []        # (5, 2) or None


def _crop_region(img, aspect, rng, min_frac=0.35):
    """A random window of the given aspect inside the image: (x0, y0, w, h)."""
    W, H = img.size
    frac = rng.uniform(min_frac, 1.0)
    if W / H > aspect:
        h = H * frac
        w = h * aspect
    else:
        w = W * frac
        h = w / aspect
    w, h = min(w, W), min(h, H)
    x0 = rng.uniform(0, W - w)
    y0 = rng.uniform(0, H - h)
    return x0, y0, w, h


def _background(data, split, s, rng, street_ok=True):
    """Fills a sample with a face-free frame or (when street_ok) a street scene with its faces."""
    if street_ok and rng.random() < 0.35:
        path, boxes = rng.choice(data.street[split])
        img = data.image(path)
        _place_scene(s, img, boxes, None, rng)
    else:
        img = data.image(rng.choice(data.neg[split]))
        x0, y0, w, h = _crop_region(img, s.nw / s.nh, rng, 0.4)
        s.content = img.resize((s.nw, s.nh), Image.BILINEAR, box=(x0, y0, x0 + w, y0 + h))


def _place_scene(s, img, boxes, lms, rng, min_frac=0.35):
    x0, y0, w, h = _crop_region(img, s.nw / s.nh, rng, min_frac)
    sx, sy = s.nw / w, s.nh / h
    s.content = img.resize((s.nw, s.nh), Image.BILINEAR, box=(x0, y0, x0 + w, y0 + h))
    for i, b in enumerate(boxes):
        # Inclusive corners: the face spans x1 .. x2 + 1.
        bb = np.array([(b[0] - x0) * sx, (b[1] - y0) * sy, (b[2] + 1 - x0) * sx, (b[3] + 1 - y0) * sy])
        _add_box(s, bb, None if lms is None else (lms[i] - [x0, y0]) * [sx, sy])


def _add_box(s, bb, lm):
    area = (bb[2] - bb[0]) * (bb[3] - bb[1])
    cl = np.array([max(bb[0], 0), max(bb[1], 0), min(bb[2], s.nw), min(bb[3], s.nh)])
    if cl[2] <= cl[0] or cl[3] <= cl[1]:
        return
    vis = (cl[2] - cl[0]) * (cl[3] - cl[1]) / max(area, 1e-6)
    if vis < 0.6:
        # Mostly outside the frame: neither a face to find nor background to learn.
        s.boxes.append((cl, None, False))
        return
    s.boxes.append((cl, lm, True))


def _feather_mask(w, h, rng):
    m = np.ones((h, w), dtype=np.float32)
    r = max(2, int(min(w, h) * rng.uniform(0.05, 0.15)))
    ramp = np.linspace(0.0, 1.0, r + 2)[1:-1]
    m[:r, :] *= ramp[:, None]
    m[-r:, :] *= ramp[::-1, None]
    m[:, :r] *= ramp[None, :]
    m[:, -r:] *= ramp[None, ::-1]
    return Image.fromarray((m * 255).astype(np.uint8))


def _paste(s, patch, box, lm, rng, target_h, cx, cy):
    """Pastes patch (with its face box / landmarks in patch pixels) so the face is target_h tall and
    centred at (cx, cy) in content pixels."""
    fh = box[3] - box[1]
    sc = target_h / max(fh, 1e-3)
    pw, ph = max(2, int(round(patch.size[0] * sc))), max(2, int(round(patch.size[1] * sc)))
    patch = patch.resize((pw, ph), Image.BILINEAR)
    fcx, fcy = (box[0] + box[2]) / 2 * sc, (box[1] + box[3]) / 2 * sc
    ox, oy = int(round(cx - fcx)), int(round(cy - fcy))
    s.content.paste(patch, (ox, oy), _feather_mask(pw, ph, rng))
    bb = np.array([box[0] * sc + ox, box[1] * sc + oy, box[2] * sc + ox, box[3] * sc + oy])
    # Faces of the background that the patch covers are gone.
    keep = []
    for (ob, olm, real) in s.boxes:
        ix = max(0, min(ob[2], ox + pw) - max(ob[0], ox)) * max(0, min(ob[3], oy + ph) - max(ob[1], oy))
        if ix < 0.3 * (ob[2] - ob[0]) * (ob[3] - ob[1]):
            keep.append((ob, olm, real))
    s.boxes = keep
    _add_box(s, bb, None if lm is None else lm * sc + [ox, oy])


def _rand_face_height(rng, lo, hi):
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


DEFAULT_MIX = (0.30, 0.25, 0.30, 0.15)  # street, portrait, crops, face-free


def make_sample(data, split, rng, mix=DEFAULT_MIX):
    aspect = rng.choice(ASPECTS)
    nw, nh, px, py = letterbox_geometry(aspect)
    s = Sample(nw, nh)
    kind = rng.random() * sum(mix)
    c_street, c_portrait, c_crops = mix[0], mix[0] + mix[1], mix[0] + mix[1] + mix[2]
    if kind < c_street:
        # A street photograph, cropped and zoomed like a frame.
        path, boxes = rng.choice(data.street[split])
        _place_scene(s, data.image(path), boxes, None, rng, 0.3)
        if rng.random() < 0.3 and data.crops[split]:
            _paste_crops(data, split, s, rng, 1)
    elif kind < c_portrait:
        # Video call: a portrait as the frame or pasted large onto a background.
        path, boxes = rng.choice(data.portrait[split])
        img = data.image(path)
        if rng.random() < 0.4:
            _place_scene(s, img, boxes, None, rng, 0.5)
        else:
            _background(data, split, s, rng)
            b = boxes[0]
            th = _rand_face_height(rng, 14, 110)
            cx = rng.uniform(0.15, 0.85) * nw
            cy = rng.uniform(0.2, 0.8) * nh
            _paste(s, img, np.array([b[0], b[1], b[2] + 1, b[3] + 1]), None, rng, th, cx, cy)
    elif kind < c_crops:
        # Face crops with landmarks pasted onto face-free footage or a street scene.
        _background(data, split, s, rng)
        _paste_crops(data, split, s, rng, rng.randint(1, 5))
    else:
        _background(data, split, s, rng, street_ok=False)
    return _finish(s, px, py, rng, augment=True)


def _paste_crops(data, split, s, rng, n):
    for _ in range(n):
        path, lm = rng.choice(data.crops[split])
        img = data.image(path)
        box = crop_box_from_landmarks(lm)
        th = _rand_face_height(rng, 9, 70)
        cx = rng.uniform(0.1, 0.9) * s.nw
        cy = rng.uniform(0.1, 0.9) * s.nh
        _paste(s, img, box, lm.copy(), rng, th, cx, cy)


def _finish(s, px, py, rng, augment):
    img = s.content
    boxes = [b for b in s.boxes]
    if augment:
        if rng.random() < 0.5:
            img = img.transpose(Image.FLIP_LEFT_RIGHT)
            nb = []
            for (b, lm, real) in boxes:
                b2 = np.array([s.nw - b[2], b[1], s.nw - b[0], b[3]])
                lm2 = None
                if lm is not None:
                    lm2 = lm[list(FLIP_LM)].copy()
                    lm2[:, 0] = s.nw - lm2[:, 0]
                nb.append((b2, lm2, real))
            boxes = nb
        if rng.random() < 0.25:
            img = img.filter(ImageFilter.GaussianBlur(rng.uniform(0.3, 1.3)))
        a = np.asarray(img).astype(np.float32)
        if rng.random() < 0.05:
            a = np.repeat(a.mean(axis=2, keepdims=True), 3, axis=2)
        gain = rng.uniform(0.6, 1.4)
        bias = rng.uniform(-30, 30)
        chan = np.array([rng.uniform(0.85, 1.15) for _ in range(3)], dtype=np.float32)
        a = (a - 128.0) * rng.uniform(0.7, 1.3) + 128.0
        a = a * gain * chan + bias
        if rng.random() < 0.2:
            a = a + np.random.default_rng(rng.randrange(1 << 30)).normal(0, rng.uniform(2, 8), a.shape)
        content = np.clip(a, 0, 255).astype(np.uint8)
    else:
        content = np.asarray(img).astype(np.uint8)
    out = np.full((SIZE, SIZE, 3), PAD, dtype=np.uint8)
    out[py:py + s.nh, px:px + s.nw] = content
    tb, tl, tm, ign = [], [], [], []
    for (b, lm, real) in boxes:
        bb = b + [px, py, px, py]
        if not real:
            ign.append(bb)
            continue
        tb.append(bb)
        if lm is not None:
            tl.append((lm + [px, py]).reshape(-1))
            tm.append(1.0)
        else:
            tl.append(np.zeros(10))
            tm.append(0.0)
    tb = np.array(tb, dtype=np.float32).reshape(-1, 4)
    tl = np.array(tl, dtype=np.float32).reshape(-1, 10)
    tm = np.array(tm, dtype=np.float32).reshape(-1)
    ign = np.array(ign, dtype=np.float32).reshape(-1, 4)
    return out, tb, tl, tm, ign


def make_val_set(data, seed=1234):
    """The fixed validation frames: held-out street photos whole and zoomed, held-out portraits as
    frames and pasted at many sizes, held-out crops pasted, held-out face-free frames."""
    rng = random.Random(seed)
    items = []
    for path, boxes in data.street["val"]:
        img = data.image(path)
        for zoom in (1.0, 0.5):
            aspect = img.size[0] / img.size[1] if zoom == 1.0 else rng.choice(ASPECTS)
            nw, nh, px, py = _geometry_for_aspect(aspect)
            s = Sample(nw, nh)
            if zoom == 1.0:
                s.content = img.resize((nw, nh), Image.BILINEAR)
                sx, sy = nw / img.size[0], nh / img.size[1]
                for b in boxes:
                    _add_box(s, np.array([b[0] * sx, b[1] * sy, (b[2] + 1) * sx, (b[3] + 1) * sy]), None)
            else:
                _place_scene(s, img, boxes, None, rng, 0.45)
            items.append(("street",) + _finish(s, px, py, rng, augment=False))
    for path, boxes in data.portrait["val"]:
        img = data.image(path)
        for mode in range(3):
            aspect = rng.choice(ASPECTS)
            nw, nh, px, py = letterbox_geometry(aspect)
            s = Sample(nw, nh)
            if mode == 0:
                _place_scene(s, img, boxes, None, rng, 0.6)
            else:
                _background(data, "val", s, rng)
                b = boxes[0]
                th = _rand_face_height(rng, 12, 48) if mode == 1 else _rand_face_height(rng, 24, 100)
                _paste(s, img, np.array([b[0], b[1], b[2] + 1, b[3] + 1]), None, rng, th,
                       rng.uniform(0.2, 0.8) * nw, rng.uniform(0.25, 0.75) * nh)
            items.append(("portrait",) + _finish(s, px, py, rng, augment=False))
    crops = data.crops["val"]
    for i in range(400):
        aspect = rng.choice(ASPECTS)
        nw, nh, px, py = letterbox_geometry(aspect)
        s = Sample(nw, nh)
        _background(data, "val", s, rng, street_ok=False)
        for _ in range(rng.randint(1, 3)):
            path, lm = rng.choice(crops)
            box = crop_box_from_landmarks(lm)
            _paste(s, data.image(path), box, lm.copy(), rng, _rand_face_height(rng, 10, 64),
                   rng.uniform(0.15, 0.85) * nw, rng.uniform(0.15, 0.85) * nh)
        items.append(("crops",) + _finish(s, px, py, rng, augment=False))
    for path in data.neg["val"]:
        img = data.image(path)
        aspect = img.size[0] / img.size[1]
        nw, nh, px, py = _geometry_for_aspect(aspect)
        s = Sample(nw, nh)
        s.content = img.resize((nw, nh), Image.BILINEAR)
        items.append(("negative",) + _finish(s, px, py, rng, augment=False))
    return items


_geometry_for_aspect = letterbox_geometry
