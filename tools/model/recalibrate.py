"""A checkpoint with its batch-norm statistics measured again on training samples:

    /usr/bin/python3 tools/model/recalibrate.py --out new.pt [--samples 10240] [--mix ...] ck.pt

A weight average (train.py's running average, average.py's mean) carries the mean of the batch-norm
statistics of the networks it averages, which are not the statistics of the averaged network itself.
This keeps every weight and replaces the running means and variances with those of the averaged
network over --samples synthesised training frames (the shares of --mix, --call-landmark and
--call-leaving, as train.py draws them; the hard negatives come from $FACE_MINED as in training).
"""

import argparse
import os
import sys

import torch
import torch.nn as nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import average as A  # noqa: E402
import data as D  # noqa: E402
import train as T  # noqa: E402


def recalibrate(model, batches):
    """Replaces the running statistics of every batch norm of model by their plain mean over batches
    (an iterable of image tensors), the weights untouched. Returns the number of frames seen."""
    norms = [m for m in model.modules() if isinstance(m, nn.BatchNorm2d)]
    for m in norms:
        m.reset_running_stats()
        m.momentum = None  # cumulative: every batch counts the same
    model.train()
    seen = 0
    with torch.no_grad():
        for imgs in batches:
            model.raw(imgs)
            seen += imgs.shape[0]
    for m in norms:
        m.momentum = 0.1
    model.eval()
    return seen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--samples", type=int, default=10240)
    ap.add_argument("--batch", type=int, default=256)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--workers", type=int, default=8)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--mix", default=",".join(str(v) for v in D.DEFAULT_MIX))
    ap.add_argument("--call-landmark", type=float, default=D.CALL_LANDMARK_SHARE)
    ap.add_argument("--call-leaving", type=float, default=D.CALL_LEAVING)
    ap.add_argument("checkpoint")
    args = ap.parse_args()
    if args.samples < args.batch or args.batch < 2:
        ap.error("--samples must be at least --batch, and --batch at least 2")
    if args.workers < 1 or args.threads < 1:
        ap.error("--workers and --threads must be at least 1")
    try:
        mix = tuple(float(v) for v in args.mix.split(","))
    except ValueError:
        ap.error("--mix must be numbers separated by commas")
    if len(mix) > 7 or min(mix) < 0.0 or sum(mix) <= 0.0:
        ap.error("--mix takes at most seven shares, none negative, not all zero")
    for name in ("call_landmark", "call_leaving"):
        if not 0.0 <= getattr(args, name) <= 1.0:
            ap.error(f"--{name.replace('_', '-')} must lie in 0..1")
    model, ck = A.load_network(args.checkpoint, "recalibrate.py")
    torch.set_num_threads(args.threads)
    stream = T.SampleStream(args.seed, mix, args.call_landmark, args.call_leaving)
    loader = torch.utils.data.DataLoader(stream, batch_size=args.batch, num_workers=args.workers,
                                         collate_fn=T.collate)
    n = args.samples // args.batch

    def images():
        for i, (imgs, _) in enumerate(loader):
            if i >= n:
                break
            yield imgs

    seen = recalibrate(model, images())
    out = dict(ck)
    out["model"] = model.state_dict()
    out["run"] = f"{ck.get('run', '')} (batch-norm statistics of {seen} samples, seed {args.seed})".strip()
    try:
        torch.save(out, args.out)
    except (OSError, RuntimeError) as e:
        raise SystemExit(f"recalibrate.py: cannot write {args.out} ({e})")
    print(f"written {args.out}: batch-norm statistics of {seen} samples")


if __name__ == "__main__":
    main()
