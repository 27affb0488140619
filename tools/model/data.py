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

import hashlib
import io
import json
import math
import os
import random
import re

import numpy as np
from PIL import Image, ImageFilter

SIZE = 128
PAD = 114


def _find_data_root():
    # The shared folder sits beside the checkout (../shared) or beside the folder holding worktrees.
    d = os.path.dirname(os.path.abspath(__file__))
    for _ in range(5):
        d = os.path.dirname(d)
        cand = os.path.join(d, "shared", "data", "faces")
        if os.path.isdir(cand):
            return cand
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "data", "faces")


DATA_ROOT = os.environ.get("FACE_DATA", _find_data_root())
NEG_FRAMES = os.environ.get("FACE_NEG_FRAMES", "/tmp/model_work/neg")
# Written by mine.py: hard negative windows, which group boxes show a face, unboxed faces of the
# landmark photographs. Without it every group box counts as a face and nothing is mined.
MINED = os.environ.get("FACE_MINED", "/tmp/model_work/mined.json")
BYTES_CACHED = re.compile(r"/(groups|landmark68|webcam)/")
ASPECTS = (16 / 9, 4 / 3, 1.0, 3 / 4, 9 / 16)
FLIP_LM = (1, 0, 2, 4, 3)  # left/right eye and mouth corners swap in a mirror image


def _read_jsonl(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def _file_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# One box convention for every source: the tight face box from the brows to the chin, cheek to cheek
# (the landmark68 boxes). Sources annotated otherwise are converted: (top shift, bottom shift, width
# factor) with the shifts in units of the source box height.
# Set by eye on sample images, then corrected by the median offsets between these boxes and the
# boxes of a network trained on the mixture (which agrees with the landmark68 boxes at IoU 0.80).
TIGHT_FROM = {
    "portrait": (0.34, -0.02, 0.85),   # hairline-to-chin boxes of aligned portraits, ear to ear
    "webcam": (0.31, -0.06, 0.77),     # loose boxes from the hair to below the chin
    "groups": (0.16, 0.03, 0.83),      # head boxes: forehead, hair and some of the ears
}


def to_tight(source, boxes):
    """Boxes (n, 4) with inclusive corners of the given source, as tight brow-to-chin boxes."""
    boxes = np.asarray(boxes, dtype=np.float32).reshape(-1, 4).copy()
    conv = TIGHT_FROM.get(source)
    if conv is None or len(boxes) == 0:
        return boxes
    top, bottom, wf = conv
    h = boxes[:, 3] - boxes[:, 1]
    cx = (boxes[:, 0] + boxes[:, 2]) / 2
    hw = (boxes[:, 2] - boxes[:, 0]) * wf / 2
    return np.stack([cx - hw, boxes[:, 1] + top * h, cx + hw, boxes[:, 3] + bottom * h], 1)


# The net_7876 crops are face-centred, but the points of 2,347 of them (all whose name gives an angle
# of 20 to 60 degrees either way, and 368 of angle 0) lie 28 pixels above the face: their centre falls
# in the crop's top quarter, where no other crop has it (the network's own points put the offset at
# 27.8, with the spread of the other crops'). Those points are moved down onto the face.
CROP_POINTS_SHIFTED = ("net_7876/", 25.0, 28.0)  # folder, centre y below which, shift down


def crop_landmarks(image, points):
    lm = np.array(points, dtype=np.float32).reshape(5, 2)
    folder, below, shift = CROP_POINTS_SHIFTED
    if folder in image and float(lm[:, 1].mean()) < below:
        lm[:, 1] += shift
    return lm


def crop_box_from_landmarks(lm):
    """Tight (brow-to-chin) face box of a crop from its five points: the brows lie about 0.45 of the
    eyes-to-mouth distance above the eyes, the chin about 0.8 of it below the mouth."""
    lm = np.asarray(lm, dtype=np.float32)
    eye = (lm[0] + lm[1]) / 2
    mouth = (lm[3] + lm[4]) / 2
    d = max(float(np.linalg.norm(mouth - eye)), 1.0)
    iod = float(np.linalg.norm(lm[1] - lm[0]))
    top = float(eye[1]) - 0.45 * d
    bottom = float(mouth[1]) + 0.8 * d
    h = bottom - top
    w = max(0.9 * h, 2.0 * iod)
    cx = float(lm[:, 0].mean())
    return np.array([cx - w / 2, top, cx + w / 2, bottom], dtype=np.float32)


def _boxed(root, folder, every=7, source=None):
    out = {"train": [], "val": []}
    path = os.path.join(root, folder, "annotations.jsonl")
    if not os.path.exists(path):
        return out
    for i, rec in enumerate(_read_jsonl(path)):
        split = "val" if i % every == 3 else "train"
        out[split].append((os.path.join(root, folder, rec["image"]), to_tight(source or folder, rec["boxes"])))
    return out


def _with_tight(boxes, tight):
    """Head boxes with those a network boxed tightly replaced by its boxes (when the photograph's
    boxes still number as many as the mined ones)."""
    if not tight or len(tight) != len(boxes):
        return boxes
    out = np.array(boxes, dtype=np.float32).reshape(-1, 4).copy()
    for j, t in enumerate(tight):
        if t is not None:
            out[j] = t
    return out


class FaceData:
    """All images of the data folder in memory, split into train and validation."""

    def __init__(self, root=DATA_ROOT, neg_root=NEG_FRAMES, load_crops=True, mined=MINED):
        self.root = root
        self.street = _boxed(root, "street")
        self.portrait = _boxed(root, "portrait")
        self.landmark68 = _boxed(root, "landmark68")
        # Group photos: (path, boxes, is_face flags); boxes that show no face (profiles, backs of
        # heads, as mine.py judged them) are neither faces nor background.
        self.groups = {"train": [], "val": []}
        for split, lst in _boxed(root, "groups").items():
            self.groups[split] = [(p, b, np.ones(len(b), dtype=bool)) for p, b in lst]
        # Webcam frames: one person held out entirely (the smallest set); frames without a box are
        # face-free (or the face is covered by a hand) and train as background. A frame without a
        # box whose file is a byte-for-byte copy of a boxed frame shows that frame's face (one such
        # pair is in the held-out person's frames): it is left out, its boxed copy stays.
        self.webcam = {"train": [], "val": []}
        self.webcam_empty = {"train": [], "val": []}
        wpath = os.path.join(root, "webcam", "annotations.jsonl")
        if os.path.exists(wpath):
            recs = _read_jsonl(wpath)
            boxed = {_file_digest(os.path.join(root, "webcam", r["image"])) for r in recs if len(r["boxes"])}
            for rec in recs:
                split = "val" if rec.get("person") == "swapnil" else "train"
                path = os.path.join(root, "webcam", rec["image"])
                if not len(rec["boxes"]) and _file_digest(path) in boxed:
                    continue
                item = (path, to_tight("webcam", rec["boxes"]))
                (self.webcam if len(rec["boxes"]) else self.webcam_empty)[split].append(item)
        self.crops = {"train": [], "val": []}
        if load_crops:
            for i, rec in enumerate(_read_jsonl(os.path.join(root, "crops", "annotations.jsonl"))):
                split = "val" if i % 10 == 3 else "train"
                self.crops[split].append((os.path.join(root, "crops", rec["image"]),
                                          crop_landmarks(rec["image"], rec["landmarks"])))
        self.neg = {"train": [], "val": []}
        for d in sorted(os.listdir(neg_root)):
            frames = sorted(os.listdir(os.path.join(neg_root, d)))
            cut = int(math.ceil(len(frames) * 0.7))
            for j, fr in enumerate(frames):
                self.neg["train" if j < cut else "val"].append(os.path.join(neg_root, d, fr))
        # Hard negatives: windows (path, x0, y0, w, h) of training images where the network fired
        # without a face; extra ignored regions per image (unboxed faces).
        self.hard = {"train": [], "val": []}
        self.extra_ignore = {}
        if mined and os.path.exists(mined):
            with open(mined) as f:
                m = json.load(f)
            self.hard["train"] = [tuple(h) for h in m.get("hard", [])]
            flags = m.get("group_flags", {})
            for split in ("train", "val"):
                self.groups[split] = [(p, b, np.array(flags.get(p, [True] * len(b)), dtype=bool))
                                      for p, b, _ in self.groups[split]]
            # Training photographs only: a head's tight box as a network found it, where one did
            # (validation keeps the converted head boxes, so that its figures depend on no network).
            tight = m.get("group_tight", {})
            self.groups["train"] = [(p, _with_tight(b, tight.get(p)), f)
                                    for p, b, f in self.groups["train"]]
            self.extra_ignore = {p: np.array(b, dtype=np.float32).reshape(-1, 4)
                                 for p, b in m.get("ignore", {}).items()}
        self._cache = {}

    def image(self, path):
        img = self._cache.get(path)
        if isinstance(img, bytes):
            return Image.open(io.BytesIO(img)).convert("RGB")
        if img is None:
            if BYTES_CACHED.search(path):
                # Larger photographs stay compressed in memory (every data worker holds a cache).
                with open(path, "rb") as f:
                    self._cache[path] = f.read()
                return self.image(path)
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


def window_size(W, H, aspect, frac):
    """Width and height of a window of the given aspect, frac of the largest one a W x H image holds."""
    if W / H > aspect:
        return H * frac * aspect, H * frac
    return W * frac, W * frac / aspect


def _crop_region(img, aspect, rng, min_frac=0.35):
    """A random window of the given aspect inside the image: (x0, y0, w, h)."""
    W, H = img.size
    w, h = window_size(W, H, aspect, rng.uniform(min_frac, 1.0))
    w, h = min(w, W), min(h, H)
    x0 = rng.uniform(0, W - w)
    y0 = rng.uniform(0, H - h)
    return x0, y0, w, h


def _background(data, split, s, rng, street_ok=True):
    """Fills a sample with a face-free frame or (when street_ok) a street scene with its faces."""
    if street_ok and rng.random() < 0.35:
        path, boxes = rng.choice(data.street[split])
        _place_scene(s, data.image(path), boxes, None, rng, ignore=data.extra_ignore.get(path, ()))
    elif data.webcam_empty[split] and rng.random() < 0.1:
        path, _ = rng.choice(data.webcam_empty[split])
        _place_scene(s, data.image(path), [], None, rng, 0.6)
    else:
        img = data.image(rng.choice(data.neg[split]))
        x0, y0, w, h = _crop_region(img, s.nw / s.nh, rng, 0.4)
        s.content = img.resize((s.nw, s.nh), Image.BILINEAR, box=(x0, y0, x0 + w, y0 + h))


def _place_window(s, img, boxes, lms, window, is_face=None, ignore=()):
    x0, y0, w, h = window
    sx, sy = s.nw / w, s.nh / h
    s.content = img.resize((s.nw, s.nh), Image.BILINEAR, box=(x0, y0, x0 + w, y0 + h))
    for i, b in enumerate(boxes):
        # Inclusive corners: the face spans x1 .. x2 + 1.
        bb = np.array([(b[0] - x0) * sx, (b[1] - y0) * sy, (b[2] + 1 - x0) * sx, (b[3] + 1 - y0) * sy])
        if is_face is not None and not is_face[i]:
            _add_ignore(s, bb)
            continue
        _add_box(s, bb, None if lms is None else (lms[i] - [x0, y0]) * [sx, sy])
    for b in ignore:
        _add_ignore(s, np.array([(b[0] - x0) * sx, (b[1] - y0) * sy, (b[2] + 1 - x0) * sx, (b[3] + 1 - y0) * sy]))


def _place_scene(s, img, boxes, lms, rng, min_frac=0.35, is_face=None, ignore=()):
    _place_window(s, img, boxes, lms, _crop_region(img, s.nw / s.nh, rng, min_frac), is_face, ignore)


def _add_ignore(s, bb):
    cl = np.array([max(bb[0], 0), max(bb[1], 0), min(bb[2], s.nw), min(bb[3], s.nh)])
    if cl[2] > cl[0] and cl[3] > cl[1]:
        s.boxes.append((cl, None, False))


VISIBLE_MIN = 0.45  # a face at least this much inside the frame is a face to find (leaving the frame)


def _add_box(s, bb, lm):
    area = (bb[2] - bb[0]) * (bb[3] - bb[1])
    cl = np.array([max(bb[0], 0), max(bb[1], 0), min(bb[2], s.nw), min(bb[3], s.nh)])
    if cl[2] <= cl[0] or cl[3] <= cl[1]:
        return
    vis = (cl[2] - cl[0]) * (cl[3] - cl[1]) / max(area, 1e-6)
    if vis < VISIBLE_MIN:
        # Mostly outside the frame: neither a face to find nor background to learn.
        s.boxes.append((cl, None, False))
        return
    s.boxes.append((cl, lm if vis > 0.99 else None, True))


def _feather_mask(w, h, rng):
    m = np.ones((h, w), dtype=np.float32)
    r = max(2, int(min(w, h) * rng.uniform(0.05, 0.15)))
    ramp = np.linspace(0.0, 1.0, r + 2)[1:-1]
    m[:r, :] *= ramp[:, None]
    m[-r:, :] *= ramp[::-1, None]
    m[:, :r] *= ramp[None, :]
    m[:, -r:] *= ramp[None, ::-1]
    return Image.fromarray((m * 255).astype(np.uint8))


COVERED_STILL_FACE = 0.3  # a face of the background under less of a pasted patch stays a face
COVERED_GONE = 0.95       # under this much of it, the face is gone


def _paste(s, patch, box, lm, rng, target_h, cx, cy, others=(), ignore=()):
    """Pastes patch (with its face box / landmarks in patch pixels) so the face is target_h tall and
    centred at (cx, cy) in content pixels. others: the patch's other faces, ignore: its regions that
    are neither face nor background (both inclusive-corner boxes in patch pixels), so that a face the
    patch carries along is never learnt as background."""
    fh = box[3] - box[1]
    sc = target_h / max(fh, 1e-3)
    pw, ph = max(2, int(round(patch.size[0] * sc))), max(2, int(round(patch.size[1] * sc)))
    patch = patch.resize((pw, ph), Image.BILINEAR)
    fcx, fcy = (box[0] + box[2]) / 2 * sc, (box[1] + box[3]) / 2 * sc
    ox, oy = int(round(cx - fcx)), int(round(cy - fcy))
    s.content.paste(patch, (ox, oy), _feather_mask(pw, ph, rng))
    bb = np.array([box[0] * sc + ox, box[1] * sc + oy, box[2] * sc + ox, box[3] * sc + oy])
    # Faces of the background that the patch covers are gone; a face it covers only in part still
    # shows (the patch's edge is feathered, too), so it is neither face nor background any more.
    keep = []
    for (ob, olm, real) in s.boxes:
        ix = max(0, min(ob[2], ox + pw) - max(ob[0], ox)) * max(0, min(ob[3], oy + ph) - max(ob[1], oy))
        covered = ix / max((ob[2] - ob[0]) * (ob[3] - ob[1]), 1e-6)
        if covered < COVERED_STILL_FACE:
            keep.append((ob, olm, real))
        elif covered < COVERED_GONE:
            keep.append((ob, None, False))
    s.boxes = keep
    _add_box(s, bb, None if lm is None else lm * sc + [ox, oy])
    moved = lambda b: np.array([b[0] * sc + ox, b[1] * sc + oy, (b[2] + 1) * sc + ox, (b[3] + 1) * sc + oy])  # noqa: E731
    for b in others:
        _add_box(s, moved(b), None)
    for b in ignore:
        _add_ignore(s, moved(b))


def _rand_face_height(rng, lo, hi):
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


# Shares of the sample kinds: street, video call, crops, face-free, landmark68, groups, hard negative.
DEFAULT_MIX = (0.14, 0.26, 0.14, 0.14, 0.12, 0.10, 0.10)
# Share of the faces pasted onto a call frame's background that come from the landmark photographs
# (turned, tilted and profile faces) rather than the mostly frontal portraits.
CALL_LANDMARK_SHARE = 0.3


# Share of the pasted call faces that are leaving the frame (see _leaving_centre).
CALL_LEAVING = 0.3


def _leaving_centre(s, rng, th, tw):
    """The centre of a th x tw face leaving the frame: a visible share of its box drawn evenly from
    0.3 to 1 (below VISIBLE_MIN it is ignored, so both sides of that line are seen), out at the left
    or right edge, or one time in five at the top or bottom (leaning in, standing up)."""
    vis = rng.uniform(0.3, 1.0)
    if rng.random() < 0.8:
        cx = tw * (vis - 0.5) if rng.random() < 0.5 else s.nw - tw * (vis - 0.5)
        cy = rng.uniform(0.2, 0.8) * s.nh
    else:
        cx = rng.uniform(0.15, 0.85) * s.nw
        cy = th * (vis - 0.5) if rng.random() < 0.5 else s.nh - th * (vis - 0.5)
    return cx, cy


def _call_frame(data, split, s, rng, landmark_share=CALL_LANDMARK_SHARE, leaving=CALL_LEAVING):
    """A video-call frame: a portrait or a webcam frame as the frame, or a portrait or landmark face
    pasted large onto a background, sometimes partly out of the frame."""
    r = rng.random()
    if r < 0.3:
        path, boxes = rng.choice(data.portrait[split])
        _place_scene(s, data.image(path), boxes, None, rng, 0.5)
    elif r < 0.5 and data.webcam[split]:
        path, boxes = rng.choice(data.webcam[split])
        _place_scene(s, data.image(path), boxes, None, rng, 0.55)
    else:
        _background(data, split, s, rng)
        src = data.portrait[split] if rng.random() < 1.0 - landmark_share or not data.landmark68[split] else data.landmark68[split]
        path, boxes = rng.choice(src)
        k = rng.randrange(len(boxes))
        b = boxes[k]
        th = _rand_face_height(rng, 0.12 * s.nh, 0.85 * s.nh)
        if rng.random() < leaving:
            cx, cy = _leaving_centre(s, rng, th, th * (b[2] - b[0] + 1) / max(b[3] - b[1] + 1, 1))
        else:
            cx = rng.uniform(0.15, 0.85) * s.nw
            cy = rng.uniform(0.2, 0.8) * s.nh
        # The photograph comes whole: its other boxed faces stay faces, its unboxed ones are ignored.
        _paste(s, data.image(path), np.array([b[0], b[1], b[2] + 1, b[3] + 1]), None, rng, th, cx, cy,
               [o for i, o in enumerate(boxes) if i != k], data.extra_ignore.get(path, ()))
        if rng.random() < 0.2:
            # A second person.
            path, boxes = rng.choice(data.portrait[split])
            b = boxes[0]
            cx2 = s.nw - cx if abs(s.nw - 2 * cx) > th else rng.uniform(0.1, 0.9) * s.nw
            _paste(s, data.image(path), np.array([b[0], b[1], b[2] + 1, b[3] + 1]), None, rng,
                   th * rng.uniform(0.7, 1.2), cx2, rng.uniform(0.25, 0.75) * s.nh)


def make_sample(data, split, rng, mix=DEFAULT_MIX, landmark_share=CALL_LANDMARK_SHARE,
                leaving=CALL_LEAVING):
    aspect = rng.choice(ASPECTS)
    nw, nh, px, py = letterbox_geometry(aspect)
    s = Sample(nw, nh)
    mix = tuple(mix) + (0.0,) * (7 - len(mix))
    kind = rng.random() * sum(mix)
    cum = np.cumsum(mix)
    if kind < cum[0]:
        # A street photograph, cropped and zoomed like a frame.
        path, boxes = rng.choice(data.street[split])
        _place_scene(s, data.image(path), boxes, None, rng, 0.3, ignore=data.extra_ignore.get(path, ()))
        if rng.random() < 0.3 and data.crops[split]:
            _paste_crops(data, split, s, rng, 1)
    elif kind < cum[1]:
        _call_frame(data, split, s, rng, landmark_share, leaving)
    elif kind < cum[2]:
        # Face crops with landmarks pasted onto face-free footage or a street scene.
        _background(data, split, s, rng)
        _paste_crops(data, split, s, rng, rng.randint(1, 5))
    elif kind < cum[3] or (kind >= cum[5] and not data.hard[split]):
        _background(data, split, s, rng, street_ok=False)
    elif kind < cum[4]:
        # Large faces in every pose (turned, tilted, profile).
        path, boxes = rng.choice(data.landmark68[split])
        _place_scene(s, data.image(path), boxes, None, rng, 0.3, ignore=data.extra_ignore.get(path, ()))
    elif kind < cum[5]:
        path, boxes, is_face = rng.choice(data.groups[split])
        _place_scene(s, data.image(path), boxes, None, rng, 0.3, is_face=is_face)
    else:
        # A window where an earlier network fired without a face, jittered; faces it may now
        # include (street and group photographs) are labelled as usual.
        path, x0, y0, w, h = rng.choice(data.hard[split])
        img = data.image(path)
        j = rng.uniform(0.85, 1.15)
        w2, h2 = min(w * j, img.size[0]), min(h * j, img.size[1])
        x0 = min(max(0.0, x0 + rng.uniform(-0.1, 0.1) * w), img.size[0] - w2)
        y0 = min(max(0.0, y0 + rng.uniform(-0.1, 0.1) * h), img.size[1] - h2)
        s = Sample(*letterbox_geometry(w2 / h2)[:2])
        px, py = letterbox_geometry(w2 / h2)[2:]
        boxes, is_face = _labels_of(data, split, path)
        _place_window(s, img, boxes, None, (x0, y0, w2, h2), is_face, data.extra_ignore.get(path, ()))
    return _finish(s, px, py, rng, augment=True)


def _labels_of(data, split, path):
    """Boxes and face flags of a photograph of any boxed folder (none for face-free frames)."""
    index = getattr(data, "_label_index", None)
    if index is None:
        index = {}
        for sp in ("train", "val"):
            for lst in (data.street[sp], data.landmark68[sp], data.webcam[sp]):
                for p, b in lst:
                    index[p] = (b, None)
            for p, b, f in data.groups[sp]:
                index[p] = (b, f)
        data._label_index = index
    return index.get(path, (np.zeros((0, 4), dtype=np.float32), None))


def _paste_crops(data, split, s, rng, n):
    for _ in range(n):
        path, lm = rng.choice(data.crops[split])
        img = data.image(path)
        box = crop_box_from_landmarks(lm)
        th = _rand_face_height(rng, 9, 70)
        cx = rng.uniform(0.1, 0.9) * s.nw
        cy = rng.uniform(0.1, 0.9) * s.nh
        _paste(s, img, box, lm.copy(), rng, th, cx, cy, ignore=data.extra_ignore.get(path, ()))


def _rotate(img, boxes, rng, s, ang=None):
    """Head tilt / camera roll: the content turned by up to 25 degrees about its centre. A tight box
    turns into the bounding box of its inscribed ellipse (a face is round, its corners are not)."""
    if ang is None:
        ang = rng.uniform(-25, 25)
    mean = tuple(int(v) for v in np.asarray(img).reshape(-1, 3).mean(0))
    img = img.rotate(ang, resample=Image.BILINEAR, fillcolor=mean)
    t = math.radians(ang)
    c, sn = math.cos(t), math.sin(t)
    ox, oy = s.nw / 2, s.nh / 2
    out = []
    for (b, lm, real) in boxes:
        cx, cy = (b[0] + b[2]) / 2 - ox, (b[1] + b[3]) / 2 - oy
        # PIL turns counter-clockwise on screen (y down).
        ncx, ncy = c * cx + sn * cy + ox, -sn * cx + c * cy + oy
        a, bb = (b[2] - b[0]) / 2, (b[3] - b[1]) / 2
        hw = math.sqrt((a * c) ** 2 + (bb * sn) ** 2)
        hh = math.sqrt((a * sn) ** 2 + (bb * c) ** 2)
        nb = np.array([ncx - hw, ncy - hh, ncx + hw, ncy + hh])
        nlm = None
        if lm is not None:
            d = lm - [ox, oy]
            nlm = np.stack([c * d[:, 0] + sn * d[:, 1] + ox, -sn * d[:, 0] + c * d[:, 1] + oy], 1)
        if not real:
            cl = np.array([max(nb[0], 0), max(nb[1], 0), min(nb[2], s.nw), min(nb[3], s.nh)])
            if cl[2] > cl[0] and cl[3] > cl[1]:
                out.append((cl, None, False))
            continue
        tmp = Sample(s.nw, s.nh)
        _add_box(tmp, nb, nlm)
        out.extend(tmp.boxes)
    return img, out


def _hand(img, boxes, rng):
    """A hand near or over one face: a palm and four fingers in a skin colour taken from the face.
    A face covered more than half is no longer a face to find."""
    faces = [i for i, (b, _, real) in enumerate(boxes) if real and b[3] - b[1] >= 14]
    if not faces:
        return img, boxes
    i = rng.choice(faces)
    b = boxes[i][0]
    h = b[3] - b[1]
    a = np.asarray(img)
    fx0, fy0 = int(b[0] + 0.3 * (b[2] - b[0])), int(b[1] + 0.4 * h)
    fx1, fy1 = max(fx0 + 1, int(b[2] - 0.3 * (b[2] - b[0]))), max(fy0 + 1, int(b[3] - 0.2 * h))
    skin = a[fy0:fy1, fx0:fx1].reshape(-1, 3)
    skin = skin.mean(0) if len(skin) else np.array([180, 140, 120])
    col = tuple(int(np.clip(v * rng.uniform(0.85, 1.15), 0, 255)) for v in skin)
    mask = Image.new("L", img.size, 0)
    from PIL import ImageDraw
    dr = ImageDraw.Draw(mask)
    cx = (b[0] + b[2]) / 2 + rng.choice((-1, 1)) * rng.uniform(0.2, 0.8) * h
    cy = (b[1] + b[3]) / 2 + rng.uniform(0.1, 0.8) * h
    pr = h * rng.uniform(0.25, 0.4)
    dr.ellipse([cx - pr, cy - pr * 1.1, cx + pr, cy + pr * 1.1], fill=255)
    ang = math.atan2((b[1] + b[3]) / 2 - cy, (b[0] + b[2]) / 2 - cx) + rng.uniform(-0.6, 0.6)
    fl = h * rng.uniform(0.35, 0.6)
    for k in range(4):
        off = (k - 1.5) * pr * 0.45
        bx, by = cx - math.sin(ang) * off, cy + math.cos(ang) * off
        dr.line([bx, by, bx + math.cos(ang) * fl * (0.8 + 0.1 * k % 2), by + math.sin(ang) * fl],
                fill=255, width=max(2, int(h * 0.1)))
    mask = mask.filter(ImageFilter.GaussianBlur(0.7))
    shade = np.asarray(mask, dtype=np.float32)[..., None] / 255.0
    hand = np.empty_like(a, dtype=np.float32)
    hand[...] = col
    yy = np.linspace(rng.uniform(0.8, 1.0), rng.uniform(1.0, 1.2), a.shape[0])[:, None, None]
    out = a * (1 - shade) + hand * yy * shade
    m = np.asarray(mask)[int(max(b[1], 0)):int(b[3]), int(max(b[0], 0)):int(b[2])]
    covered = float((m > 128).mean()) if m.size else 0.0
    if covered > 0.5:
        boxes = list(boxes)
        boxes[i] = (b, None, False)
    return Image.fromarray(np.clip(out, 0, 255).astype(np.uint8)), boxes


def _motion_blur(a, rng):
    k = rng.randint(3, 7)
    dx, dy = rng.choice(((1, 0), (0, 1), (1, 1), (1, -1)))
    acc = np.zeros_like(a)
    for i in range(k):
        o = i - k // 2
        acc += np.roll(np.roll(a, o * dy, axis=0), o * dx, axis=1)
    return acc / k


def _jpeg(content, rng):
    buf = io.BytesIO()
    Image.fromarray(content).save(buf, "JPEG", quality=rng.randint(10, 50))
    buf.seek(0)
    return np.asarray(Image.open(buf).convert("RGB"))


def _backlight(a, boxes, rng):
    """Against the light: a bright window or lamp behind the person, the face and shoulders dark. The
    people (each face's ellipse, grown to the head, and a broader one below it for the shoulders) are
    darkened; the rest is pushed toward white."""
    hgt, wid = a.shape[:2]
    yy, xx = np.mgrid[0:hgt, 0:wid].astype(np.float32)
    m = np.zeros((hgt, wid), dtype=np.float32)
    for (b, _lm, real) in boxes:
        if not real:
            continue
        cx, cy = (b[0] + b[2]) / 2, (b[1] + b[3]) / 2
        fw, fh = max(b[2] - b[0], 1.0), max(b[3] - b[1], 1.0)
        for ex, ey, rx, ry in ((cx, cy - 0.1 * fh, 0.75 * fw, 0.8 * fh), (cx, cy + 1.6 * fh, 1.6 * fw, 1.1 * fh)):
            r = np.sqrt(((xx - ex) / rx) ** 2 + ((yy - ey) / ry) ** 2)
            m = np.maximum(m, np.clip((1.15 - r) / 0.3, 0.0, 1.0))
    dark = a * rng.uniform(0.3, 0.6)
    bright = 255.0 - (255.0 - a) * rng.uniform(0.15, 0.5)
    m = m[..., None]
    return m * dark + (1.0 - m) * bright


def _finish(s, px, py, rng, augment):
    img = s.content
    boxes = [b for b in s.boxes]
    if augment:
        if rng.random() < 0.25:
            img, boxes = _rotate(img, boxes, rng, s)
        if rng.random() < 0.1:
            img, boxes = _hand(img, boxes, rng)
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
        if rng.random() < 0.15:
            # A low-resolution camera: down and up again.
            f = rng.uniform(0.4, 0.75)
            img = img.resize((max(2, int(s.nw * f)), max(2, int(s.nh * f))), Image.BILINEAR).resize(
                (s.nw, s.nh), Image.BILINEAR)
        if rng.random() < 0.25:
            img = img.filter(ImageFilter.GaussianBlur(rng.uniform(0.3, 1.3)))
        a = np.asarray(img).astype(np.float32)
        if rng.random() < 0.1:
            a = _motion_blur(a, rng)
        if rng.random() < 0.05:
            a = np.repeat(a.mean(axis=2, keepdims=True), 3, axis=2)
        if rng.random() < 0.08 and any(real for _b, _lm, real in boxes):
            a = _backlight(a, boxes, rng)
        nrng = np.random.default_rng(rng.randrange(1 << 30))
        if rng.random() < 0.15:
            # Low light: dark, flattened, then the sensor's noise (luma and chroma).
            a = 255.0 * (a / 255.0) ** rng.uniform(1.1, 1.8) * rng.uniform(0.2, 0.5)
            a = a + nrng.normal(0, rng.uniform(3, 10), a.shape[:2])[..., None] + \
                nrng.normal(0, rng.uniform(1, 5), a.shape)
        else:
            gain = rng.uniform(0.6, 1.4)
            bias = rng.uniform(-30, 30)
            chan = np.array([rng.uniform(0.85, 1.15) for _ in range(3)], dtype=np.float32)
            a = (a - 128.0) * rng.uniform(0.7, 1.3) + 128.0
            a = a * gain * chan + bias
            if rng.random() < 0.2:
                a = a + nrng.normal(0, rng.uniform(2, 8), a.shape)
        content = np.clip(a, 0, 255).astype(np.uint8)
        if rng.random() < 0.3:
            content = _jpeg(content, rng)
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
                   rng.uniform(0.15, 0.85) * nw, rng.uniform(0.15, 0.85) * nh,
                   ignore=data.extra_ignore.get(path, ()))
        items.append(("crops",) + _finish(s, px, py, rng, augment=False))
    # Whole photographs of the newer folders, as a frame of their own aspect.
    whole = [("landmark68", p, b, None, data.extra_ignore.get(p, ())) for p, b in data.landmark68["val"]]
    whole += [("groups", p, b, f, ()) for p, b, f in data.groups["val"]]
    whole += [("webcam", p, b, None, ()) for p, b in data.webcam["val"]]
    for kind, path, boxes, flags, ignore in whole:
        img = data.image(path)
        nw, nh, px, py = _geometry_for_aspect(img.size[0] / img.size[1])
        s = Sample(nw, nh)
        _place_window(s, img, boxes, None, (0, 0, img.size[0], img.size[1]), flags, ignore)
        items.append((kind,) + _finish(s, px, py, rng, augment=False))
    for path in data.neg["val"] + [p for p, _ in data.webcam_empty["val"]]:
        img = data.image(path)
        aspect = img.size[0] / img.size[1]
        nw, nh, px, py = _geometry_for_aspect(aspect)
        s = Sample(nw, nh)
        s.content = img.resize((nw, nh), Image.BILINEAR)
        items.append(("negative",) + _finish(s, px, py, rng, augment=False))
    return items


_geometry_for_aspect = letterbox_geometry
