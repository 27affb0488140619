"""The mean of the weights of several train.py checkpoints fine-tuned from one start (a weight soup):

    /usr/bin/python3 tools/model/average.py --out soup.pt a/last.pt b/last.pt c/last.pt

Runs that began from the same weights stay in one basin, so their mean is a network of its own and
usually a little better than each. Batch-norm statistics are averaged like the weights (every input
is itself a weight average). The result is a checkpoint like train.py's, for evaluate.py, clips.py
and export.py.
"""

import argparse
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facenet as F  # noqa: E402


def load_network(path, tool, any_width=False):
    """The network of the checkpoint at path, of the width it records, and the checkpoint; or an exit,
    prefixed with tool, naming what is wrong with it. Only the compiled-in width is accepted unless
    any_width (a teacher's width is recorded as "width")."""
    try:
        ck = torch.load(path, map_location="cpu", weights_only=False)
    except Exception as e:  # noqa: BLE001 - any unreadable file ends the same way
        raise SystemExit(f"{tool}: {path} cannot be read as a checkpoint ({type(e).__name__})")
    if not isinstance(ck, dict) or not isinstance(ck.get("model"), dict):
        raise SystemExit(f"{tool}: {path} is not a train.py checkpoint")
    width = ck.get("width", 1)
    if not isinstance(width, int) or width < 1 or (width != 1 and not any_width):
        raise SystemExit(f"{tool}: {path} is a network of width {width}, not of the compiled-in width 1")
    model = F.FaceNet(width)
    try:
        model.load_state_dict(ck["model"])  # strict: every tensor of the network, in its shape
    except (RuntimeError, TypeError, AttributeError) as e:
        raise SystemExit(f"{tool}: {path} does not hold this network's weights ({type(e).__name__})")
    return model, ck


def load_checkpoint(path, tool="average.py", any_width=False):
    """The checkpoint at path, checked as load_network checks it."""
    return load_network(path, tool, any_width)[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("checkpoints", nargs="+")
    args = ap.parse_args()
    cks = [load_checkpoint(p) for p in args.checkpoints]
    sd = {}
    for k, v in cks[0]["model"].items():
        sd[k] = sum(c["model"][k] for c in cks) / len(cks) if v.dtype.is_floating_point else v.clone()
    runs = "; ".join(f"{c.get('it', '?')} steps {c.get('run', '')}".strip() for c in cks)
    # "it" is what export.py names a checkpoint by when no role is given: the longest of the runs.
    its = [c["it"] for c in cks if isinstance(c.get("it"), int)]
    try:
        torch.save({"model": sd, "it": max(its, default=0), "metrics": {},
                    "run": f"(mean of {len(cks)} checkpoints: {runs})"}, args.out)
    except (OSError, RuntimeError) as e:  # torch reports a missing folder as a RuntimeError
        raise SystemExit(f"average.py: cannot write {args.out} ({e})")
    print(f"written {args.out}: the mean of {len(cks)} checkpoints")


if __name__ == "__main__":
    main()
