"""The embedded face network: a ShuffleNet-style backbone, a small feature pyramid and three heads.

The module mirrors the graph that the exporter writes node by node: every convolution carries a
batch norm (folded away for export), every activation is a swish (x * sigmoid(x)), and the heads decode
their boxes inside the network exactly as the compiled-in graph does, so that the PyTorch output of the
folded network is the reference the C++ engine has to reproduce.

Output: (N, 1, 1008, 16) rows, 16 x 16 cells first, then 8 x 8, then 4 x 4, three anchors per cell.
Row values: 0, 1 box centre x, y and 2, 3 width, height in pixels of the 128 x 128 letterbox; 4 the
objectness (0..1); 5 to 14 five landmark points (x, y); 15 the face probability.
"""

import torch
import torch.nn as nn

INPUT_SIZE = 128
STRIDES = (8, 16, 32)
GRIDS = tuple(INPUT_SIZE // s for s in STRIDES)  # 16, 8, 4
# Anchor (width, height) in letterbox pixels, three per grid; faces are a little taller than wide.
ANCHORS = (
    ((6.0, 7.0), (9.0, 11.0), (14.0, 17.0)),
    ((20.0, 25.0), (30.0, 37.0), (44.0, 55.0)),
    ((62.0, 77.0), (86.0, 106.0), (118.0, 144.0)),
)
NUM_ANCHORS = 3
NUM_VALUES = 16  # 4 box, 1 objectness, 10 landmark, 1 face class

# Channel widths: stem 8, stages 16 / 24 / 24 (half of each in the shuffle branches), pyramid 24.
STEM_CH = 8
STAGE_CH = (16, 24, 24)
STAGE_REPEATS = (3, 7, 3)  # stride-1 blocks after each stage's stride-2 block
NECK_CH = 24


class ConvBN(nn.Module):
    """Convolution + batch norm + optional swish; the exporter folds the norm into the weights."""

    def __init__(self, cin, cout, k, s, groups=1, act=True):
        super().__init__()
        self.conv = nn.Conv2d(cin, cout, k, s, k // 2, groups=groups, bias=False)
        self.bn = nn.BatchNorm2d(cout, eps=1e-3, momentum=0.03)
        self.act = act
        self.folded = False

    def fold(self):
        """Replaces conv + bn by one convolution with bias (inference form, exported as is)."""
        if self.folded:
            return
        w = self.conv.weight.detach()
        bn = self.bn
        scale = bn.weight.detach() / torch.sqrt(bn.running_var.detach() + bn.eps)
        fused = nn.Conv2d(self.conv.in_channels, self.conv.out_channels, self.conv.kernel_size,
                          self.conv.stride, self.conv.padding, groups=self.conv.groups, bias=True)
        fused.weight.data = (w * scale.view(-1, 1, 1, 1)).float().contiguous()
        fused.bias.data = (bn.bias.detach() - bn.running_mean.detach() * scale).float().contiguous()
        self.conv = fused
        self.bn = nn.Identity()
        self.folded = True

    def forward(self, x):
        x = self.bn(self.conv(x))
        return x * torch.sigmoid(x) if self.act else x


def channel_shuffle(x, groups):
    # Output channel c is input channel (c mod g) * (C / g) + c / g, the engine's Shuffle.
    n, c, h, w = x.shape
    return x.view(n, groups, c // groups, h, w).transpose(1, 2).reshape(n, c, h, w)


class StemBlock(nn.Module):
    def __init__(self, cin=3, cout=STEM_CH):
        super().__init__()
        self.stem_1 = ConvBN(cin, cout, 3, 2)
        self.stem_2a = ConvBN(cout, cout // 2, 1, 1)
        self.stem_2b = ConvBN(cout // 2, cout, 3, 2)
        self.stem_2p = nn.MaxPool2d(2, 2)
        self.stem_3 = ConvBN(cout * 2, cout, 1, 1)

    def forward(self, x):
        x = self.stem_1(x)
        b = self.stem_2b(self.stem_2a(x))
        p = self.stem_2p(x)
        return self.stem_3(torch.cat((p, b), 1))


class ShuffleBlock(nn.Module):
    def __init__(self, cin, cout, stride):
        super().__init__()
        self.stride = stride
        bf = cout // 2
        if stride == 2:
            self.branch1 = nn.Sequential(ConvBN(cin, cin, 3, 2, groups=cin, act=False),
                                         ConvBN(cin, bf, 1, 1))
            b2in = cin
        else:
            assert cin == cout
            self.branch1 = None
            b2in = bf
        self.branch2 = nn.Sequential(ConvBN(b2in, bf, 1, 1),
                                     ConvBN(bf, bf, 3, stride, groups=bf, act=False),
                                     ConvBN(bf, bf, 1, 1))

    def forward(self, x):
        if self.stride == 1:
            x1, x2 = x.chunk(2, dim=1)
            out = torch.cat((x1, self.branch2(x2)), 1)
        else:
            out = torch.cat((self.branch1(x), self.branch2(x)), 1)
        return channel_shuffle(out, 2)


class C3(nn.Module):
    """Cross-stage module: two 1 x 1 halves, one bottleneck (1 x 1 then 3 x 3, no shortcut), a 1 x 1 mix."""

    def __init__(self, cin, cout):
        super().__init__()
        h = cout // 2
        self.cv1 = ConvBN(cin, h, 1, 1)
        self.cv2 = ConvBN(cin, h, 1, 1)
        self.m_cv1 = ConvBN(h, h, 1, 1)
        self.m_cv2 = ConvBN(h, h, 3, 1)
        self.cv3 = ConvBN(2 * h, cout, 1, 1)

    def forward(self, x):
        m = self.m_cv2(self.m_cv1(self.cv1(x)))
        return self.cv3(torch.cat((m, self.cv2(x)), 1))


def make_grid_tensors(level):
    """The three anchor tensors of one grid, NHWC (1, G, G, 6), channels x of the 3 anchors then y.

    grid: cell index; anchor: anchor width / height; grid_px: cell corner in pixels."""
    g = GRIDS[level]
    s = float(STRIDES[level])
    ys, xs = torch.meshgrid(torch.arange(g, dtype=torch.float32), torch.arange(g, dtype=torch.float32),
                            indexing="ij")
    grid = torch.zeros(1, g, g, 6)
    anchor = torch.zeros(1, g, g, 6)
    for a in range(NUM_ANCHORS):
        grid[0, :, :, a] = xs
        grid[0, :, :, 3 + a] = ys
        anchor[0, :, :, a] = ANCHORS[level][a][0]
        anchor[0, :, :, 3 + a] = ANCHORS[level][a][1]
    return grid, anchor, grid * s


class FaceNet(nn.Module):
    """width: a multiple of every channel count. The compiled-in network is width 1; a wider one is
    only ever a teacher for training (train.py --teacher), never exported."""

    def __init__(self, width=1):
        super().__init__()
        if width < 1:
            raise ValueError("width must be at least 1")
        self.width = width
        self.stem = StemBlock(3, STEM_CH * width)
        stages = []
        cin = STEM_CH * width
        for cout, rep in zip((c * width for c in STAGE_CH), STAGE_REPEATS):
            blocks = [ShuffleBlock(cin, cout, 2)] + [ShuffleBlock(cout, cout, 1) for _ in range(rep)]
            stages.append(nn.Sequential(*blocks))
            cin = cout
        self.stage2, self.stage3, self.stage4 = stages
        n = NECK_CH * width
        st = [c * width for c in STAGE_CH]
        self.lat5 = ConvBN(st[2], n, 1, 1)
        self.c3_p4 = C3(n + st[1], n)
        self.lat4 = ConvBN(n, n, 1, 1)
        self.c3_p3 = C3(n + st[0], n)
        self.down3 = ConvBN(n, n, 3, 2)
        self.c3_n4 = C3(2 * n, n)
        self.down4 = ConvBN(n, n, 3, 2)
        self.c3_n5 = C3(2 * n, n)
        self.heads = nn.ModuleList(nn.Conv2d(n, NUM_ANCHORS * NUM_VALUES, 1) for _ in range(3))
        for lvl in range(3):
            grid, anchor, grid_px = make_grid_tensors(lvl)
            # NCHW copies for the decode in PyTorch (the engine holds them NHWC).
            self.register_buffer(f"grid{lvl}", grid.permute(0, 3, 1, 2).contiguous(), persistent=False)
            self.register_buffer(f"anchor{lvl}", anchor.permute(0, 3, 1, 2).contiguous(), persistent=False)
            self.register_buffer(f"gridpx{lvl}", grid_px.permute(0, 3, 1, 2).contiguous(), persistent=False)
        self._init_head_bias()

    def _init_head_bias(self):
        # Objectness starts low (few faces per image), the class value near even.
        for lvl, head in enumerate(self.heads):
            b = head.bias.detach().view(NUM_ANCHORS, NUM_VALUES)
            b[:, 4] = -5.0 + lvl * 0.5
            b[:, 15] = 0.0
            head.bias.data = b.reshape(-1).clone()

    def fold(self):
        for m in self.modules():
            if isinstance(m, ConvBN):
                m.fold()
        return self

    def features(self, x):
        x = self.stem(x)
        p3 = self.stage2(x)
        p4 = self.stage3(p3)
        p5 = self.stage4(p4)
        a5 = self.lat5(p5)
        up = nn.functional.interpolate(a5, scale_factor=2.0, mode="nearest")
        t4 = self.c3_p4(torch.cat((up, p4), 1))
        a4 = self.lat4(t4)
        up = nn.functional.interpolate(a4, scale_factor=2.0, mode="nearest")
        o3 = self.c3_p3(torch.cat((up, p3), 1))
        o4 = self.c3_n4(torch.cat((self.down3(o3), a4), 1))
        o5 = self.c3_n5(torch.cat((self.down4(o4), a5), 1))
        return o3, o4, o5

    def raw(self, x):
        """Head outputs before decoding, (N, 48, G, G) each, channel a * 16 + v."""
        return [h(f) for h, f in zip(self.heads, self.features(x))]

    def decode_level(self, y, lvl):
        """The graph's decode of one head, NCHW in, NHWC (N, G, G, 48) out with channel a * 16 + v."""
        grid = getattr(self, f"grid{lvl}")
        anchor = getattr(self, f"anchor{lvl}")
        grid_px = getattr(self, f"gridpx{lvl}")
        s = channel_shuffle(y, NUM_ANCHORS)  # channel v * 3 + a
        k = torch.cat((torch.sigmoid(s[:, 0:15]), s[:, 15:45], torch.sigmoid(s[:, 45:48])), 1)
        xy = ((k[:, 0:6] * 2.0) - 0.5 + grid) * float(STRIDES[lvl])
        wh = k[:, 6:12] * 2.0
        wh = (wh * wh) * anchor
        obj = k[:, 12:15]
        lm = [k[:, 15 + 6 * i:21 + 6 * i] * anchor + grid_px for i in range(5)]
        cls = k[:, 45:48]
        j1 = torch.cat((xy, wh, obj, lm[0], lm[1]), 1)
        j2 = torch.cat((j1, lm[2], lm[3], lm[4], cls), 1)
        return channel_shuffle(j2, NUM_VALUES).permute(0, 2, 3, 1)

    def forward(self, x):
        """x: (N, 3, 128, 128) RGB scaled to 0..1. Returns (N, 1, 1008, 16)."""
        outs = [self.decode_level(y, i).reshape(y.shape[0], -1) for i, y in enumerate(self.raw(x))]
        return torch.cat(outs, 1).reshape(x.shape[0], 1, -1, NUM_VALUES)


def count_parameters(model):
    return sum(p.numel() for p in model.parameters())


if __name__ == "__main__":
    m = FaceNet().eval()
    print("parameters", count_parameters(m))
    out = m(torch.rand(2, 3, 128, 128))
    print(out.shape)
    m.fold()
    out2 = m(torch.rand(1, 3, 128, 128))
    print(out2.shape)
