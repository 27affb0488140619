"""Structural check of the model tables before they are written, and a model of what the engine's graph
rewriting and memory planner will make of them.

The engine builds one layer per node, links producers and consumers the way its layer constructors do,
then rewrites the graph (activation attached to its producer, sigmoid-times-input into an in-place
swish, Concat-Shuffle-Split into one ShuffleSplit2 layer, Add and Mul in place) and plans the memory of
the remaining outputs. The counts it must reach are fixed; `check(graph)` raises CheckError on any
difference, so that no table that deviates is ever exported.
"""

from collections import Counter

import graph as G

EXPECTED_TYPES = {"Mul": 93, "Sigmoid": 69, "Conv": 66, "Slice": 36, "Concat": 35, "Shuffle": 22,
                  "DepthwiseConv": 19, "Add": 18, "Split": 13, "Reshape": 4, "Sub": 3, "Resize": 2,
                  "MaxPool": 1}
EXPECTED = {
    "tensors": 206, "nodes": 381,
    "swish": 63, "attached_to_slice": 6, "shuffle_split2": 13, "add_in_place": 18, "mul_in_place": 30,
    "layers_after": 394, "skipped_after": 102, "lifetimes": 184,
}
CHAIN_SHUFFLES = {f"ChannelShuffle_{i}" for i in range(15)} - {"ChannelShuffle_3", "ChannelShuffle_11"}


class CheckError(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise CheckError(what)


# -- a model of the engine's layer graph -------------------------------------------------------

class T:
    def __init__(self, name, dims):
        self.name = name
        self.dims = list(dims)
        self.producer = None
        self.consumers = []


class L:
    def __init__(self, name, type_):
        self.name = name
        self.type = type_
        self.inputs = []
        self.outputs = []
        self.post_ops = []
        self.skipped = False
        self.rewritten = False
        self.computed_by_producer = False
        self.index = 0
        self.group = 0

    def replace_input(self, old, new):
        for i, t in enumerate(self.inputs):
            if t is old:
                self.inputs[i] = new
                return True
        return False

    def replace_output(self, old, new):
        for i, t in enumerate(self.outputs):
            if t is old:
                self.outputs[i] = new
                return True
        return False

    def add_post_op(self, act):
        if act not in self.post_ops:
            self.post_ops.append(act)

    @property
    def is_activation(self):
        return self.type in ("Sigmoid", "Swish")


class Engine:
    """Loader, rewriting and planner of the engine, as far as the counts depend on them."""

    def __init__(self, g):
        self.const = {t.name: T(t.name, t.dims) for t in g.tensors}
        self.const["__dummy_zero_tensor__"] = T("__dummy_zero_tensor__", [1, 1, 1, 1024])
        self.act = {}
        self.shapes = g.shapes
        self.layers = []
        self.outputs = ["output"]
        for i, node in enumerate(g.nodes):
            layer = self.make_layer(node.name, node.type, node.inputs, node.outputs, node.params)
            layer.index = i
            self.layers.append(layer)

    def tensor(self, name):
        if name in self.const:
            return self.const[name]
        t = self.act.get(name)
        if t is None:
            t = self.act[name] = T(name, self.shapes.get(name, [0, 0, 0, 0]))
        return t

    def make_layer(self, name, type_, inputs, outputs, params):
        layer = L(name, type_)
        link = type_ != "Sigmoid"
        for n in inputs:
            t = self.tensor(n)
            layer.inputs.append(t)
            if link:
                t.consumers.append(layer)
        for n in outputs:
            t = self.act.get(n) or self.tensor(n)
            layer.outputs.append(t)
            if link:
                t.producer = layer
        if type_ == "Sigmoid":
            i, o = layer.inputs[0], layer.outputs[0]
            if i is o:
                if i.producer is not None:
                    i.producer.add_post_op(layer)
            else:
                i.consumers.append(layer)
                o.producer = layer
        if type_ in ("Shuffle", "ShuffleSplit2"):
            layer.group = params[0]
        return layer

    # -- rewriting ---------------------------------------------------------------------------
    def optimize(self):
        for i, layer in enumerate(self.layers):
            layer.index = i
        graph_outputs = list(self.outputs)
        added = {}
        stats = Counter()
        for pos in range(len(self.layers)):
            layer = self.layers[pos]
            if layer.rewritten or layer.skipped or not layer.inputs or not layer.outputs:
                continue
            x = layer.inputs[0]
            n = len(x.consumers)
            if layer.is_activation and n == 1:
                if self.fuse_into_producer(layer):
                    stats["attached_to_" + layer.outputs[0].producer.type.lower()] += 1
            elif n == 2 and layer.type == "Sigmoid":
                if self.fuse_swish(layer):
                    stats["swish"] += 1
            elif layer.type == "Shuffle":
                if self.fuse_shuffle_split2(layer, added, pos):
                    stats["shuffle_split2"] += 1
                    stats["chain:" + layer.name] += 1
            elif layer.type in ("Add", "Mul"):
                if self.in_place(layer, graph_outputs):
                    stats[layer.type.lower() + "_in_place"] += 1
        k = 0
        for p in sorted(added):
            self.layers.insert(p + k, added[p])
            k += 1
        return stats

    def fuse_into_producer(self, act):
        i, o = act.inputs[0], act.outputs[0]
        if i is o:
            return False
        p = i.producer
        if p is None:
            return False
        p.add_post_op(act)
        p.replace_output(i, o)
        act.replace_input(i, o)
        o.producer = p
        act.rewritten = True
        return True

    def fuse_swish(self, sig):
        x = sig.inputs[0]
        s = sig.outputs[0]
        if x is s:
            return False
        c0, c1 = x.consumers[0], x.consumers[1]
        m = c1 if c0 is sig else c0
        if not s.consumers or s.consumers[0] is not m:
            return False
        if m.type != "Mul" or m.rewritten:
            return False
        m.skipped = True
        sig.replace_output(s, x)
        sig.type = "Swish"
        r = m.outputs[0]
        for c in list(r.consumers):
            c.replace_input(r, x)
            x.consumers.append(c)
        m.rewritten = True
        sig.rewritten = True
        return True

    def fuse_shuffle_split2(self, shuffle, added, pos):
        t, u = shuffle.inputs[0], shuffle.outputs[0]
        if len(t.consumers) != 1 or len(u.consumers) != 1:
            return False
        concat, split = t.producer, u.consumers[0]
        if concat is None or concat.type != "Concat" or len(concat.inputs) != 2:
            return False
        if split.type != "Split" or len(split.outputs) != 2:
            return False
        a, b = concat.inputs
        layer = L(shuffle.name + "_ShuffleSplit2", "ShuffleSplit2")
        layer.group = shuffle.group
        for tin in (a, b):
            layer.inputs.append(tin)
            tin.consumers.append(layer)
        for tout in split.outputs:
            layer.outputs.append(tout)
            tout.producer = layer
        added[pos] = layer
        for tin in (a, b):
            tin.consumers = [layer if c is concat else c for c in tin.consumers]
        for tout in split.outputs:
            tout.producer = layer
        concat.skipped = True
        split.skipped = True
        shuffle.rewritten = True
        shuffle.skipped = True
        return True

    def in_place(self, layer, graph_outputs):
        if any(o.name in graph_outputs for o in layer.outputs):
            return False
        o = layer.outputs[0]
        chosen = None
        for t in layer.inputs:
            if t.producer is None:
                continue
            if any(c.index > layer.index for c in t.consumers):
                continue
            if t.dims[1:] != o.dims[1:]:
                continue
            chosen = t
            break
        if chosen is None:
            return False
        for c in list(o.consumers):
            c.replace_input(o, chosen)
        layer.replace_output(o, chosen)
        chosen.producer = layer
        for c in list(o.consumers):
            chosen.consumers.append(c)
        layer.rewritten = True
        return True

    # -- memory planner: which tensors get a lifetime ---------------------------------------------
    def lifetimes(self):
        k = 0
        for layer in self.layers:
            if not layer.skipped and not layer.computed_by_producer:
                layer.index = k
                k += 1
        lifetimes = {}
        for layer in self.layers:
            if layer.skipped or layer.computed_by_producer or layer.type == "Reshape":
                continue
            for t in layer.outputs:
                if t.name in self.outputs:
                    continue
                last = -1
                for c in t.consumers:
                    if c.type == "Reshape":
                        for cc in c.outputs[0].consumers:
                            last = max(last, cc.index)
                    else:
                        last = max(last, c.index)
                if t.name in lifetimes:
                    lifetimes[t.name][1] = max(lifetimes[t.name][1], last)
                else:
                    lifetimes[t.name] = [layer.index, last]
        return lifetimes


# -- the checks ----------------------------------------------------------------------------------

def check_tables(g):
    expect(len(g.tensors) == EXPECTED["tensors"], f"{len(g.tensors)} tensor records")
    expect(len(g.nodes) == EXPECTED["nodes"], f"{len(g.nodes)} node records")
    hist = Counter(n.type for n in g.nodes)
    expect(dict(hist) == EXPECTED_TYPES, f"type histogram {dict(hist)}")
    names = [n.name for n in g.nodes]
    expect(len(set(names)) == len(names), "node names are not unique")
    tnames = [t.name for t in g.tensors]
    expect(len(set(tnames)) == len(tnames), "tensor names are not unique")
    for want in ("Conv_0", "Sigmoid_1", "MaxPool_9", "Pow_390", "Pow_511", "Pow_632", "Reshape_694"):
        expect(want in names, f"node {want} missing")
    expect(names[0] == "Conv_0" and names[-1] == "Reshape_694", "first/last node")
    by = {n.name: n for n in g.nodes}
    expect(by["Sigmoid_1"].inputs == by["Conv_0"].outputs, "Sigmoid_1 reads Conv_0")
    expect(by["MaxPool_9"].type == "MaxPool", "MaxPool_9")
    for p in ("Pow_390", "Pow_511", "Pow_632"):
        expect(by[p].type == "Mul" and by[p].inputs[0] == by[p].inputs[1], f"{p} squares its input")
    expect(by["Reshape_694"].params[:4] == [1, 1, -1, 16] and by["Reshape_694"].outputs == ["output"],
           "Reshape_694")
    expect(g.shapes["output"] == [1, 1, 1008, 16], f"output shape {g.shapes['output']}")

    # Data kinds.
    used = {w for n in g.nodes for w in n.weights} | {i for n in g.nodes for i in n.inputs}
    kinds = Counter()
    for t in g.tensors:
        if t.dtype == G.DT_INT32:
            expect(t.format == G.FMT_NCHW and t.name not in used, f"shape constant {t.name}")
            kinds["int32"] += 1
            kinds["zero_word"] += int(t.data.size == 1 and t.data[0] == 0)
        elif t.format == G.FMT_NHWC:
            kinds["anchor"] += 1
        else:
            expect(t.dtype == G.DT_FP32 and t.format == G.FMT_NCHW, t.name)
            kinds["fp32_nchw"] += 1
            if t.dims == [1, 1, 1, 1]:
                kinds["scalar"] += 1
            if t.name not in used:
                kinds["unnamed_fp32"] += 1
                expect(t.data.size == 4, f"{t.name}: the unnamed vector holds 4 values")
    expect(kinds["int32"] == 21 and kinds["zero_word"] >= 1, f"int32 constants {kinds}")
    expect(kinds["anchor"] == 9 and kinds["fp32_nchw"] == 176, f"fp32 records {kinds}")
    expect(kinds["scalar"] == 5 and kinds["unnamed_fp32"] == 1, f"scalars {kinds}")
    grids = {"843": 16, "856": 16, "865": 16, "972": 8, "985": 8, "994": 8, "1101": 4, "1114": 4, "1123": 4}
    for name, gsize in grids.items():
        t = g.const[name]
        expect(t.format == G.FMT_NHWC and t.dims == [1, gsize, gsize, 6], f"anchor tensor {name}")
    convs = [n for n in g.nodes if n.type in ("Conv", "DepthwiseConv")]
    expect(len(convs) == 85, "85 convolutions")
    for n in g.nodes:
        if n.type in ("Conv", "DepthwiseConv"):
            expect(len(n.weights) == 2, f"{n.name} names weight and bias")
            w, b = g.const[n.weights[0]], g.const[n.weights[1]]
            cin = g.shapes[n.inputs[0]][3]
            cout = g.shapes[n.outputs[0]][3]
            per_group = cin // n.params[10] if n.type == "DepthwiseConv" else cin
            expect(w.dims == [cout, n.params[1], n.params[0], per_group], f"{n.name} weight dims {w.dims}")
            expect(b.dims == [1, 1, 1, cout], f"{n.name} bias dims")
            if n.type == "DepthwiseConv":
                expect(n.params[10] == cout == cin, f"{n.name} is depthwise")
        else:
            expect(not n.weights, f"{n.name} names weights")
    # Shapes the kernels are chosen for.
    for n in convs:
        cin, cout = g.shapes[n.inputs[0]][3], g.shapes[n.outputs[0]][3]
        k = n.params[0]
        if n.type == "Conv" and k == 1:
            expect(cout in (4, 8, 12, 24, 48) and cin % 4 == 0 and n.params[2:6] == [0, 0, 0, 0],
                   f"{n.name}: pointwise {cin} -> {cout}")
        elif n.type == "Conv":
            expect(k == 3 and n.params[2:6] == [1, 1, 1, 1], f"{n.name}: 3 x 3 pad 1")
    three = Counter((g.shapes[n.inputs[0]][3], g.shapes[n.outputs[0]][3], n.params[6])
                    for n in convs if n.type == "Conv" and n.params[0] == 3)
    expect(three == {(3, 8, 2): 1, (4, 8, 2): 1, (24, 24, 2): 2, (12, 12, 1): 4}, f"3 x 3 convolutions {three}")
    expect(sum(1 for n in convs if n.type == "Conv" and n.params[0] == 1 and
               g.shapes[n.outputs[0]][3] == 4) == 1, "one pointwise layer to 4 channels")
    expect(g.shapes[by["Conv_0"].outputs[0]] == [1, 64, 64, 8], "stem output 64 x 64 x 8")
    expect(g.shapes[by["MaxPool_9"].inputs[0]] == [1, 64, 64, 8] and by["MaxPool_9"].params[:10] ==
           [2, 2, 0, 0, 0, 0, 2, 2, 1, 1], "MaxPool_9 2 x 2 stride 2 on 64 x 64 x 8")
    heads = [n for n in convs if g.shapes[n.outputs[0]][3] == 48]
    expect([g.shapes[n.outputs[0]][1] for n in heads] == [16, 8, 4], "heads on 16, 8, 4")
    for n in g.nodes:
        if n.type == "Resize":
            expect(n.params[:4] == [0, 0, 0, 0] and n.params[16] == n.params[17] == G.float_word(2.0) and
                   g.shapes[n.inputs[0]][3] == 24, f"{n.name}: nearest x2 on 24 channels")
        if n.type == "Slice":
            expect(n.params[2:4] == [3, 1] and (n.params[1] - n.params[0]) % 8 != 0 and
                   not any(n.params[4:]), f"{n.name}: one channel range, step 1")
        if n.type in ("Sigmoid",):
            expect(n.params[0] == 5, f"{n.name}: sigmoid kind")
        if n.type == "Concat":
            expect(n.params[0] == 0, f"{n.name}: axis word 0")
    ways = Counter(len(n.inputs) for n in g.nodes if n.type == "Concat")
    expect(ways == {2: 25, 3: 4, 5: 6}, f"concat inputs {ways}")
    groups = Counter(n.params[0] for n in g.nodes if n.type == "Shuffle")
    expect(groups == {2: 16, 3: 3, 16: 3}, f"shuffle groups {groups}")
    readers = Counter(i for n in g.nodes for i in n.inputs)
    for name in ("ChannelShuffle_3", "ChannelShuffle_11"):
        expect(readers[by[name].outputs[0]] == 3, f"{name} has three readers")
    reshapes = [n.params[:4] for n in g.nodes if n.type == "Reshape"]
    expect(reshapes == [[1, 1, 1, -1]] * 3 + [[1, 1, -1, 16]], f"reshape targets {reshapes}")
    # Every input exists before it is read.
    seen = {"input"} | set(g.const)
    for n in g.nodes:
        for i in n.inputs:
            expect(i in seen, f"{n.name} reads {i} before it is written")
        for o in n.outputs:
            expect(o not in seen, f"{o} written twice")
            seen.add(o)


def check_rewriting(g):
    eng = Engine(g)
    stats = eng.optimize()
    skipped = sum(1 for layer in eng.layers if layer.skipped)
    result = {
        "swish": stats["swish"], "attached_to_slice": stats["attached_to_slice"],
        "shuffle_split2": stats["shuffle_split2"], "add_in_place": stats["add_in_place"],
        "mul_in_place": stats["mul_in_place"], "layers_after": len(eng.layers), "skipped_after": skipped,
        "lifetimes": len(eng.lifetimes()),
    }
    for k, v in result.items():
        expect(v == EXPECTED[k], f"rewriting: {k} is {v}, expected {EXPECTED[k]}")
    attached = {k: v for k, v in stats.items() if k.startswith("attached_to_")}
    expect(attached == {"attached_to_slice": 6}, f"activations attached to {attached}")
    chains = {k[6:] for k in stats if k.startswith("chain:")}
    expect(chains == CHAIN_SHUFFLES, f"ShuffleSplit2 chains {sorted(chains)}")
    skipped_types = Counter(layer.type for layer in eng.layers if layer.skipped)
    expect(dict(skipped_types) == {"Mul": 63, "Concat": 13, "Shuffle": 13, "Split": 13},
           f"skipped {dict(skipped_types)}")
    return result


def check(g):
    check_tables(g)
    return check_rewriting(g)


if __name__ == "__main__":
    import facenet as F
    g = G.build(F.FaceNet().eval().fold())
    print(check(g))
