#include "runtime/graph_rewrite.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "runtime/core_layers.h"
#include "runtime/layer_registry.h"
#include "runtime/net.h"

namespace face_roi {

namespace {

ShuffleGroupReader gShuffleGroupReader = nullptr;

bool contains(const std::vector<std::string>* names, const Tensor* t) {
  return names != nullptr && t != nullptr &&
         std::find(names->begin(), names->end(), t->name) != names->end();
}

bool isReshape(const Layer* layer) { return layer != nullptr && layer->type == "Reshape"; }

Tensor* input0(const Layer* layer) {
  return layer != nullptr && !layer->inputs.empty() ? layer->inputs[0] : nullptr;
}

Tensor* output0(const Layer* layer) {
  return layer != nullptr && !layer->outputs.empty() ? layer->outputs[0] : nullptr;
}

// The tensor whose buffer t borrows: a Reshape's output is a view of its input's data, so follow the
// Reshapes back to the first tensor that is not such a view.
Tensor* aliasRoot(Tensor* t) {
  std::set<const Tensor*> seen;
  while (t != nullptr && isReshape(t->producer) && input0(t->producer) != nullptr && seen.insert(t).second) {
    t = input0(t->producer);
  }
  return t;
}

// One buffer and everything that touches it: the tensor, the Reshape views of it (views of views
// too), every layer that reads one of them, and the activations attached to those Reshapes, which
// write the views in place.
struct AliasFamily {
  std::vector<const Tensor*> members;
  std::vector<const Layer*> readers;
};

void collectFamily(const Tensor* t, AliasFamily* family, std::set<const Tensor*>* seen) {
  if (t == nullptr || !seen->insert(t).second) return;
  family->members.push_back(t);
  for (const Layer* reader : t->consumers) {
    if (reader == nullptr) continue;
    if (isReshape(reader) && input0(reader) == t && output0(reader) != nullptr) {
      for (const Layer* act : reader->postOps) {
        if (act != nullptr) family->readers.push_back(act);
      }
      collectFamily(output0(reader), family, seen);
    } else {
      family->readers.push_back(reader);
    }
  }
}

// Whether the layer at list index `at` may write into t's buffer. The buffer must have been written
// by a layer of the network (a constant is model data, read-only; the graph input belongs to the
// caller), no graph output may share it (its value would change), and no reader but the ones allowed
// may come after `at`. Readers are counted by entry, skipped ones included, like the planner counts
// them; layers that the pass created carry index 0 and stand before the layer being rewritten.
bool mayOverwrite(Tensor* t, int32_t at, std::initializer_list<const Layer*> allowed,
                  const std::vector<std::string>* graphOutputs) {
  Tensor* root = aliasRoot(t);
  if (root == nullptr || root->producer == nullptr) return false;
  AliasFamily family;
  std::set<const Tensor*> seen;
  collectFamily(root, &family, &seen);
  for (const Tensor* member : family.members) {
    if (contains(graphOutputs, member)) return false;
  }
  for (const Layer* reader : family.readers) {
    if (std::find(allowed.begin(), allowed.end(), reader) != allowed.end()) continue;
    if (reader->index > at) return false;
  }
  return true;
}

bool sameDims(const Tensor* a, const Tensor* b) {
  return a->dims[0] == b->dims[0] && a->dims[1] == b->dims[1] && a->dims[2] == b->dims[2] &&
         a->dims[3] == b->dims[3];
}

// A Dequantize layer after a convolution: the convolution writes the dequantised output directly.
// No factory of this engine makes a "Dequantize" layer, so this never applies to a loaded model.
bool fuseDequantize(Layer* dq, const std::vector<std::string>* graphOutputs) {
  Tensor* x = input0(dq);
  Tensor* out = output0(dq);
  auto* conv = x != nullptr ? dynamic_cast<core::Conv*>(x->producer) : nullptr;
  if (conv == nullptr || out == nullptr || x == out || contains(graphOutputs, x)) return false;
  conv->dequantisedOutput = true;
  conv->replaceOutput(x, out);
  out->producer = conv;
  dq->skipped = true;
  return true;
}

}  // namespace

void setShuffleGroupReader(ShuffleGroupReader reader) { gShuffleGroupReader = reader; }

bool fuseIntoProducer(core::RunEnv* /*env*/, Layer* act, const std::vector<std::string>* graphOutputs) {
  Tensor* in = input0(act);
  Tensor* out = output0(act);
  if (in == nullptr || out == nullptr || in == out) return false;
  Layer* producer = in->producer;
  if (producer == nullptr) return false;
  // in is written by no layer afterwards.
  if (contains(graphOutputs, in)) return false;
  // An activation already attached to the producer works on in; it would be left on a tensor that
  // nobody writes any more.
  for (const Layer* attached : producer->postOps) {
    if (attached != nullptr && attached != act && input0(attached) == in) return false;
  }
  // A Reshape's output is a view of its input: the activation would then write, in place, into the
  // buffer the Reshape borrows.
  if (isReshape(producer) && !mayOverwrite(input0(producer), act->index, {act, producer}, graphOutputs)) {
    return false;
  }
  producer->addPostOp(act);
  producer->replaceOutput(in, out);
  act->replaceInput(in, out);
  out->producer = producer;
  act->rewritten = true;
  return true;
}

bool fuseSwish(core::RunEnv* /*env*/, Layer* sig, const std::vector<std::string>* graphOutputs) {
  auto* act = dynamic_cast<core::Activation*>(sig);
  Tensor* x = input0(sig);
  Tensor* s = output0(sig);
  if (act == nullptr || x == nullptr || s == nullptr || x == s || x->consumers.size() != 2) return false;
  int32_t fusedKind;
  const char* fusedType;
  if (sig->type == "Sigmoid" && act->kind == ActivationKind::Sigmoid) {
    fusedKind = ActivationKind::Swish;
    fusedType = "Swish";
  } else if (sig->type == "HardSigmoid" && act->kind == ActivationKind::HardSigmoid) {
    fusedKind = ActivationKind::HardSwish;
    fusedType = "HardSwish";
  } else {
    return false;
  }
  Layer* m = x->consumers[0] != sig ? x->consumers[0] : x->consumers[1];
  // The Mul must be the only reader of the sigmoid's result: any other reader would lose it.
  if (m == nullptr || m == sig || s->consumers.size() != 1 || s->consumers[0] != m) return false;
  if (m->type != "Mul" || m->rewritten || m->skipped) return false;
  // It must multiply exactly x by the sigmoid's result.
  const bool multipliesXBySigmoid =
      m->inputs.size() == 2 &&
      ((m->inputs[0] == x && m->inputs[1] == s) || (m->inputs[0] == s && m->inputs[1] == x));
  if (!multipliesXBySigmoid) return false;
  Tensor* r = output0(m);
  if (r == nullptr || m->outputs.size() != 1) return false;
  // s and r are written by no layer afterwards, and x changes its value at the sigmoid.
  if (contains(graphOutputs, s) || contains(graphOutputs, r)) return false;
  if (!mayOverwrite(x, sig->index, {sig, m}, graphOutputs)) return false;

  m->skipped = true;
  sig->replaceOutput(s, x);
  act->kind = fusedKind;
  sig->type = fusedType;
  const std::vector<Layer*> readers = r->consumers;
  for (Layer* c : readers) {
    if (c == nullptr) continue;
    c->replaceInput(r, x);
    x->addConsumer(c);
  }
  m->rewritten = true;
  sig->rewritten = true;
  return true;
}

bool fuseShuffleSplit2(core::RunEnv* env, Net* net, Layer* shuffle, std::map<int, Layer*>* added,
                       int position) {
  if (env == nullptr || net == nullptr || shuffle == nullptr || added == nullptr) return false;
  Tensor* t = input0(shuffle);
  Tensor* u = output0(shuffle);
  if (t == nullptr || u == nullptr || t->consumers.size() != 1 || u->consumers.size() != 1) return false;
  auto* concat = dynamic_cast<core::Concat*>(t->producer);
  Layer* split = u->consumers[0];
  if (concat == nullptr || concat->type != "Concat" || concat->skipped || concat->inputs.size() != 2 ||
      output0(concat) != t) {
    return false;
  }
  if (split == nullptr || split->type != "Split" || split->skipped || split->outputs.size() != 2 ||
      split->inputs.size() != 1 || input0(split) != u) {
    return false;
  }
  // A join along the channels only.
  if (concat->axis != 3) return false;
  Tensor* a = concat->inputs[0];
  Tensor* b = concat->inputs[1];
  Tensor* out0 = split->outputs[0];
  Tensor* out1 = split->outputs[1];
  if (a == nullptr || b == nullptr || out0 == nullptr || out1 == nullptr) return false;
  // The new layer reads two inputs of one shape and writes each half of the shuffled join with that
  // shape: the split must cut the join into two equal halves.
  if (!sameDims(a, b) || !sameDims(out0, a) || !sameDims(out1, a)) return false;
  if (!sameDims(u, t) || t->dims[3] != 2 * a->dims[3]) return false;
  int32_t group = 0;
  if (gShuffleGroupReader == nullptr || !gShuffleGroupReader(shuffle, &group)) return false;
  if (group < 1 || t->dims[3] % group != 0) return false;
  // t and u are written by no layer afterwards.
  const std::vector<std::string>* graphOutputs = &net->outputNames;
  if (contains(graphOutputs, t) || contains(graphOutputs, u)) return false;
  // The new layer reads a and b where the Shuffle stood, not where the Concat did: nothing in between
  // may write them.
  const int from = std::max(concat->index + 1, 0);
  for (int i = from; i < position && i < static_cast<int>(net->layers.size()); ++i) {
    const Layer* between = net->layers[i];
    if (between == nullptr) continue;
    for (const Tensor* o : between->outputs) {
      if (o == a || o == b) return false;
    }
  }

  // The node lives only for this call; the layer keeps copies of the names.
  const std::string name = shuffle->name + "_ShuffleSplit2";
  const std::string ioNames[4] = {a->name, b->name, out0->name, out1->name};
  NodeDef node{};
  node.name = name.c_str();
  node.type = "ShuffleSplit2";
  node.params[0] = group;
  for (int k = 0; k < 4; ++k) node.io[k] = ioNames[k].c_str();
  Layer* layer = createLayer(env->backendKind(), &node, &net->tensors, &net->constants);
  if (layer == nullptr) return false;
  (*added)[position] = layer;

  for (Tensor* in : {a, b}) {
    for (Layer*& c : in->consumers) {
      if (c == concat) c = layer;
    }
  }
  out0->producer = layer;
  out1->producer = layer;
  concat->skipped = true;
  split->skipped = true;
  shuffle->rewritten = true;
  shuffle->skipped = true;
  return true;
}

bool rewriteInPlace(Layer* layer, const std::vector<std::string>& graphOutputs) {
  if (layer == nullptr) return false;
  for (const Tensor* o : layer->outputs) {
    if (contains(&graphOutputs, o)) return false;
  }
  Tensor* o = output0(layer);
  if (o == nullptr) return false;
  Tensor* chosen = nullptr;
  for (Tensor* t : layer->inputs) {
    if (t == nullptr || t == o || t->producer == nullptr) continue;
    // A Reshape view is written by its Reshape on every run (it borrows the input's buffer then); the
    // layer cannot become its producer. Views of a constant would even have it write model data.
    if (isReshape(t->producer)) continue;
    if (t->dims[1] != o->dims[1] || t->dims[2] != o->dims[2] || t->dims[3] != o->dims[3]) continue;
    if (!mayOverwrite(t, layer->index, {}, &graphOutputs)) continue;
    chosen = t;
    break;
  }
  if (chosen == nullptr) return false;
  const std::vector<Layer*> readers = o->consumers;
  for (Layer* c : readers) {
    if (c != nullptr) c->replaceInput(o, chosen);
  }
  layer->replaceOutput(o, chosen);
  chosen->producer = layer;
  for (Layer* c : readers) {
    if (c != nullptr) chosen->addConsumer(c);
  }
  layer->rewritten = true;
  return true;
}

bool optimizeGraph(core::RunEnv* env, Net* net) {
  if (net == nullptr) return true;
  std::vector<Layer*>& layers = net->layers;
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i] == nullptr) continue;
    layers[i]->reshape();
    layers[i]->index = static_cast<int32_t>(i);
  }
  const std::vector<std::string> graphOutputs = net->outputNames;
  std::map<int, Layer*> added;

  for (size_t i = 0; i < layers.size(); ++i) {
    Layer* layer = layers[i];
    if (layer == nullptr || layer->rewritten || layer->skipped) continue;
    Tensor* x = input0(layer);
    if (x == nullptr || output0(layer) == nullptr) continue;
    const size_t readers = x->consumers.size();
    if (dynamic_cast<core::Activation*>(layer) != nullptr && readers == 1) {
      fuseIntoProducer(env, layer, &graphOutputs);
    } else if (readers == 2 && (layer->type == "Sigmoid" || layer->type == "HardSigmoid")) {
      fuseSwish(env, layer, &graphOutputs);
    } else if (layer->type == "Shuffle") {
      fuseShuffleSplit2(env, net, layer, &added, static_cast<int>(i));
    } else if (layer->type == "Add" || layer->type == "Mul") {
      rewriteInPlace(layer, graphOutputs);
    } else if (readers == 1 && layer->type == "Dequantize") {
      fuseDequantize(layer, &graphOutputs);
    }
  }

  // Each new layer goes directly before the Shuffle it replaces; their index stays 0.
  int inserted = 0;
  for (const auto& entry : added) {
    layers.insert(layers.begin() + entry.first + inserted, entry.second);
    ++inserted;
  }
  return true;
}

}  // namespace face_roi
