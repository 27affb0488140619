"""The mean of the weights of several train.py checkpoints fine-tuned from one start (a weight soup):

    /usr/bin/python3 tools/model/average.py --out soup.pt a/last.pt b/last.pt c/last.pt

Runs that began from the same weights stay in one basin, so their mean is a network of its own and
usually a little better than each. Batch-norm statistics are averaged like the weights (every input
is itself a weight average). The result is a checkpoint like train.py's, for evaluate.py, clips.py
and export.py.
"""

import argparse

import torch


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("checkpoints", nargs="+")
    args = ap.parse_args()
    cks = []
    for p in args.checkpoints:
        try:
            c = torch.load(p, map_location="cpu", weights_only=False)
        except Exception as e:  # noqa: BLE001 - any unreadable file ends the same way
            raise SystemExit(f"average.py: {p} cannot be read as a checkpoint ({type(e).__name__})")
        if not isinstance(c, dict) or not isinstance(c.get("model"), dict):
            raise SystemExit(f"average.py: {p} is not a train.py checkpoint")
        cks.append(c)
    keys = set(cks[0]["model"])
    for p, c in zip(args.checkpoints, cks):
        if set(c["model"]) != keys or any(c["model"][k].shape != cks[0]["model"][k].shape for k in keys):
            raise SystemExit(f"average.py: {p} is not a checkpoint of the same network")
    sd = {}
    for k, v in cks[0]["model"].items():
        sd[k] = sum(c["model"][k] for c in cks) / len(cks) if v.dtype.is_floating_point else v.clone()
    runs = "; ".join(f"{c.get('it', '?')} steps {c.get('run', '')}".strip() for c in cks)
    torch.save({"model": sd, "it": max(int(c.get("it", 0)) for c in cks), "metrics": {},
                "run": f"(mean of {len(cks)} checkpoints: {runs})"}, args.out)
    print(f"written {args.out}: the mean of {len(cks)} checkpoints")


if __name__ == "__main__":
    main()
