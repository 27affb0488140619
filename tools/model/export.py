"""Writes the compiled-in model tables and the engine's reference fixture.

    /usr/bin/python3 tools/model/export.py --checkpoint /tmp/model_work/run/best.pt
    /usr/bin/python3 tools/model/export.py --random        # untrained weights, for the pipeline only

Outputs (paths relative to the repository root):
- runtime/model/embedded_model.cpp: `face_roi::kEmbeddedTensors`, `face_roi::kEmbeddedNodes` and the
  weight data, batch norms folded into the convolutions; declared in runtime/model/embedded_model.h.
- tests/model/reference_fixture.cpp: the network's PyTorch fp32 output for the fixed inputs that
  tests/model/reference_fixture.h generates.

The tables are checked (check.py) before anything is written; a table that deviates is never exported.
"""

import argparse
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import average as A  # noqa: E402
import check as C  # noqa: E402
import facenet as F  # noqa: E402
import graph as G  # noqa: E402
import interpret as I  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
ALIGN_WORDS = 32  # 128 bytes
FIXTURE_INPUTS = 3


def words_of(t):
    if t.dtype == G.DT_FP32:
        return np.frombuffer(t.data.astype("<f4").tobytes(), dtype="<u4")
    return np.frombuffer(t.data.astype("<i4").tobytes(), dtype="<u4")


def c_string(s):
    assert all(32 <= ord(ch) < 127 and ch not in '"\\' for ch in s), s
    return f'"{s}"'


def hex_lines(words, per_line=8, indent="    "):
    out = []
    for i in range(0, len(words), per_line):
        out.append(indent + ", ".join(f"0x{int(w):08x}u" for w in words[i:i + per_line]) + ",")
    return "\n".join(out)


def write_tables(g, out_path, provenance):
    blob = []
    offsets = []
    pos = 0
    for t in g.tensors:
        pad = (-pos) % ALIGN_WORDS
        blob.append(np.zeros(pad, dtype="<u4"))
        pos += pad
        offsets.append(pos)
        w = words_of(t)
        blob.append(w)
        pos += len(w)
    pad = (-pos) % ALIGN_WORDS
    blob.append(np.zeros(pad, dtype="<u4"))
    pos += pad
    data = np.concatenate(blob)
    value_bytes = sum(t.data.size * 4 for t in g.tensors)

    lines = []
    lines.append("// GENERATED FILE - do not edit. Written by tools/model/export.py:")
    lines.append("//   /usr/bin/python3 tools/model/export.py " + provenance["command"])
    for p in provenance["notes"]:
        lines.append("// " + p)
    lines.append("//")
    lines.append("// The face network's constant tensors (weights with their batch norms folded in, biases,")
    lines.append("// decode constants, anchor grids, unused shape constants) and its nodes in execution order.")
    lines.append("// All data are read in place; every record's data starts on a 128-byte boundary.")
    lines.append('#include "runtime/model/embedded_model.h"')
    lines.append("")
    lines.append("#include <cstdint>")
    lines.append("")
    lines.append("namespace face_roi {")
    lines.append("namespace {")
    lines.append("")
    lines.append(f"// {len(g.tensors)} tensors, {value_bytes} bytes of values, {len(data) * 4} bytes with the alignment gaps.")
    lines.append(f"alignas(128) const uint32_t kData[{len(data)}] = {{")
    lines.append(hex_lines(data))
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    lines.append(f"const size_t kEmbeddedDataBytes = {len(data) * 4};")
    lines.append(f"const size_t kEmbeddedValueBytes = {value_bytes};")
    lines.append("")
    lines.append("const TensorDef kEmbeddedTensors[kEmbeddedTensorCount] = {")
    for t, off in zip(g.tensors, offsets):
        d = ", ".join(str(int(v)) for v in t.dims)
        lines.append(f"    {{{c_string(t.name)}, {{{d}}}, {t.format}, {t.dtype}, kData + {off}, 0}},")
    lines.append("};")
    lines.append("")
    lines.append("const NodeDef kEmbeddedNodes[kEmbeddedNodeCount] = {")
    for n in g.nodes:
        params = list(n.params)
        while params and params[-1] == 0:
            params.pop()
        p = ", ".join(str(int(v)) for v in params)
        io = ", ".join(c_string(x) for x in n.io)
        ws = ", ".join(c_string(x) for x in n.weights)
        lines.append(f"    {{{c_string(n.name)}, {c_string(n.type)}, {{{p}}}, {{{io}}}, {{{ws}}}}},")
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace face_roi")
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return len(data) * 4, value_bytes


def fixture_input(index):
    """The fixed letterbox inputs of the fixture, RGB bytes (128, 128, 3). The same integer formulas are
    in tests/model/reference_fixture.h."""
    img = np.zeros((128, 128, 3), dtype=np.uint8)
    ys, xs = np.meshgrid(np.arange(128, dtype=np.uint32), np.arange(128, dtype=np.uint32), indexing="ij")
    if index == 0:
        # Smooth ramps.
        img[..., 0] = (xs * 2) & 255
        img[..., 1] = (ys * 2) & 255
        img[..., 2] = (xs + ys) & 255
    elif index == 1:
        # Noise from a 32-bit linear congruential generator, one value per byte in memory order.
        flat = np.zeros(128 * 128 * 3, dtype=np.uint8)
        s = 12345
        for i in range(flat.size):
            s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
            flat[i] = s >> 24
        img = flat.reshape(128, 128, 3)
    else:
        # A 16:9 frame in the letterbox (rows 28 to 99) of checks and rings; grey 114 padding.
        img[...] = 114
        band = (ys >= 28) & (ys < 100)
        dx = xs.astype(np.int64) - 64
        dy = ys.astype(np.int64) - 64
        ring = ((dx * dx + dy * dy) // 64) & 1
        check = ((xs // 8 + ys // 8) & 1).astype(np.int64)
        r = 40 + 150 * check + 40 * ring
        gch = 200 - 120 * ring
        b = (xs * 3 + ys) & 255
        img[..., 0] = np.where(band, r, 114)
        img[..., 1] = np.where(band, gch, 114)
        img[..., 2] = np.where(band, b, 114)
    return img


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def reference_outputs(model):
    outs = []
    scale = np.float32(1.0) / np.float32(255.0)
    with torch.no_grad():
        for i in range(FIXTURE_INPUTS):
            x = fixture_input(i).astype(np.float32) * scale  # the detector's normalisation
            t = torch.from_numpy(x).permute(2, 0, 1)[None].contiguous()
            outs.append(model(t)[0, 0].numpy().astype(np.float32))
    return outs


def write_fixture(outs, out_path, provenance):
    lines = ["// GENERATED FILE - do not edit. Written by tools/model/export.py:",
             "//   /usr/bin/python3 tools/model/export.py " + provenance["command"]] + \
        ["// " + p for p in provenance["notes"][:1]] + [
             "//",
             "// The PyTorch fp32 output (1008 rows of 16 values) of the exported network for each input of",
             "// referenceInput(); the values are IEEE single-precision bit patterns.",
             '#include "tests/model/reference_fixture.h"',
             "",
             "namespace face_roi {",
             "namespace fixture {",
             "",
             "const uint32_t kReferenceInputHashes[kReferenceInputCount] = {" +
             ", ".join(f"0x{fnv1a(fixture_input(i).tobytes()):08x}u" for i in range(FIXTURE_INPUTS)) + "};",
             "",
             "const uint32_t kReferenceOutputs[kReferenceInputCount][kOutputValues] = {"]
    for o in outs:
        w = np.frombuffer(o.astype("<f4").tobytes(), dtype="<u4")
        lines.append("    {")
        lines.append(hex_lines(w, indent="        "))
        lines.append("    },")
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace fixture")
    lines.append("}  // namespace face_roi")
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


def checkpoint_role(ck):
    """What a checkpoint is, in words that hold on every machine: its step count and the run that
    wrote it (tools/model/README.md gives the run's command)."""
    if ck.get("origin"):
        return ck["origin"] + " (tools/model/tables.py)"
    role = f"the {ck.get('it', '?')}-step checkpoint of tools/model/train.py"
    if ck.get("run"):
        role += " " + ck["run"]
    return role


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checkpoint", default="")
    ap.add_argument("--random", action="store_true", help="export untrained weights (seed 0)")
    ap.add_argument("--root", default=ROOT)
    ap.add_argument("--role", default="", help="what the checkpoint is, for the generated files "
                    "(default: its step count and the run recorded in it)")
    args = ap.parse_args()
    torch.set_num_threads(4)
    model = F.FaceNet()
    notes = []
    if args.random:
        torch.manual_seed(0)
        model = F.FaceNet()
        command = "--random"
        notes.append("Untrained weights (seed 0): the pipeline is whole, the detector finds nothing yet.")
    else:
        model, ck = A.load_network(args.checkpoint, "export.py")  # the compiled-in width only
        # The checkpoint is named by what it is, not by where it lay on the machine that exported it.
        command = "--checkpoint CHECKPOINT"
        notes.append(f"CHECKPOINT: {args.role or checkpoint_role(ck)}.")
        m = ck.get("metrics")
        if m:
            notes.append("Validation: large-face recall {:.3f} precision {:.3f}, 12-24 px AP50 {:.3f}, "
                         "face-free frames clean {:.3f}.".format(m["recall_large"], m["precision_large"],
                                                                 m["ap_small"], m["negatives_clean"]))
    model.eval().fold()
    g = G.build(model)
    counts = C.check(g)
    provenance = {"command": command, "notes": notes}
    total, values = write_tables(g, os.path.join(args.root, "runtime", "model", "embedded_model.cpp"),
                                 provenance)
    outs = reference_outputs(model)
    # The records, run node by node in float64, must compute what PyTorch computed.
    scale = np.float32(1.0) / np.float32(255.0)
    for i, ref in enumerate(outs):
        got = I.run(g, fixture_input(i).astype(np.float32) * scale)[0, 0]
        err = float(np.max(np.abs(got - ref) / np.maximum(1.0, np.abs(ref))))
        if not err < 1e-4:
            raise SystemExit(f"the tables do not compute the network (input {i}: relative error {err})")
    write_fixture(outs, os.path.join(args.root, "tests", "model", "reference_fixture.cpp"), provenance)
    print(f"tables written: {len(g.tensors)} tensors, {len(g.nodes)} nodes, {values} value bytes "
          f"({total} with alignment); rewriting model {counts}")


if __name__ == "__main__":
    main()
