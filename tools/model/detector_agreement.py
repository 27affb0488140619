"""Expected boxes of the C++ face detector on a few committed frames, from the model tables the library
compiles in, run node by node in NumPy and decoded as the detector decodes.

    /usr/bin/python3 tools/model/detector_agreement.py              # rewrites tests/detector/data/faces/expected.json
    /usr/bin/python3 tools/model/detector_agreement.py --make-frames  # picks and writes the frames (done once)

Run the first form again whenever runtime/model/embedded_model.cpp is regenerated: it parses that file,
so the expected boxes always belong to the tables the library runs. tests/detector/face_agreement_test.cpp
compares the detector's boxes with them.

The frames are pictures of ../shared/data/faces (portraits and street photographs) downscaled to 128
pixels wide and stored as I420 (y4m): at that size the detector's letterbox is the frame itself, so the
only difference between the two sides is the YUV to R,G,B conversion (libyuv's fixed-point BT.601 in
C++, the floating-point formula here), a level or two per byte. Boxes are given in frame pixels after
the detector's mapping: coordinates clamped to the frame and truncated toward zero; a still frame's
tracker reports exactly the decoded boxes, best first, at most three.
"""

import argparse
import json
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import evaluate as E  # noqa: E402
import graph as G  # noqa: E402
import interpret as I  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TABLES = os.path.join(ROOT, "runtime", "model", "embedded_model.cpp")
FRAMES = os.path.join(ROOT, "tests", "detector", "data", "faces")
DATA = os.path.normpath(os.path.join(ROOT, "..", "shared", "data", "faces"))
SIDE = 128
FILL = 114

# The committed pictures: portraits (one large face) and street photographs whose faces stay large
# enough at 128 pixels wide.
PICKS = [("portrait", "images/portrait_00325.jpg"), ("portrait", "images/portrait_04652.jpg"),
         ("portrait", "images/portrait_19539.jpg"), ("portrait", "images/portrait_37549.jpg"),
         ("street", None), ("street", None), ("street", None)]


# --- the tables ---

class Tables:
    def __init__(self, const, nodes):
        self.const = const
        self.nodes = nodes


def parse_tables(path=TABLES):
    text = open(path).read()
    m = re.search(r"const uint32_t kData\[(\d+)\] = \{(.*?)\};", text, re.S)
    words = np.array([int(w, 16) for w in re.findall(r"0x([0-9a-f]{8})u", m.group(2))], dtype="<u4")
    assert len(words) == int(m.group(1)), "data words"
    const = {}
    tensor_re = re.compile(r'\{"([^"]+)", \{(-?\d+), (-?\d+), (-?\d+), (-?\d+)\}, (\d+), (\d+), '
                           r'(kData \+ (\d+)|nullptr), \d+\}')
    block = text[text.index("kEmbeddedTensors[kEmbeddedTensorCount]"):text.index("kEmbeddedNodes[kEmbeddedNodeCount]")]
    for t in tensor_re.finditer(block):
        name = t.group(1)
        dims = [int(t.group(i)) for i in range(2, 6)]
        fmt, dtype = int(t.group(6)), int(t.group(7))
        count = int(np.prod(dims))
        if t.group(9) is None:
            data = np.zeros(count, dtype=np.float32)
        else:
            raw = words[int(t.group(9)):int(t.group(9)) + count]
            data = raw.view("<f4").copy() if dtype == G.DT_FP32 else raw.view("<i4").copy()
        const[name] = G.Tensor(name, dims, fmt, dtype, data)
    nodes = []
    node_block = text[text.index("kEmbeddedNodes[kEmbeddedNodeCount]"):]
    node_re = re.compile(r'\{"([^"]+)", "([^"]+)", \{([^}]*)\}, \{([^}]*)\}, \{([^}]*)\}\}')
    for n in node_re.finditer(node_block):
        params = [int(p, 0) for p in n.group(3).split(",") if p.strip()]
        params += [0] * (24 - len(params))
        io = re.findall(r'"([^"]*)"', n.group(4))
        weights = re.findall(r'"([^"]*)"', n.group(5))
        outputs = 2 if n.group(2) == "Split" else 1
        nodes.append(G.Node(n.group(1), n.group(2), params, io, weights, len(io) - outputs))
    assert len(const) == 206 and len(nodes) == 381, (len(const), len(nodes))
    return Tables(const, nodes)


# --- frames ---

def write_y4m(path, y, u, v):
    h, w = y.shape
    with open(path, "wb") as f:
        f.write(f"YUV4MPEG2 W{w} H{h} F30:1 Ip A1:1 C420jpeg\n".encode())
        f.write(b"FRAME\n")
        f.write(y.tobytes() + u.tobytes() + v.tobytes())


def read_y4m(path):
    data = open(path, "rb").read()
    header, rest = data.split(b"\n", 1)
    fields = {p[0]: p[1:] for p in header.decode().split()[1:]}
    w, h = int(fields["W"]), int(fields["H"])
    assert rest.startswith(b"FRAME\n")
    px = np.frombuffer(rest[6:], dtype=np.uint8)
    y = px[:w * h].reshape(h, w)
    u = px[w * h:w * h + (w // 2) * (h // 2)].reshape(h // 2, w // 2)
    v = px[w * h + (w // 2) * (h // 2):w * h + 2 * (w // 2) * (h // 2)].reshape(h // 2, w // 2)
    return y, u, v


def rgb_to_i420(rgb):
    """BT.601 limited range; chroma from 2 x 2 means."""
    f = rgb.astype(np.float64)
    r, g, b = f[..., 0], f[..., 1], f[..., 2]
    y = 16 + 0.257 * r + 0.504 * g + 0.098 * b
    u = 128 - 0.148 * r - 0.291 * g + 0.439 * b
    v = 128 + 0.439 * r - 0.368 * g - 0.071 * b
    h, w = y.shape
    sub = lambda p: p.reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))  # noqa: E731
    clip = lambda p: np.clip(np.round(p), 0, 255).astype(np.uint8)  # noqa: E731
    return clip(y), clip(sub(u)), clip(sub(v))


def i420_to_rgb(y, u, v):
    """BT.601 limited range with each chroma sample serving its 2 x 2 pixels, as libyuv's I420 to RAW."""
    uu = np.repeat(np.repeat(u, 2, 0), 2, 1).astype(np.float64) - 128
    vv = np.repeat(np.repeat(v, 2, 0), 2, 1).astype(np.float64) - 128
    yy = 1.164 * (y.astype(np.float64) - 16)
    rgb = np.stack([yy + 1.596 * vv, yy - 0.391 * uu - 0.813 * vv, yy + 2.018 * uu], -1)
    return np.clip(np.round(rgb), 0, 255).astype(np.uint8)


def make_frames(data):
    from PIL import Image
    os.makedirs(FRAMES, exist_ok=True)
    street = [json.loads(l) for l in open(os.path.join(data, "street", "annotations.jsonl"))]
    # Street photographs whose largest face is at least 14 % of the picture's width.
    large = [s for s in street if s["boxes"] and
             max(b[2] - b[0] for b in s["boxes"]) >= 0.14 * s["width"] and s["width"] >= s["height"]]
    street_picks = [large[i]["image"] for i in (0, len(large) // 3, 2 * len(large) // 3)]
    names = []
    k = 0
    for kind, image in PICKS:
        if image is None:
            image = street_picks[k]
            k += 1
        pic = Image.open(os.path.join(data, kind, image)).convert("RGB")
        w = SIDE
        h = max(2, int(round(pic.height * SIDE / pic.width / 2)) * 2)
        h = min(h, SIDE)
        small = np.asarray(pic.resize((w, h), Image.BILINEAR, reducing_gap=None))
        name = os.path.splitext(os.path.basename(image))[0]
        write_y4m(os.path.join(FRAMES, name + ".y4m"), *rgb_to_i420(small))
        names.append(name)
    print("wrote", ", ".join(names))


def expected_boxes(tables):
    out = {}
    for fn in sorted(os.listdir(FRAMES)):
        if not fn.endswith(".y4m"):
            continue
        y, u, v = read_y4m(os.path.join(FRAMES, fn))
        h, w = y.shape
        s = np.float32(min(np.float32(SIDE) / np.float32(h), np.float32(SIDE) / np.float32(w)))
        nw, nh = int(np.float32(s * np.float32(w))), int(np.float32(s * np.float32(h)))
        assert (nw, nh) == (w, h), "frames are stored at the letterbox size"
        pad_x, pad_y = (SIDE - nw) // 2, (SIDE - nh) // 2
        box = np.full((SIDE, SIDE, 3), FILL, dtype=np.uint8)
        box[pad_y:pad_y + nh, pad_x:pad_x + nw] = i420_to_rgb(y, u, v)
        rows = I.run(tables, box.astype(np.float64) / 255.0)[0, 0].astype(np.float32)
        det = E.decode(rows, threshold=0.55, nms=0.4, max_kept=3)
        faces = []
        for x1, y1, x2, y2, score in det:
            def px(c, pad, size):
                c = (np.float32(c) - np.float32(pad)) / s
                return 0 if not c >= 0 else min(int(c), size - 1)
            faces.append({"x1": px(x1, pad_x, w), "y1": px(y1, pad_y, h), "x2": px(x2, pad_x, w),
                          "y2": px(y2, pad_y, h), "score": round(float(score), 5)})
        out[fn] = faces
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--make-frames", action="store_true", help="pick and write the frames")
    ap.add_argument("--data", default=DATA, help="the face data folder (default ../shared/data/faces)")
    args = ap.parse_args()
    if args.make_frames:
        make_frames(args.data)
    tables = parse_tables()
    expected = expected_boxes(tables)
    path = os.path.join(FRAMES, "expected.json")
    with open(path, "w") as f:
        json.dump(expected, f, indent=1, sort_keys=True)
        f.write("\n")
    for k, v in expected.items():
        print(k, v)


if __name__ == "__main__":
    main()
