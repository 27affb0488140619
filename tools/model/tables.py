"""Reads the compiled-in tables back into a FaceNet: the weights the library ships, as PyTorch modules.

    /usr/bin/python3 tools/model/tables.py --out /work/ckpt/embedded.pt

The tables hold the folded network (batch norms inside the convolutions). `load_folded` gives that
network as it runs in the library; `trainable_from_tables` gives an unfolded FaceNet whose batch norms
are set from activation statistics so that it computes the same function in evaluation mode and nearly
the same in training mode: fine-tuning starts from the shipped weights instead of from scratch. The
checkpoint written by --out is what train.py --resume and evaluate.py --checkpoint read.
"""

import argparse
import os
import re
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import average as A  # noqa: E402
import facenet as F  # noqa: E402
import graph as G  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TABLES = os.path.join(ROOT, "runtime", "model", "embedded_model.cpp")

_TENSOR = re.compile(r'^\s*\{"([^"]+)", \{([0-9, ]*)\}, (\d+), (\d+), kData \+ (\d+), 0\},$')


def read_tables(path=TABLES):
    """{tensor name: float32 array of its values (record dims)} from a generated tables source."""
    with open(path) as f:
        text = f.read()
    start = text.index("const uint32_t kData[")
    end = text.index("};", start)
    body = text[text.index("{", start) + 1:end]
    words = np.array([int(w, 16) for w in re.findall(r"0x([0-9a-f]{8})u", body)], dtype="<u4")
    out = {}
    for line in text[end:].splitlines():
        m = _TENSOR.match(line)
        if not m:
            continue
        name, dims, _fmt, dtype, off = m.groups()
        dims = [int(d) for d in dims.split(",") if d.strip()]
        n = int(np.prod(dims)) if dims else 1
        raw = words[int(off):int(off) + n]
        out[name] = raw.view("<f4").copy().reshape(dims) if dtype == "0" else raw.view("<i4").copy()
    return out


def _conv_modules(model):
    """{record prefix: the convolution whose weight and bias the tables hold under that prefix}, in
    the exporter's own naming (graph.build walks the folded network)."""
    found = {}
    orig = G.GraphBuilder.conv

    def spy(self, mod, x, prefix):
        found[prefix] = mod.conv if isinstance(mod, F.ConvBN) else mod
        return orig(self, mod, x, prefix)

    G.GraphBuilder.conv = spy
    try:
        G.build(model)
    finally:
        G.GraphBuilder.conv = orig
    return found


def load_folded(path=TABLES):
    """The folded FaceNet the tables describe (evaluation form)."""
    values = read_tables(path)
    model = F.FaceNet().eval().fold()
    for prefix, conv in _conv_modules(model).items():
        w = values[prefix + ".weight"]
        b = values[prefix + ".bias"]
        # Records store O, KH, KW, I dims over data in PyTorch's O, I, KH, KW order.
        conv.weight.data = torch.from_numpy(w.reshape(conv.weight.shape).astype(np.float32))
        conv.bias.data = torch.from_numpy(b.reshape(-1).astype(np.float32))
    return model


def load_network(checkpoint="", tables=TABLES, tool="tables.py"):
    """The folded network of a train.py checkpoint (of any width), or of the tables when none is
    named; a checkpoint that cannot be used ends with a message prefixed with tool."""
    if not checkpoint:
        return load_folded(tables)
    return A.load_network(checkpoint, tool, any_width=True)[0].eval().fold()


def trainable_from_tables(calib, path=TABLES):
    """An unfolded FaceNet computing the tables' function. calib: (N, 3, 128, 128) inputs whose
    statistics set each batch norm: running mean m and variance v of the convolution's output, scale
    sqrt(v + eps) and shift m + bias, so that evaluation mode gives conv(x) + bias exactly and training
    mode (batch statistics close to m, v) nearly so."""
    folded = load_folded(path)
    model = F.FaceNet().eval()
    fmods = dict(folded.named_modules())
    stats = {}
    hooks = []
    for name, mod in model.named_modules():
        if isinstance(mod, F.ConvBN):
            fc = fmods[name].conv
            mod.conv.weight.data = fc.weight.data.clone()

            def hook(m, inp, out, name=name):
                o = out.detach().double()
                stats[name] = (o.mean((0, 2, 3)), o.var((0, 2, 3), unbiased=False))
            hooks.append(mod.conv.register_forward_hook(hook))
    for lvl in range(3):
        model.heads[lvl].weight.data = folded.heads[lvl].weight.data.clone()
        model.heads[lvl].bias.data = folded.heads[lvl].bias.data.clone()
    # Identity norms first (mean 0, var 1 - eps, scale 1, shift bias): the function of the tables, so
    # that each layer's statistics are those its input really has.
    for name, mod in model.named_modules():
        if isinstance(mod, F.ConvBN):
            mod.bn.running_mean.zero_()
            mod.bn.running_var.fill_(1.0 - mod.bn.eps)
            mod.bn.weight.data.fill_(1.0)
            mod.bn.bias.data = fmods[name].conv.bias.data.clone()
    with torch.no_grad():
        model(calib)
    for h in hooks:
        h.remove()
    for name, mod in model.named_modules():
        if isinstance(mod, F.ConvBN):
            m, v = stats[name]
            b = fmods[name].conv.bias.data.double()
            mod.bn.running_mean.data = m.float()
            mod.bn.running_var.data = v.float()
            mod.bn.weight.data = torch.sqrt(v + mod.bn.eps).float()
            mod.bn.bias.data = (m + b).float()
    return model


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tables", default=TABLES)
    ap.add_argument("--out", required=True)
    ap.add_argument("--calib", type=int, default=256, help="training samples for the norm statistics")
    args = ap.parse_args()
    torch.set_num_threads(6)
    import random
    import data as D
    rng = random.Random(7)
    data = D.FaceData()
    x = torch.from_numpy(np.stack([D.make_sample(data, "train", rng)[0] for _ in range(args.calib)]))
    x = x.permute(0, 3, 1, 2).float() / 255.0
    model = trainable_from_tables(x, args.tables)
    folded = load_folded(args.tables)
    with torch.no_grad():
        err = float((model.eval()(x[:16]) - folded(x[:16])).abs().max())
    print(f"unfolded network against the tables: max abs difference {err:.2e}")
    torch.save({"model": model.state_dict(), "it": 0, "origin": "the compiled-in tables"}, args.out)


if __name__ == "__main__":
    main()
