"""Trains the face network on synthesised letterbox frames (see data.py), from scratch or, with
--resume, from a checkpoint (tables.py makes one of the compiled-in tables).

    /usr/bin/python3 tools/model/train.py --out /tmp/model_work/run --minutes 80 [--resume ck.pt]

Checkpoints (the last and the best by validation score) go to --out; export.py reads them. The
schedule runs on the clock (--minutes), so the step count depends on the machine's load. Torch is
limited to a few threads and each data worker to one, so that the machine stays usable.
"""

import argparse
import math
import os
import random
import sys
import time

import numpy as np
import torch
import torch.nn as nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import average as A  # noqa: E402
import data as D  # noqa: E402
import evaluate as E  # noqa: E402
import facenet as F  # noqa: E402

BALANCE = (4.0, 1.0, 0.4)   # objectness weight per grid (small grids have fewer cells)
ANCHOR_T = 4.0              # largest width/height ratio between a face and an anchor it may train
OBJ_FLOOR = 0.5             # objectness target of an assigned anchor: floor + (1 - floor) x its box IoU
BOX_WEIGHT = 0.05           # weights of the box and landmark terms (objectness 1, face class 0.5)
LM_WEIGHT = 0.05


class SampleStream(torch.utils.data.IterableDataset):
    def __init__(self, seed, mix, landmark_share=D.CALL_LANDMARK_SHARE, leaving=D.CALL_LEAVING):
        self.seed = seed
        self.mix = mix
        self.landmark_share = landmark_share
        self.leaving = leaving

    def __iter__(self):
        torch.set_num_threads(1)  # a data worker is one thread; the budget goes to the training step
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        rng = random.Random(self.seed * 1000 + wid)
        np.random.seed(self.seed * 1000 + wid)
        data = D.FaceData()
        while True:
            yield D.make_sample(data, "train", rng, self.mix, self.landmark_share, self.leaving)


def collate(batch):
    imgs = torch.from_numpy(np.stack([b[0] for b in batch])).permute(0, 3, 1, 2).float() / 255.0
    rows, ign = [], []
    for i, (_, boxes, lms, lmm, ignored) in enumerate(batch):
        for b, lm, m in zip(boxes, lms, lmm):
            rows.append(np.concatenate([[i], b, lm, [m]]))
        for b in ignored:
            ign.append(np.concatenate([[i], b]))
    t = torch.tensor(np.array(rows, dtype=np.float32)).reshape(-1, 16)
    g = torch.tensor(np.array(ign, dtype=np.float32)).reshape(-1, 5)
    return imgs, (t, g)


def ignore_mask(ignored, n, g, stride):
    """(n, 1, g, g) weights of the objectness loss: 0 for cells whose centre lies in an ignored box
    (a face mostly out of the frame, covered, or a head that shows no face), 1 elsewhere."""
    w = torch.ones(n, 1, g, g)
    c = (torch.arange(g, dtype=torch.float32) + 0.5) * stride
    for row in ignored:
        i = int(row[0])
        x1, y1, x2, y2 = (float(v) for v in row[1:])
        xs = (c >= x1) & (c <= x2)
        ys = (c >= y1) & (c <= y2)
        w[i, 0][ys[:, None] & xs[None, :]] = 0.0
    return w


def bbox_ciou(b1, b2, eps=1e-7):
    """CIoU of boxes given as (cx, cy, w, h), both (n, 4)."""
    b1x1, b1x2 = b1[:, 0] - b1[:, 2] / 2, b1[:, 0] + b1[:, 2] / 2
    b1y1, b1y2 = b1[:, 1] - b1[:, 3] / 2, b1[:, 1] + b1[:, 3] / 2
    b2x1, b2x2 = b2[:, 0] - b2[:, 2] / 2, b2[:, 0] + b2[:, 2] / 2
    b2y1, b2y2 = b2[:, 1] - b2[:, 3] / 2, b2[:, 1] + b2[:, 3] / 2
    inter = (torch.min(b1x2, b2x2) - torch.max(b1x1, b2x1)).clamp(0) * \
            (torch.min(b1y2, b2y2) - torch.max(b1y1, b2y1)).clamp(0)
    w1, h1 = b1[:, 2], b1[:, 3] + eps
    w2, h2 = b2[:, 2], b2[:, 3] + eps
    union = w1 * h1 + w2 * h2 - inter + eps
    iou = inter / union
    cw = torch.max(b1x2, b2x2) - torch.min(b1x1, b2x1)
    ch = torch.max(b1y2, b2y2) - torch.min(b1y1, b2y1)
    c2 = cw ** 2 + ch ** 2 + eps
    rho2 = ((b2[:, 0] - b1[:, 0]) ** 2 + (b2[:, 1] - b1[:, 1]) ** 2)
    v = (4 / math.pi ** 2) * torch.pow(torch.atan(w2 / h2) - torch.atan(w1 / h1), 2)
    with torch.no_grad():
        alpha = v / (v - iou + (1 + eps))
    return iou - (rho2 / c2 + v * alpha)


def compute_loss(raws, targets, ignored=None, obj_floor=OBJ_FLOOR, hard_neg=0.0, hard_neg_k=8,
                 face_best=0.0, box_weight=BOX_WEIGHT, lm_weight=LM_WEIGHT):
    """YOLO-style loss on the raw head outputs. targets: (nt, 16) = image, x1, y1, x2, y2 (letterbox
    pixels), 10 landmark coordinates, landmark mask; ignored: (ni, 5) = image, box of regions whose
    cells learn neither face nor background (unless a face is assigned to them). An assigned anchor's
    objectness target is obj_floor + (1 - obj_floor) x the IoU of its box: the detector keeps rows
    above 0.55, so a low floor leaves a face whose box fits badly close to that line.

    The mean objectness loss is dominated by the many easy cells, while the detector decides on one
    row: a frame is clean when its highest background row stays below 0.55, a face is found when its
    best-fitting row rises above it. Two optional terms train those rows alone: hard_neg weighs the
    BCE toward 0 of the hard_neg_k highest objectness rows of each frame that are neither assigned,
    ignored nor centred inside a face's box; face_best weighs the BCE toward 1 of each face's
    assigned row whose box fits it best (over all grids). box_weight and lm_weight weigh the box
    and landmark terms: the detector keeps no landmark, so their share of a small network's features
    can go to the rows it decides on instead."""
    dev = raws[0].device
    bce = nn.BCEWithLogitsLoss()
    bce_each = nn.BCEWithLogitsLoss(reduction="none")
    lbox = torch.zeros(1, device=dev)
    lobj = torch.zeros(1, device=dev)
    lcls = torch.zeros(1, device=dev)
    llm = torch.zeros(1, device=dev)
    nt = targets.shape[0]
    neg_logits = []                     # per grid: (n, a*g*g) objectness logits of free background rows
    best_ti, best_iou, best_logit = [], [], []
    for lvl, raw in enumerate(raws):
        n, _, g, _ = raw.shape
        stride = F.STRIDES[lvl]
        p = raw.view(n, F.NUM_ANCHORS, F.NUM_VALUES, g, g).permute(0, 1, 3, 4, 2)  # n, a, gy, gx, v
        tobj = torch.zeros(p.shape[:4], device=dev)
        if nt:
            anchors = torch.tensor(F.ANCHORS[lvl], device=dev) / stride  # grid units
            cxy = (targets[:, 1:3] + targets[:, 3:5]) / 2 / stride
            wh = (targets[:, 3:5] - targets[:, 1:3]) / stride
            lm = targets[:, 5:15].view(-1, 5, 2) / stride
            r = wh[None] / anchors[:, None]  # a, nt, 2
            ok = torch.max(r, 1 / r).max(2)[0] < ANCHOR_T
            ai, ti = ok.nonzero(as_tuple=True)
            gxy = cxy[ti]
            gxi = g - gxy
            # The cell of the centre and the two nearest neighbours (centres may move -0.5 .. 1.5).
            j, k = ((gxy % 1 < 0.5) & (gxy > 1)).T
            l_, m_ = ((gxi % 1 < 0.5) & (gxi > 1)).T
            sel = [torch.ones_like(j), j, k, l_, m_]
            offs = torch.tensor([[0, 0], [1, 0], [0, 1], [-1, 0], [0, -1]], device=dev, dtype=torch.float32) * 0.5
            all_ai, all_ti, all_off = [], [], []
            for o, s in zip(offs, sel):
                all_ai.append(ai[s])
                all_ti.append(ti[s])
                all_off.append(o.expand(int(s.sum()), 2))
            ai = torch.cat(all_ai)
            ti = torch.cat(all_ti)
            off = torch.cat(all_off)
            gxy = cxy[ti]
            gij = (gxy - off).long().clamp(0, g - 1)
            gi, gj = gij[:, 0], gij[:, 1]
            b = targets[ti, 0].long()
            ps = p[b, ai, gj, gi]
            pxy = ps[:, 0:2].sigmoid() * 2 - 0.5
            pwh = (ps[:, 2:4].sigmoid() * 2) ** 2 * anchors[ai]
            tbox = torch.cat((gxy - gij, wh[ti]), 1)
            iou = bbox_ciou(torch.cat((pxy, pwh), 1), tbox)
            lbox = lbox + (1.0 - iou).mean()
            tobj[b, ai, gj, gi] = (obj_floor + (1.0 - obj_floor) * iou.detach().clamp(0)).type(tobj.dtype)
            if face_best > 0:
                best_ti.append(ti)
                best_iou.append(iou.detach())
                best_logit.append(ps[:, 4])
            lcls = lcls + bce(ps[:, 15], torch.ones_like(ps[:, 15]))
            mask = targets[ti, 15] > 0
            if mask.any():
                anc = anchors[ai][mask]  # w, h
                tl = (lm[ti][mask] - gij[mask][:, None, :].float()) / anc[:, None, :]
                pl = ps[mask][:, 5:15].view(-1, 5, 2)
                llm = llm + nn.functional.smooth_l1_loss(pl, tl, beta=0.1)
        if ignored is not None and len(ignored):
            w = ignore_mask(ignored, n, g, stride).to(dev).expand(n, F.NUM_ANCHORS, g, g).clone()
            w[tobj > 0] = 1.0
            lobj = lobj + (bce_each(p[..., 4], tobj) * w).sum() / w.sum().clamp(min=1.0) * BALANCE[lvl]
        else:
            w = None
            lobj = lobj + bce(p[..., 4], tobj) * BALANCE[lvl]
        if hard_neg > 0:
            free = tobj == 0
            if w is not None:
                free &= w > 0
            if nt:
                free &= ignore_mask(targets[:, :5], n, g, stride).to(dev).expand_as(free) > 0
            logit = p[..., 4].masked_fill(~free, float("-inf"))
            neg_logits.append(logit.reshape(n, -1))
    lhard = torch.zeros(1, device=dev)
    if hard_neg > 0 and neg_logits:
        cand = torch.cat(neg_logits, 1)
        top = cand.topk(min(hard_neg_k, cand.shape[1]), dim=1)[0].reshape(-1)
        top = top[torch.isfinite(top)]
        if top.numel():
            lhard = lhard + hard_neg * bce(top, torch.zeros_like(top))
    if face_best > 0 and best_ti:
        ti_all = torch.cat(best_ti)
        key = ti_all.float() * 4.0 - torch.cat(best_iou).clamp(-1.0, 1.0)   # per face, best IoU first
        order = torch.argsort(key)
        ti_sorted = ti_all[order]
        first = torch.ones_like(ti_sorted, dtype=torch.bool)
        first[1:] = ti_sorted[1:] != ti_sorted[:-1]
        top = torch.cat(best_logit)[order][first]
        lhard = lhard + face_best * bce(top, torch.ones_like(top))
    lobj = lobj + lhard
    loss = box_weight * lbox + 1.0 * lobj + 0.5 * lcls + lm_weight * llm
    return loss * raws[0].shape[0], torch.cat((lbox, lobj, lcls, llm)).detach()


def distill_loss(raws, teacher_raws, obj_min=0.3):
    """The student's head outputs pulled toward a teacher's on the same frames: every row's objectness
    toward the teacher's probability (weighted per grid as the objectness loss), and on the rows the
    teacher takes for a face (objectness above obj_min, weighted by it) the face probability and the
    box's four sigmoids toward the teacher's. Returns the loss and its (objectness, class, box) parts."""
    bce_each = nn.BCEWithLogitsLoss(reduction="none")
    lobj = raws[0].new_zeros(())
    lcls = raws[0].new_zeros(())
    lbox = raws[0].new_zeros(())
    for lvl, (raw, traw) in enumerate(zip(raws, teacher_raws)):
        n, _, g, _ = raw.shape
        p = raw.view(n, F.NUM_ANCHORS, F.NUM_VALUES, g, g)
        q = traw.view(n, F.NUM_ANCHORS, F.NUM_VALUES, g, g)
        tobj = q[:, :, 4].sigmoid()
        lobj = lobj + bce_each(p[:, :, 4], tobj).mean() * BALANCE[lvl]
        w = tobj * (tobj > obj_min)
        wsum = w.sum().clamp(min=1.0)
        lcls = lcls + (bce_each(p[:, :, 15], q[:, :, 15].sigmoid()) * w).sum() / wsum
        dbox = (p[:, :, 0:4].sigmoid() - q[:, :, 0:4].sigmoid()).abs().sum(2)
        lbox = lbox + (dbox * w).sum() / wsum
    return lobj + 0.5 * lcls + lbox, torch.stack((lobj, lcls, lbox)).detach()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default="/tmp/model_work/run")
    ap.add_argument("--minutes", type=float, default=80.0)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--lr", type=float, default=0.01)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--eval-every", type=int, default=600)
    ap.add_argument("--resume", default="", help="start from the weights of a checkpoint")
    ap.add_argument("--mix", default=",".join(str(v) for v in D.DEFAULT_MIX),
                    help="shares of street, video-call, crop, face-free, landmark68, group and hard "
                         "negative samples")
    ap.add_argument("--warmup", type=int, default=500)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--obj-floor", type=float, default=OBJ_FLOOR,
                    help="objectness target of an assigned anchor whose box misses entirely (1: every "
                         "assigned anchor learns 1)")
    ap.add_argument("--call-landmark", type=float, default=D.CALL_LANDMARK_SHARE,
                    help="share of the faces pasted onto call-frame backgrounds taken from the landmark "
                         "photographs (turned faces) instead of the portraits")
    ap.add_argument("--call-leaving", type=float, default=D.CALL_LEAVING,
                    help="share of the pasted call faces that are leaving the frame")
    ap.add_argument("--hard-neg", type=float, default=0.0,
                    help="weight of the loss on each frame's highest free background rows (0: off)")
    ap.add_argument("--hard-neg-k", type=int, default=8,
                    help="how many of each frame's highest free background rows --hard-neg trains")
    ap.add_argument("--face-best", type=float, default=0.0,
                    help="weight of the loss pulling each face's best-fitting row toward 1 (0: off)")
    ap.add_argument("--box-weight", type=float, default=BOX_WEIGHT, help="weight of the box loss")
    ap.add_argument("--lm-weight", type=float, default=LM_WEIGHT,
                    help="weight of the landmark loss (0: the landmark values are left untrained)")
    ap.add_argument("--teacher", default="",
                    help="a checkpoint (of any width) whose outputs the network also learns (distillation)")
    ap.add_argument("--distill", type=float, default=1.0,
                    help="weight of the distillation loss against --teacher")
    ap.add_argument("--width", type=int, default=1,
                    help="multiple of every channel count (1: the compiled-in network; wider ones are "
                         "teachers and cannot be exported)")
    args = ap.parse_args()
    if args.width < 1:
        ap.error("--width must be at least 1")
    if args.distill < 0:
        ap.error("--distill must not be negative")
    if args.hard_neg < 0 or args.face_best < 0:
        ap.error("--hard-neg and --face-best must not be negative")
    if args.box_weight < 0 or args.lm_weight < 0:
        ap.error("--box-weight and --lm-weight must not be negative")
    if args.hard_neg_k < 1:
        ap.error("--hard-neg-k must be at least 1")
    if not 0.0 <= args.obj_floor <= 1.0:
        ap.error("--obj-floor must lie in 0..1")
    if not 0.0 <= args.call_landmark <= 1.0:
        ap.error("--call-landmark must lie in 0..1")
    if not 0.0 <= args.call_leaving <= 1.0:
        ap.error("--call-leaving must lie in 0..1")
    torch.set_num_threads(args.threads)
    os.makedirs(args.out, exist_ok=True)
    torch.manual_seed(0)
    model = F.FaceNet(args.width)
    if args.resume:
        model, _ = A.load_network(args.resume, "train.py: --resume", any_width=True)
        if model.width != args.width:
            sys.exit(f"train.py: --resume {args.resume} is a network of width {model.width}, not {args.width}")
    teacher = None
    if args.teacher:
        teacher = A.load_network(args.teacher, "train.py: --teacher", any_width=True)[0].eval().fold()
        for p_ in teacher.parameters():
            p_.requires_grad_(False)
    ema = F.FaceNet(args.width)
    ema.load_state_dict(model.state_dict())
    for p_ in ema.parameters():
        p_.requires_grad_(False)
    decay = lambda it: 0.999 * (1 - math.exp(-it / 1000.0))  # noqa: E731

    g_bn, g_w, g_b = [], [], []
    for mod in model.modules():
        if hasattr(mod, "bias") and isinstance(mod.bias, nn.Parameter):
            g_b.append(mod.bias)
        if isinstance(mod, nn.BatchNorm2d):
            g_bn.append(mod.weight)
        elif hasattr(mod, "weight") and isinstance(mod.weight, nn.Parameter):
            g_w.append(mod.weight)
    opt = torch.optim.SGD(g_bn, lr=args.lr, momentum=0.937, nesterov=True)
    opt.add_param_group({"params": g_w, "weight_decay": 5e-4})
    opt.add_param_group({"params": g_b})

    mix = tuple(float(v) for v in args.mix.split(","))
    loader = torch.utils.data.DataLoader(SampleStream(args.seed, mix, args.call_landmark, args.call_leaving), batch_size=args.batch, num_workers=args.workers,
                                         collate_fn=collate, persistent_workers=True, prefetch_factor=4)
    val_data = D.FaceData()
    t0 = time.time()
    print("building validation set", flush=True)
    val = D.make_val_set(val_data)
    print(f"validation set: {len(val)} frames in {time.time() - t0:.0f} s", flush=True)
    # How the run was made, without this machine's paths (the exporter names the checkpoint by it).
    run = (f"(weight average, seed {args.seed}, {args.minutes:g} minutes, batch {args.batch}, lr {args.lr:g}, "
           f"mix {args.mix}"
           + (f", objectness floor {args.obj_floor:g}" if args.obj_floor != OBJ_FLOOR else "")
           + (f", call faces from landmark photographs {args.call_landmark:g}"
              if args.call_landmark != D.CALL_LANDMARK_SHARE else "")
           + (f", call faces leaving the frame {args.call_leaving:g}"
              if args.call_leaving != D.CALL_LEAVING else "")
           + (f", hard background rows {args.hard_neg:g} x {args.hard_neg_k}" if args.hard_neg > 0 else "")
           + (f", best face rows {args.face_best:g}" if args.face_best > 0 else "")
           + (f", box loss weight {args.box_weight:g}" if args.box_weight != BOX_WEIGHT else "")
           + (f", landmark loss weight {args.lm_weight:g}" if args.lm_weight != LM_WEIGHT else "")
           + (f", width {args.width}" if args.width != 1 else "")
           + (f", distilled {args.distill:g} from a network of width {teacher.width}" if teacher else "")
           + (", fine-tuned from an earlier checkpoint" if args.resume else ", from scratch")
           + ")")
    budget = args.minutes * 60.0
    start = time.time()
    best = -1.0
    it = 0
    warm = args.warmup
    run_loss = None
    run_kd = None
    for imgs, (targets, ignored) in loader:
        elapsed = time.time() - start
        frac = min(elapsed / budget, 1.0)
        lr = args.lr * (0.05 + 0.95 * 0.5 * (1 + math.cos(math.pi * frac)))
        if it < warm:
            lr = lr * (it + 1) / warm
        for gi_, pg in enumerate(opt.param_groups):
            pg["lr"] = lr
        model.train()
        raws = model.raw(imgs)
        loss, parts = compute_loss(raws, targets, ignored, args.obj_floor, args.hard_neg, args.hard_neg_k,
                                   args.face_best, args.box_weight, args.lm_weight)
        if teacher is not None:
            with torch.no_grad():
                teacher_raws = teacher.raw(imgs)
            kd, kd_parts = distill_loss(raws, teacher_raws)
            loss = loss + args.distill * kd * imgs.shape[0]
            run_kd = kd_parts if run_kd is None else 0.98 * run_kd + 0.02 * kd_parts
        opt.zero_grad()
        loss.backward()
        nn.utils.clip_grad_norm_(model.parameters(), 10.0)
        opt.step()
        with torch.no_grad():
            dcy = decay(it + 1)
            msd = model.state_dict()
            for k, v in ema.state_dict().items():
                if v.dtype.is_floating_point:
                    v.mul_(dcy).add_(msd[k].detach(), alpha=1 - dcy)
                else:
                    v.copy_(msd[k])
        run_loss = parts if run_loss is None else 0.98 * run_loss + 0.02 * parts
        it += 1
        if it % 50 == 0:
            print(f"it {it} t {elapsed / 60:.1f}m lr {lr:.4f} box {run_loss[0]:.3f} obj {run_loss[1]:.4f} "
                  f"cls {run_loss[2]:.4f} lm {run_loss[3]:.4f}"
                  + (f" teacher obj {run_kd[0]:.4f} cls {run_kd[1]:.4f} box {run_kd[2]:.4f}"
                     if run_kd is not None else ""), flush=True)
        done = elapsed >= budget
        if it % args.eval_every == 0 or done:
            ema.eval()
            m = E.evaluate(ema, val)
            score = m["score"]
            print(f"eval it {it}: " + E.format_metrics(m), flush=True)
            ck = {"model": ema.state_dict(), "it": it, "metrics": m, "run": run, "width": args.width}
            torch.save(ck, os.path.join(args.out, "last.pt"))
            if score > best:
                best = score
                torch.save(ck, os.path.join(args.out, "best.pt"))
                print(f"new best {score:.4f}", flush=True)
        if done:
            break
    print("finished", flush=True)
    os._exit(0)


if __name__ == "__main__":
    main()
