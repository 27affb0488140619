// Graph rewriting on small hand-made graphs of the engine's own layers (made through the registry,
// as the loader makes them). Besides the links and flags each rule sets, every graph is run twice,
// rewritten and as loaded, and the graph output must come out the same: a rewrite that declines
// where it must keeps the results, one that fires where it must not changes them.
#include "runtime/graph_rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "layers/layer_factories.h"
#include "runtime/core_layers.h"
#include "runtime/layer_registry.h"
#include "runtime/net.h"
#include "tests/runtime/support/fake_layer.h"

namespace face_roi {
namespace {

using testing_support::EventLog;
using testing_support::FakeLayer;
using testing_support::NodeBuilder;


// One small network under construction. Layer names are "<type>_<list position>".
struct Graph {
  Graph() : net(new Net(new arm::RunEnv())) { net->outputNames.push_back("out"); }

  Layer* add(const std::string& type, const std::vector<std::string>& io, std::vector<int32_t> params = {}) {
    NodeBuilder node(type + "_" + std::to_string(net->layers.size()), type);
    node.io(io);
    for (size_t i = 0; i < params.size(); ++i) node.param(static_cast<int>(i), params[i]);
    Layer* layer = createLayer(arm::RunEnv::kBackendKind, node.def(), &net->tensors, &net->constants);
    EXPECT_NE(layer, nullptr) << type;
    net->addLayer(layer);
    return layer;
  }
  // A producer of the fake kind (a stand-in for a convolution): output := fill everywhere.
  FakeLayer* fake(const std::vector<std::string>& io, float fill) {
    NodeBuilder node("Fake_" + std::to_string(net->layers.size()), "Fake");
    node.io(io);
    auto* layer = new FakeLayer(node.def(), &net->tensors, &net->constants, &log);
    layer->fill = fill;
    net->addLayer(layer);
    return layer;
  }
  Layer* sigmoid(const std::string& in, const std::string& out) { return add("Sigmoid", {in, out}, {5}); }
  Layer* slice(const std::string& in, const std::string& out, int32_t from, int32_t to) {
    return add("Slice", {in, out}, {from, to, 3, 1});
  }
  // The graph input, 1 x h x w x c, filled with distinct values of both signs.
  void input(const std::string& name, int32_t h, int32_t w, int32_t c) {
    net->inputNames.push_back(name);
    Tensor& t = net->tensors[name];
    t.name = name;
    t.setDims(1, h, w, c);
    t.format = kFormatChannelsLast;
    auto* data = static_cast<float*>(t.allocateBuffer(kDataFp32, static_cast<uint64_t>(t.size)));
    for (int32_t i = 0; i < t.size; ++i) data[i] = static_cast<float>((i * 37) % 23 - 11) * 0.25f;
  }
  Tensor* constant(const std::string& name, int32_t c, float value) {
    return testing_support::addConstant(&net->constants, name, 1, 1, 1, c, value);
  }
  Tensor& t(const std::string& name) { return net->tensors[name]; }
  Layer* layer(const std::string& name) { return net->findLayer(name, nullptr); }
  // Runs the pass and notes which layers it marked rewritten (preparation clears the marks).
  bool optimize() {
    const bool ok = net->env->optimize(net.get());
    for (const Layer* layer : net->layers) {
      if (layer->rewritten) rewrittenByPass.push_back(layer->name);
    }
    return ok;
  }
  bool wasRewritten(const std::string& name) const {
    return std::find(rewrittenByPass.begin(), rewrittenByPass.end(), name) != rewrittenByPass.end();
  }

  // Prepares, runs twice (a rewrite that writes into a tensor a later run still needs shows in the
  // second run) and returns the graph output.
  std::vector<float> run() {
    EXPECT_TRUE(net->prepare());
    EXPECT_TRUE(net->run(nullptr));
    EXPECT_TRUE(net->run(nullptr));
    const Tensor& out = t("out");
    const auto* data = static_cast<const float*>(out.buffers[kDataFp32]);
    if (data == nullptr || out.size <= 0) return {};
    return std::vector<float>(data, data + out.size);
  }

  EventLog log;
  std::unique_ptr<Net> net;
  std::vector<std::string> rewrittenByPass;
};

// Builds the graph twice, into rewritten (which the pass then rewrites) and into a copy left as
// loaded, runs both and compares their outputs: exactly, or within a relative tolerance where the
// rewrite changes the formula (the swish computes x / (1 + exp(-x)) with its own exponential, not x
// times a stored sigmoid).
template <class Build>
void expectSameResults(Build build, Graph* rewritten, float relTolerance = 0.0f) {
  Graph plain;
  build(plain);
  build(*rewritten);
  ASSERT_TRUE(rewritten->optimize());
  const std::vector<float> want = plain.run();
  const std::vector<float> got = rewritten->run();
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    if (relTolerance == 0.0f) {
      EXPECT_EQ(got[i], want[i]) << "element " << i;
    } else {
      EXPECT_NEAR(got[i], want[i], relTolerance * std::fabs(want[i])) << "element " << i;
    }
  }
}

bool consumes(const Tensor& t, const Layer* layer) {
  return std::find(t.consumers.begin(), t.consumers.end(), layer) != t.consumers.end();
}

// Linking the built-in registrations keeps them in this statically linked program: they ran at load.
TEST(GraphRewrite, BuiltinRegistrationsArePresent) {
  EXPECT_EQ(layerRegistry().maps[arm::RunEnv::kBackendKind].count("ShuffleSplit2"), 1u);
}

// ---------------------------------------------------------------------------------------------------
// Activation attached to its producer

TEST(GraphRewrite, ActivationThatIsTheOnlyReaderJoinsItsProducer) {
  Graph g;
  expectSameResults(
      [](Graph& b) {
        b.input("in", 2, 2, 8);
        b.slice("in", "s", 1, 6);
        b.sigmoid("s", "out");
      },
      &g);
  Layer* slice = g.layer("Slice_0");
  Layer* sig = g.layer("Sigmoid_1");
  ASSERT_EQ(slice->postOps.size(), 1u);
  EXPECT_EQ(slice->postOps[0], sig);
  EXPECT_EQ(slice->outputs[0], &g.t("out"));
  EXPECT_EQ(sig->inputs[0], &g.t("out"));
  EXPECT_EQ(sig->outputs[0], &g.t("out"));
  EXPECT_EQ(g.t("out").producer, slice);
  // No kernel of the Slice applies a sigmoid: it runs itself, in place, every run.
  EXPECT_FALSE(sig->skipped);
  EXPECT_FALSE(sig->computedByProducer);
}

// A convolution followed by a ReLU, its only reader: the kernel applies the ReLU in its stores and
// marks it (skipped or computed by its producer, as the kernel's family has it), so the ReLU never
// runs, and the results are those of the two layers apart.
TEST(GraphRewrite, ReluAfterAConvolutionIsAppliedByItsKernel) {
  struct Case {
    int32_t kernel;
  };
  for (Case c : {Case{1}, Case{3}}) {
    SCOPED_TRACE(c.kernel);
    const auto build = [c](Graph& b) {
      b.input("in", 4, 4, 4);
      Tensor* w = testing_support::addConstant(&b.net->constants, "w", 8, c.kernel, c.kernel, 4, 0.0f);
      auto* data = static_cast<float*>(w->buffers[kDataFp32]);
      for (int32_t i = 0; i < w->size; ++i) data[i] = static_cast<float>((i * 7) % 5 - 2) * 0.125f;
      b.constant("bias", 8, -0.25f);
      const int32_t pad = c.kernel / 2;
      NodeBuilder node("Conv_0", "Conv");
      node.io({"in", "c"}).weights({"w", "bias"});
      for (int32_t i : {0, 1}) node.param(i, c.kernel);
      for (int32_t i : {2, 3, 4, 5}) node.param(i, pad);
      for (int32_t i : {6, 7, 8, 9}) node.param(i, 1);
      b.net->addLayer(createLayer(arm::RunEnv::kBackendKind, node.def(), &b.net->tensors, &b.net->constants));
      b.add("Relu", {"c", "out"}, {1});
    };
    Graph g;
    expectSameResults(build, &g);
    Layer* conv = g.layer("Conv_0");
    Layer* relu = g.layer("Relu_1");
    ASSERT_EQ(conv->postOps, std::vector<Layer*>{relu});
    EXPECT_EQ(conv->outputs[0], &g.t("out"));
    EXPECT_TRUE(relu->skipped || relu->computedByProducer);
  }
}

TEST(GraphRewrite, ActivationDeclinesWhereTheProducersOutputMustStay) {
  struct Case {
    const char* what;
    void (*build)(Graph&);
  };
  const Case cases[] = {
      // The producer's output is itself a graph output: it would be written by no layer.
      {"input of the activation is a graph output",
       [](Graph& b) {
         b.net->outputNames.push_back("s");
         b.input("in", 2, 2, 8);
         b.slice("in", "s", 0, 4);
         b.sigmoid("s", "out");
       }},
      // The activation reads the graph input: there is no producer.
      {"no producer", [](Graph& b) {
         b.input("in", 2, 2, 8);
         b.sigmoid("in", "out");
       }},
      // The producer already has an activation attached in place on s: moving the producer's
      // output to out would leave that one working on a tensor nobody writes.
      {"producer has an in-place activation on the same tensor",
       [](Graph& b) {
         b.input("in", 2, 2, 8);
         b.slice("in", "s", 0, 4);
         b.sigmoid("s", "s");
         b.sigmoid("s", "out");
       }},
      // Through a Reshape view of a constant the activation would write the model's data.
      {"producer is a view of a constant",
       [](Graph& b) {
         b.input("in", 1, 1, 8);
         b.constant("k", 8, -0.5f);
         b.add("Reshape", {"k", "v"}, {1, 1, 1, -1});
         b.sigmoid("v", "s");
         b.add("Add", {"s", "in", "out"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph g;
    expectSameResults(c.build, &g);
    // The activation under test is the last one.
    Layer* act = nullptr;
    for (Layer* layer : g.net->layers) {
      if (layer->type == "Sigmoid") act = layer;
    }
    ASSERT_NE(act, nullptr);
    EXPECT_FALSE(g.wasRewritten(act->name));
    EXPECT_NE(act->inputs[0], act->outputs[0]);
  }
}

TEST(GraphRewrite, ViewOfAConstantStaysUntouchedAcrossRuns) {
  Graph g;
  g.input("in", 1, 1, 8);
  Tensor* k = g.constant("k", 8, -0.5f);
  g.add("Reshape", {"k", "v"}, {1, 1, 1, -1});
  g.sigmoid("v", "s");
  g.add("Add", {"s", "in", "out"});
  ASSERT_TRUE(g.optimize());
  g.run();
  const auto* data = static_cast<const float*>(k->buffers[kDataFp32]);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], -0.5f);
}

// ---------------------------------------------------------------------------------------------------
// Swish

TEST(GraphRewrite, SigmoidTimesItsInputBecomesAnInPlaceSwish) {
  Graph g;
  expectSameResults(
      [](Graph& b) {
        b.input("in", 2, 3, 4);
        b.slice("in", "x", 0, 4);          // 0
        b.sigmoid("x", "s");               // 1
        b.add("Mul", {"x", "s", "r"});     // 2
        b.slice("r", "r1", 0, 2);          // 3
        b.slice("r", "r2", 2, 4);          // 4
        b.add("Concat", {"r1", "r2", "out"}, {0});
      },
      &g, 1e-5f);
  Layer* sig = g.layer("Sigmoid_1");
  Layer* mul = g.layer("Mul_2");
  EXPECT_EQ(sig->type, "Swish");
  EXPECT_EQ(dynamic_cast<core::Activation*>(sig)->kind, ActivationKind::Swish);
  EXPECT_EQ(sig->inputs[0], &g.t("x"));
  EXPECT_EQ(sig->outputs[0], &g.t("x"));
  EXPECT_TRUE(mul->skipped);
  for (const char* reader : {"Slice_3", "Slice_4"}) {
    EXPECT_EQ(g.layer(reader)->inputs[0], &g.t("x")) << reader;
    EXPECT_TRUE(consumes(g.t("x"), g.layer(reader))) << reader;
  }
}

// The same rule for a hard sigmoid (no registration makes one; the activation class takes any type
// name): it becomes a hard swish. A "Sigmoid" node whose kind is not the sigmoid is left alone.
TEST(GraphRewrite, HardSigmoidTimesItsInputBecomesAHardSwishAndOtherKindsStay) {
  struct Case {
    const char* type;
    int32_t kind;
    const char* fusedType;  // null: not fused
    int32_t fusedKind;
  };
  for (Case c : {Case{"HardSigmoid", ActivationKind::HardSigmoid, "HardSwish", ActivationKind::HardSwish},
                 Case{"Sigmoid", ActivationKind::ReLU, nullptr, 0}}) {
    SCOPED_TRACE(c.type);
    Graph g;
    g.input("in", 1, 2, 4);
    g.slice("in", "x", 0, 4);
    NodeBuilder node("Act_1", c.type);
    node.io({"x", "s"}).param(0, c.kind);
    g.net->addLayer(createArmActivation(node.def(), &g.net->tensors, &g.net->constants));
    g.add("Mul", {"x", "s", "r"});
    g.slice("r", "out", 0, 4);
    ASSERT_TRUE(g.optimize());
    auto* act = dynamic_cast<core::Activation*>(g.layer("Act_1"));
    if (c.fusedType != nullptr) {
      EXPECT_EQ(act->type, c.fusedType);
      EXPECT_EQ(act->kind, c.fusedKind);
      EXPECT_EQ(act->outputs[0], &g.t("x"));
      EXPECT_TRUE(g.layer("Mul_2")->skipped);
    } else {
      EXPECT_EQ(act->type, c.type);
      EXPECT_EQ(act->kind, c.kind);
      EXPECT_FALSE(g.layer("Mul_2")->skipped);
    }
  }
}

TEST(GraphRewrite, SwishDeclines) {
  struct Case {
    const char* what;
    void (*build)(Graph&);
  };
  const Case cases[] = {
      {"x has a third reader",
       [](Graph& b) {
         b.input("in", 1, 2, 4);
         b.slice("in", "x", 0, 4);
         b.sigmoid("x", "s");
         b.add("Mul", {"x", "s", "r"});
         b.add("Add", {"r", "x", "out"});
       }},
      // The Mul is the sigmoid output's first reader but not its only one: the second reader
      // would find s written by nobody.
      {"sigmoid output read twice",
       [](Graph& b) {
         b.input("in", 1, 2, 4);
         b.slice("in", "x", 0, 4);
         b.sigmoid("x", "s");
         b.add("Mul", {"x", "s", "r"});
         b.add("Add", {"r", "s", "out"});
       }},
      {"the product is the graph output",
       [](Graph& b) {
         b.input("in", 1, 2, 4);
         b.slice("in", "x", 0, 4);
         b.sigmoid("x", "s");
         b.add("Mul", {"x", "s", "out"});
       }},
      {"the sigmoid output is a graph output",
       [](Graph& b) {
         b.net->outputNames.push_back("s");
         b.input("in", 1, 2, 4);
         b.slice("in", "x", 0, 4);
         b.sigmoid("x", "s");
         b.add("Mul", {"x", "s", "r"});
         b.slice("r", "out", 0, 4);
       }},
      // x is a view of a constant: the swish would be written into the model's data.
      {"x is a Reshape view of a constant",
       [](Graph& b) {
         b.input("in", 1, 1, 4);
         b.constant("k", 4, 0.75f);
         b.add("Reshape", {"k", "x"}, {1, 1, 1, -1});
         b.sigmoid("x", "s");
         b.add("Mul", {"x", "s", "r"});
         b.add("Add", {"r", "in", "out"});
       }},
      // x is a view of a layer's output that a later layer reads through the original tensor.
      {"x is a view of a tensor read later",
       [](Graph& b) {
         b.input("in", 1, 1, 4);
         b.slice("in", "a", 0, 4);
         b.add("Reshape", {"a", "x"}, {1, 1, 1, -1});
         b.sigmoid("x", "s");
         b.add("Mul", {"x", "s", "r"});
         b.add("Add", {"r", "a", "out"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph g;
    expectSameResults(c.build, &g);
    for (Layer* layer : g.net->layers) {
      EXPECT_NE(layer->type, "Swish");
      if (layer->type == "Mul") {
        EXPECT_FALSE(layer->skipped);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Concat -> Shuffle -> Split

void shuffleChain(Graph& b, int32_t group) {
  b.input("in", 2, 2, 8);
  b.slice("in", "a", 0, 4);                  // 0
  b.slice("in", "c", 4, 8);                  // 1
  b.add("Concat", {"a", "c", "t"}, {0});     // 2
  b.add("Shuffle", {"t", "u"}, {group});     // 3
  b.add("Split", {"u", "h0", "h1"});         // 4
  b.add("Sub", {"h0", "h1", "out"});         // 5
}

TEST(GraphRewrite, ConcatShuffleSplitBecomesOneLayerBeforeTheShuffle) {
  for (int32_t group : {2, 4}) {
    SCOPED_TRACE(group);
    Graph g;
    expectSameResults([group](Graph& b) { shuffleChain(b, group); }, &g);
    ASSERT_EQ(g.net->layers.size(), 7u);
    Layer* fused = g.net->layers[3];
    EXPECT_EQ(fused->type, "ShuffleSplit2");
    EXPECT_EQ(fused->name, "Shuffle_3_ShuffleSplit2");
    EXPECT_EQ(dynamic_cast<core::ShuffleSplit2*>(fused)->group, group);
    EXPECT_EQ(fused->inputs, (std::vector<Tensor*>{&g.t("a"), &g.t("c")}));
    EXPECT_EQ(fused->outputs, (std::vector<Tensor*>{&g.t("h0"), &g.t("h1")}));
    EXPECT_EQ(g.t("h0").producer, fused);
    EXPECT_EQ(g.t("h1").producer, fused);
    for (const char* name : {"Concat_2", "Shuffle_3", "Split_4"}) EXPECT_TRUE(g.layer(name)->skipped) << name;
    // The Concat's entries became the new layer's (it was linked by its constructor as well).
    EXPECT_EQ(std::count(g.t("a").consumers.begin(), g.t("a").consumers.end(), fused), 2);
    EXPECT_FALSE(consumes(g.t("a"), g.layer("Concat_2")));
  }
}

TEST(GraphRewrite, ShuffleSplitDeclines) {
  struct Case {
    const char* what;
    void (*build)(Graph&);
  };
  const Case cases[] = {
      {"shuffle output read elsewhere",
       [](Graph& b) {
         shuffleChain(b, 2);
         b.add("Add", {"out", "u", "out2"});
       }},
      // Concatenated along the width, the join is not a channel join.
      {"concat along the width",
       [](Graph& b) {
         b.input("in", 2, 2, 8);
         b.slice("in", "a", 0, 4);
         b.slice("in", "c", 4, 8);
         b.add("Concat", {"a", "c", "t"}, {2});
         b.add("Shuffle", {"t", "u"}, {2});
         b.add("Split", {"u", "h0", "h1"});
         b.add("Concat", {"h0", "h1", "out"}, {0});
       }},
      // Inputs of 2 and 6 channels: the halves of the join have 4 channels, neither input's shape.
      {"unequal inputs",
       [](Graph& b) {
         b.input("in", 2, 2, 8);
         b.slice("in", "a", 0, 2);
         b.slice("in", "c", 2, 8);
         b.add("Concat", {"a", "c", "t"}, {0});
         b.add("Shuffle", {"t", "u"}, {2});
         b.add("Split", {"u", "h0", "h1"});
         b.add("Sub", {"h0", "h1", "out"});
       }},
      // A group that does not divide the 8 joined channels: the shuffle's general formula handles
      // it, the fused layer does not.
      {"group 3 on 8 channels", [](Graph& b) { shuffleChain(b, 3); }},
      {"join is a graph output",
       [](Graph& b) {
         b.net->outputNames.push_back("t");
         shuffleChain(b, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph g;
    expectSameResults(c.build, &g);
    for (Layer* layer : g.net->layers) {
      EXPECT_NE(layer->type, "ShuffleSplit2");
      EXPECT_FALSE(layer->skipped) << layer->name;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Add and Mul in place

TEST(GraphRewrite, AddWritesIntoTheFirstInputWithoutLaterReaders) {
  Graph g;
  expectSameResults(
      [](Graph& b) {
        b.input("in", 2, 2, 4);
        b.slice("in", "a", 0, 4);        // 0
        b.slice("in", "c", 0, 4);        // 1
        b.add("Add", {"a", "c", "o"});   // 2: a is read again at 3, c is not
        b.add("Mul", {"o", "a", "out"}); // 3
      },
      &g);
  Layer* add = g.layer("Add_2");
  Layer* mul = g.layer("Mul_3");
  EXPECT_TRUE(g.wasRewritten("Add_2"));
  EXPECT_EQ(add->outputs[0], &g.t("c"));
  EXPECT_EQ(g.t("c").producer, add);
  EXPECT_EQ(mul->inputs[0], &g.t("c"));
  EXPECT_TRUE(consumes(g.t("c"), mul));
  // The Mul writes the graph output: not rewritten.
  EXPECT_FALSE(g.wasRewritten("Mul_3"));
  EXPECT_EQ(mul->outputs[0], &g.t("out"));
}

TEST(GraphRewrite, SquareWritesIntoItsInput) {
  Graph g;
  expectSameResults(
      [](Graph& b) {
        b.input("in", 2, 2, 4);
        b.slice("in", "x", 0, 4);
        b.add("Mul", {"x", "x", "sq"});
        b.slice("sq", "out", 0, 4);
      },
      &g);
  EXPECT_EQ(g.layer("Mul_1")->outputs[0], &g.t("x"));
  EXPECT_EQ(g.layer("Slice_2")->inputs[0], &g.t("x"));
}

TEST(GraphRewrite, InPlaceDeclinesIntoBuffersThatMustKeepTheirData) {
  struct Case {
    const char* what;
    void (*build)(Graph&);
  };
  const Case cases[] = {
      // A Reshape view of a constant has a producer (the Reshape), but its buffer is model data.
      {"view of a constant",
       [](Graph& b) {
         b.input("in", 1, 1, 8);
         b.constant("k", 8, 1.5f);
         b.add("Reshape", {"k", "v"}, {1, 1, 1, -1});
         b.add("Add", {"v", "in", "o"});
         b.slice("o", "out", 0, 8);
       }},
      // a is read after the Add through a Reshape view, which the Add's own readers list does not
      // show.
      {"input read later through a view",
       [](Graph& b) {
         b.input("in", 1, 1, 8);
         b.slice("in", "a", 0, 8);               // 0
         b.add("Reshape", {"a", "v"}, {1, 1, 1, -1});  // 1
         b.add("Mul", {"a", "in", "o"});         // 2
         b.add("Add", {"o", "v", "out"});        // 3
       }},
      // Writing into the graph input would change the caller's data.
      {"graph input",
       [](Graph& b) {
         b.input("in", 1, 1, 8);
         b.add("Add", {"in", "in", "o"});
         b.slice("o", "out", 0, 8);
       }},
      // The chosen input is a graph output: it would hold the product instead.
      {"input is a graph output",
       [](Graph& b) {
         b.net->outputNames.push_back("a");
         b.input("in", 1, 1, 8);
         b.slice("in", "a", 0, 8);
         b.add("Add", {"a", "in", "o"});
         b.slice("o", "out", 0, 8);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph g;
    expectSameResults(c.build, &g);
    for (Layer* layer : g.net->layers) {
      if (layer->type == "Add" || layer->type == "Mul") {
        EXPECT_FALSE(g.wasRewritten(layer->name)) << layer->name;
        EXPECT_EQ(std::count(layer->inputs.begin(), layer->inputs.end(), layer->outputs[0]), 0) << layer->name;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// The pass as a whole

TEST(GraphRewrite, PassNumbersTheLayersAndKeepsNewLayersAtIndexZero) {
  Graph g;
  shuffleChain(g, 2);
  ASSERT_TRUE(g.optimize());
  for (size_t i = 0; i < g.net->layers.size(); ++i) {
    const Layer* layer = g.net->layers[i];
    EXPECT_EQ(layer->index, layer->type == "ShuffleSplit2" ? 0 : static_cast<int32_t>(i < 3 ? i : i - 1))
        << layer->name;
  }
  // Shapes were inferred before the rules looked at them.
  EXPECT_EQ(g.t("u").dims[3], 8);
}

TEST(GraphRewrite, ShuffleSplitNeedsItsLayerFromTheRegistry) {
  Graph g;
  shuffleChain(g, 2);
  // Without a registration for the fused type the rewrite is abandoned with nothing changed.
  LayerFactory saved = layerRegistry().maps[arm::RunEnv::kBackendKind]["ShuffleSplit2"];
  layerRegistry().maps[arm::RunEnv::kBackendKind].erase("ShuffleSplit2");
  ::testing::internal::CaptureStdout();
  g.optimize();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  layerRegistry().maps[arm::RunEnv::kBackendKind]["ShuffleSplit2"] = saved;
  EXPECT_EQ(printed, "Implementation not exists: [2,ShuffleSplit2]\n");
  EXPECT_EQ(g.net->layers.size(), 6u);
  for (Layer* layer : g.net->layers) EXPECT_FALSE(layer->skipped) << layer->name;
  EXPECT_EQ(g.t("a").consumers, (std::vector<Layer*>{g.layer("Concat_2")}));
}

}  // namespace
}  // namespace face_roi
