"""Runs the exported records node by node in NumPy (channels-last, like the engine) so that the exporter
can prove the tables compute what the PyTorch network computes before it writes them."""

import numpy as np

import graph as G


def _weights(t):
    return t.data.reshape(t.dims[0], t.dims[3], t.dims[1], t.dims[2])  # stored O, I, KH, KW


def _const(t):
    if t.format == G.FMT_NHWC:
        return t.data.reshape(t.dims)
    return t.data.reshape(t.dims)  # [1, 1, 1, n]: one value per channel (or one scalar)


def _conv(x, w, b, p, depthwise):
    kw, kh, pl, pr, pt, pb, sw, sh = p[:8]
    n, h, wd, c = x.shape
    xp = np.pad(x, ((0, 0), (pt, pb), (pl, pr), (0, 0)))
    oh = (h + pt + pb - kh) // sh + 1
    ow = (wd + pl + pr - kw) // sw + 1
    o = w.shape[0]
    out = np.zeros((n, oh, ow, o), dtype=np.float64)
    for ky in range(kh):
        for kx in range(kw):
            patch = xp[:, ky:ky + sh * (oh - 1) + 1:sh, kx:kx + sw * (ow - 1) + 1:sw, :]
            if depthwise:
                out += patch * w[:, 0, ky, kx]
            else:
                out += patch @ w[:, :, ky, kx].T
    return out + b


def _shuffle(x, g):
    c = x.shape[3]
    idx = [(k % g) * (c // g) + k // g for k in range(c)]
    return x[..., idx]


def run(g, image):
    """image: (128, 128, 3) float, already scaled. Returns the "output" tensor (1, 1, 1008, 16)."""
    env = {"input": image[None].astype(np.float64)}
    const = g.const

    def val(name):
        return env[name] if name in env else _const(const[name]).astype(np.float64)

    for n in g.nodes:
        ins = [val(i) for i in n.inputs]
        p = n.params
        t = n.type
        if t in ("Conv", "DepthwiseConv"):
            w = _weights(const[n.weights[0]]).astype(np.float64)
            b = const[n.weights[1]].data.astype(np.float64)
            res = [_conv(ins[0], w, b, p, t == "DepthwiseConv")]
        elif t == "MaxPool":
            x = ins[0]
            res = [np.maximum(np.maximum(x[:, 0::2, 0::2], x[:, 1::2, 0::2]),
                              np.maximum(x[:, 0::2, 1::2], x[:, 1::2, 1::2]))]
        elif t == "Sigmoid":
            res = [1.0 / (1.0 + np.exp(-ins[0]))]
        elif t == "Mul":
            res = [ins[0] * ins[1]]
        elif t == "Add":
            res = [ins[0] + ins[1]]
        elif t == "Sub":
            res = [ins[0] - ins[1]]
        elif t == "Concat":
            res = [np.concatenate(ins, axis=3)]
        elif t == "Shuffle":
            res = [_shuffle(ins[0], p[0])]
        elif t == "Split":
            h = ins[0].shape[3] // 2
            res = [ins[0][..., :h], ins[0][..., h:]]
        elif t == "Slice":
            res = [ins[0][..., p[0]:p[1]]]
        elif t == "Resize":
            res = [ins[0].repeat(2, axis=1).repeat(2, axis=2)]
        elif t == "Reshape":
            res = [ins[0].reshape([d for d in p[:4]])]
        else:
            raise ValueError(t)
        for name, r in zip(n.outputs, res):
            env[name] = r
    return env["output"]
