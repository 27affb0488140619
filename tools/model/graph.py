"""Turns a folded FaceNet into the engine's two tables: constant tensor records and node records.

The nodes come out in execution order with operator-style names ("Conv_0", "Sigmoid_1", ...). Their
numbers follow one running counter that also counts the operators an exporter folds away (the
constant producers in front of element-wise operands and the three operators of each channel
shuffle), which is why the counter jumps; the group-2 shuffles of the backbone are numbered on their
own ("ChannelShuffle_0" ...).
"""

import struct

import numpy as np

import facenet as F

# Tensor data kinds and layouts of the records.
DT_FP32 = 0
DT_INT32 = 5
FMT_NHWC = 0
FMT_NCHW = 1

# Names the rest of the system refers to.
ANCHOR_NAMES = (("843", "856", "865"), ("972", "985", "994"), ("1101", "1114", "1123"))
POW_NUMBERS = (390, 511, 632)
LAST_RESHAPE_NUMBER = 694


def float_word(v):
    return struct.unpack("<i", struct.pack("<f", float(v)))[0]


class Tensor:
    def __init__(self, name, dims, fmt, dtype, data):
        self.name = name
        self.dims = list(dims)
        self.format = fmt
        self.dtype = dtype
        self.data = data  # numpy array, float32 or int32, in stored order


class Node:
    def __init__(self, name, type_, params, io, weights, n_in):
        self.name = name
        self.type = type_
        self.params = params
        self.io = io
        self.weights = weights
        self.n_in = n_in

    @property
    def inputs(self):
        return self.io[:self.n_in]

    @property
    def outputs(self):
        return self.io[self.n_in:]


class GraphBuilder:
    def __init__(self):
        self.tensors = []      # constant records, table order
        self.const = {}        # name -> Tensor
        self.nodes = []
        self.shapes = {}       # activation name -> NHWC dims
        self.number = 0        # operator counter
        self.shuffle_number = 0
        self.value = 0         # activation value counter
        self.reserved = {n for names in ANCHOR_NAMES for n in names}

    # -- naming -----------------------------------------------------------------------------
    def next_value(self):
        while True:
            self.value += 1
            name = str(self.value)
            if name not in self.reserved:
                return name

    def skip_ops(self, n):
        """Operators of the exported graph that the tables do not keep (folded constants, the inner
        operators of a fused shuffle)."""
        self.number += n

    def op_name(self, prefix):
        name = f"{prefix}_{self.number}"
        self.number += 1
        return name

    # -- constants --------------------------------------------------------------------------
    def add_const(self, name, dims, fmt, dtype, data):
        assert name not in self.const, name
        data = np.ascontiguousarray(data, dtype=np.float32 if dtype == DT_FP32 else np.int32).reshape(-1)
        assert data.size == int(np.prod(dims)), (name, dims, data.size)
        t = Tensor(name, dims, fmt, dtype, data)
        self.tensors.append(t)
        self.const[name] = t
        return name

    # -- nodes ------------------------------------------------------------------------------
    def add_node(self, name, type_, params, inputs, outputs, weights=()):
        p = [0] * 24
        for i, v in enumerate(params):
            p[i] = int(v)
        self.nodes.append(Node(name, type_, p, list(inputs) + list(outputs), list(weights), len(inputs)))

    def shape(self, name):
        if name in self.shapes:
            return self.shapes[name]
        return self.const[name].dims

    def conv(self, mod, x, prefix):
        """A ConvBN (folded) or a plain Conv2d; swish as Sigmoid + Mul when the module has one."""
        conv = mod.conv if isinstance(mod, F.ConvBN) else mod
        act = isinstance(mod, F.ConvBN) and mod.act
        assert conv.bias is not None, "fold the network before building the tables"
        w = conv.weight.detach().cpu().numpy().astype(np.float32)  # O, I, KH, KW: the stored order
        b = conv.bias.detach().cpu().numpy().astype(np.float32)
        o, i, kh, kw = w.shape
        group = conv.groups
        wname = self.add_const(prefix + ".weight", [o, kh, kw, i], FMT_NCHW, DT_FP32, w)
        bname = self.add_const(prefix + ".bias", [1, 1, 1, o], FMT_NCHW, DT_FP32, b)
        n, h, wd, c = self.shape(x)
        assert c == i * group
        s = conv.stride[0]
        p = conv.padding[0]
        oh = (h + 2 * p - kh) // s + 1
        ow = (wd + 2 * p - kw) // s + 1
        depthwise = group > 1
        params = [kw, kh, p, p, p, p, s, s, 1, 1, group if depthwise else 0]
        out = self.next_value()
        self.shapes[out] = [n, oh, ow, o]
        self.add_node(self.op_name("Conv"), "DepthwiseConv" if depthwise else "Conv", params, [x], [out],
                      [wname, bname])
        if not act:
            return out
        sig = self.next_value()
        self.shapes[sig] = list(self.shapes[out])
        self.add_node(self.op_name("Sigmoid"), "Sigmoid", [5], [out], [sig])
        res = self.next_value()
        self.shapes[res] = list(self.shapes[out])
        self.add_node(self.op_name("Mul"), "Mul", [], [out, sig], [res])
        return res

    def maxpool(self, x):
        n, h, w, c = self.shape(x)
        out = self.next_value()
        self.shapes[out] = [n, h // 2, w // 2, c]
        self.add_node(self.op_name("MaxPool"), "MaxPool", [2, 2, 0, 0, 0, 0, 2, 2, 1, 1], [x], [out])
        return out

    def concat(self, xs):
        shapes = [self.shape(x) for x in xs]
        out = self.next_value()
        self.shapes[out] = shapes[0][:3] + [sum(s[3] for s in shapes)]
        for s in shapes:
            assert s[:3] == shapes[0][:3], shapes
        self.add_node(self.op_name("Concat"), "Concat", [0], xs, [out])
        return out

    def shuffle(self, x, group, name=None):
        out = self.next_value()
        self.shapes[out] = list(self.shape(x))
        if name is None:
            name = f"ChannelShuffle_{self.shuffle_number}"
            self.shuffle_number += 1
            self.skip_ops(3)  # reshape, transpose, reshape
        else:
            self.skip_ops(2)
            name = self.op_name(name)
        self.add_node(name, "Shuffle", [group], [x], [out])
        return out

    def split(self, x):
        n, h, w, c = self.shape(x)
        a, b = self.next_value(), self.next_value()
        self.shapes[a] = [n, h, w, c // 2]
        self.shapes[b] = [n, h, w, c // 2]
        self.add_node(self.op_name("Split"), "Split", [], [x], [a, b])
        return a, b

    def resize(self, x):
        n, h, w, c = self.shape(x)
        out = self.next_value()
        self.shapes[out] = [n, 2 * h, 2 * w, c]
        p = [0] * 18
        p[16] = float_word(2.0)
        p[17] = float_word(2.0)
        self.skip_ops(1)  # the scales constant
        self.add_node(self.op_name("Resize"), "Resize", p, [x], [out])
        return out

    def slice(self, x, start, end):
        n, h, w, c = self.shape(x)
        assert 0 <= start < end <= c
        out = self.next_value()
        self.shapes[out] = [n, h, w, end - start]
        self.add_node(self.op_name("Slice"), "Slice", [start, end, 3, 1], [x], [out])
        return out

    def sigmoid(self, x):
        out = self.next_value()
        self.shapes[out] = list(self.shape(x))
        self.add_node(self.op_name("Sigmoid"), "Sigmoid", [5], [x], [out])
        return out

    def binary(self, type_, a, b, prefix=None):
        sa, sb = self.shape(a), self.shape(b)
        out = self.next_value()
        self.shapes[out] = [sa[0]] + [max(u, v) for u, v in zip(sa[1:], sb[1:])]
        if b in self.const:
            self.skip_ops(1)  # the constant's producer
        self.add_node(self.op_name(prefix or type_), type_, [], [a, b], [out])
        return out

    def reshape(self, x, target, number=None):
        total = int(np.prod(self.shape(x)))
        dims = list(target)
        known = int(np.prod([d for d in dims if d != -1]))
        dims = [total // known if d == -1 else d for d in dims]
        out = "output" if number is not None else self.next_value()
        self.shapes[out] = dims
        if number is not None:
            assert self.number <= number, (self.number, number)
            self.number = number
        self.add_node(self.op_name("Reshape"), "Reshape", target, [x], [out])
        return out


def build(model):
    """Builds the tables of a folded FaceNet. Returns the GraphBuilder."""
    g = GraphBuilder()
    g.shapes["input"] = [1, F.INPUT_SIZE, F.INPUT_SIZE, 3]

    # Stem.
    st = model.stem
    x1 = g.conv(st.stem_1, "input", "stem.stem_1")
    b = g.conv(st.stem_2a, x1, "stem.stem_2a")
    b = g.conv(st.stem_2b, b, "stem.stem_2b")
    p = g.maxpool(x1)
    x = g.conv(st.stem_3, g.concat([p, b]), "stem.stem_3")

    # Backbone stages.
    feats = []
    for si, stage in enumerate((model.stage2, model.stage3, model.stage4)):
        for bi, blk in enumerate(stage):
            pre = f"stage{si + 2}.{bi}"
            if blk.stride == 2:
                b1 = g.conv(blk.branch1[0], x, pre + ".branch1.0")
                b1 = g.conv(blk.branch1[1], b1, pre + ".branch1.1")
                b2 = x
                for k in range(3):
                    b2 = g.conv(blk.branch2[k], b2, f"{pre}.branch2.{k}")
                cat = g.concat([b1, b2])
            else:
                x1s, x2s = g.split(x)
                b2 = x2s
                for k in range(3):
                    b2 = g.conv(blk.branch2[k], b2, f"{pre}.branch2.{k}")
                cat = g.concat([x1s, b2])
            x = g.shuffle(cat, 2)
        feats.append(x)
    p3, p4, p5 = feats

    def c3(mod, x, pre):
        a = g.conv(mod.cv1, x, pre + ".cv1")
        a = g.conv(mod.m_cv1, a, pre + ".m.cv1")
        a = g.conv(mod.m_cv2, a, pre + ".m.cv2")
        c = g.conv(mod.cv2, x, pre + ".cv2")
        return g.conv(mod.cv3, g.concat([a, c]), pre + ".cv3")

    # Feature pyramid.
    a5 = g.conv(model.lat5, p5, "neck.lat5")
    t4 = c3(model.c3_p4, g.concat([g.resize(a5), p4]), "neck.c3_p4")
    a4 = g.conv(model.lat4, t4, "neck.lat4")
    o3 = c3(model.c3_p3, g.concat([g.resize(a4), p3]), "neck.c3_p3")
    o4 = c3(model.c3_n4, g.concat([g.conv(model.down3, o3, "neck.down3"), a4]), "neck.c3_n4")
    o5 = c3(model.c3_n5, g.concat([g.conv(model.down4, o4, "neck.down4"), a5]), "neck.c3_n5")

    # Constants of the decode, in the order the first head meets them.
    two = None
    flats = []
    for lvl, feat in enumerate((o3, o4, o5)):
        y = g.conv(model.heads[lvl], feat, f"head{lvl}")
        s = g.shuffle(y, F.NUM_ANCHORS, name="Transpose")
        sig_a = g.sigmoid(g.slice(s, 0, 15))
        raw = g.slice(s, 15, 45)
        sig_c = g.sigmoid(g.slice(s, 45, 48))
        k = g.concat([sig_a, raw, sig_c])
        grid, anchor, grid_px = F.make_grid_tensors(lvl)
        gname, aname, pname = ANCHOR_NAMES[lvl]
        if two is None:
            two = g.add_const("decode_two", [1, 1, 1, 1], FMT_NCHW, DT_FP32, np.array([2.0]))
            half = g.add_const("decode_half", [1, 1, 1, 1], FMT_NCHW, DT_FP32, np.array([0.5]))
        stride = g.add_const(f"decode_stride_{F.STRIDES[lvl]}", [1, 1, 1, 1], FMT_NCHW, DT_FP32,
                             np.array([float(F.STRIDES[lvl])]))
        # Box centre: (2 sigmoid - 0.5 + cell) * stride.
        xy = g.slice(k, 0, 6)
        xy = g.binary("Mul", xy, two)
        xy = g.binary("Sub", xy, half)
        g.add_const(gname, list(grid.shape), FMT_NHWC, DT_FP32, grid.numpy())
        xy = g.binary("Add", xy, gname)
        xy = g.binary("Mul", xy, stride)
        # Box size: (2 sigmoid)^2 * anchor.
        wh = g.slice(k, 6, 12)
        wh = g.binary("Mul", wh, two)
        target = POW_NUMBERS[lvl]
        assert g.number <= target, (g.number, target)
        g.number = target
        wh = g.binary("Mul", wh, wh, prefix="Pow")
        g.add_const(aname, list(anchor.shape), FMT_NHWC, DT_FP32, anchor.numpy())
        wh = g.binary("Mul", wh, aname)
        obj = g.slice(k, 12, 15)
        lms = []
        for i in range(5):
            lm = g.slice(k, 15 + 6 * i, 21 + 6 * i)
            lm = g.binary("Mul", lm, aname)
            if i == 0:
                g.add_const(pname, list(grid_px.shape), FMT_NHWC, DT_FP32, grid_px.numpy())
            lm = g.binary("Add", lm, pname)
            lms.append(lm)
        cls = g.slice(k, 45, 48)
        j1 = g.concat([xy, wh, obj, lms[0], lms[1]])
        j2 = g.concat([j1, lms[2], lms[3], lms[4], cls])
        o = g.shuffle(j2, F.NUM_VALUES, name="Transpose")
        flats.append(g.reshape(o, [1, 1, 1, -1]))
    joined = g.concat(flats)
    g.reshape(joined, [1, 1, -1, 16], number=LAST_RESHAPE_NUMBER)

    # Constants no node names: the resize scales of the exported graph and its shape constants.
    g.add_const("resize_scales", [1, 1, 1, 4], FMT_NCHW, DT_FP32, np.array([1.0, 1.0, 2.0, 2.0]))
    shape_consts = []
    for si, (ch, grid_n) in enumerate(zip(F.STAGE_CH, F.GRIDS)):
        shape_consts.append((f"stage{si + 2}.shuffle_shape", [1, 2, ch // 2, grid_n, grid_n]))
        shape_consts.append((f"stage{si + 2}.shuffle_back", [1, ch, grid_n, grid_n]))
    for lvl, grid_n in enumerate(F.GRIDS):
        shape_consts.append((f"head{lvl}.view_shape", [1, 3, 16, grid_n, grid_n]))
        shape_consts.append((f"head{lvl}.value_shape", [1, 16, 3, grid_n, grid_n]))
        shape_consts.append((f"head{lvl}.back_shape", [1, 48, grid_n, grid_n]))
        shape_consts.append((f"head{lvl}.flat_shape", [1, -1]))
    shape_consts.append(("output_shape", [1, -1, 16]))
    shape_consts.append(("split_sizes", [F.STAGE_CH[0] // 2, F.STAGE_CH[0] // 2]))
    for name, vals in shape_consts:
        g.add_const(name, [1, 1, 1, len(vals)], FMT_NCHW, DT_INT32, np.array(vals))
    # The empty region of interest of the exported resize: one zero word.
    g.add_const("resize_roi", [1, 1, 1, 1], FMT_NCHW, DT_INT32, np.array([0]))
    return g


if __name__ == "__main__":
    m = F.FaceNet().eval().fold()
    g = build(m)
    print(len(g.tensors), "tensors", len(g.nodes), "nodes", g.nodes[-1].name)
    from collections import Counter
    print(Counter(n.type for n in g.nodes))
    print([n.name for n in g.nodes if n.name.startswith("Pow")])
