/*
 * Checks the Layer base class without a real operator, mostly through FakeLayer. Construction
 * turns a node's name lists into tensor pointers and links, and later steps work on those
 * pointers: replacing links, attaching post-ops, inferring shapes and estimating memory. Tensors
 * live in the maps and layers only point into them, so the tests declare the maps first and may
 * set dimensions after the layer exists.
 */
#include "runtime/layer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "runtime/run_env.h"
#include "tests/runtime/support/fake_layer.h"

namespace face_roi {
namespace {

using testing_support::EventLog;
using testing_support::FakeLayer;
using testing_support::NodeBuilder;

// Reads the name stored in each tensor, so it also shows that init wrote the map key into the
// tensor.
std::vector<std::string> namesOf(const std::vector<Tensor*>& list) {
  std::vector<std::string> names;
  for (const Tensor* t : list) names.push_back(t->name);
  return names;
}

struct InitCase {
  std::vector<std::string> io;
  // A count of -1 is derived from the other one. With three names and one output, 3 - 1 = 2 names
  // become inputs; with the single name "a", 1 - 1 = 0 do. With two names and five inputs
  // requested, the count is cut to 2 and no output is left.
  int numInputs;
  int numOutputs;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

TEST(LayerInit, SplitsIoNamesIntoInputsAndOutputs) {
  const std::vector<InitCase> cases = {
      {{"a", "b", "c"}, -1, 1, {"a", "b"}, {"c"}},
      {{"a", "b", "c"}, 2, -1, {"a", "b"}, {"c"}},
      {{"a", "b", "c"}, 1, -1, {"a"}, {"b", "c"}},
      {{"a"}, -1, 1, {}, {"a"}},
      // More inputs asked for than the node names: every name becomes an input, none is read past.
      {{"a", "b"}, 5, -1, {"a", "b"}, {}},
  };
  for (const InitCase& c : cases) {
    NodeBuilder node("L", "Fake");
    node.io(c.io);
    TensorMap tensors, constants;
    EventLog log;
    FakeLayer layer(node.def(), &tensors, &constants, &log, c.numInputs, c.numOutputs);
    EXPECT_EQ(namesOf(layer.inputs), c.inputs) << c.numInputs << "/" << c.io.size();
    EXPECT_EQ(namesOf(layer.outputs), c.outputs) << c.numInputs << "/" << c.io.size();
    EXPECT_EQ(layer.type, "Fake");
    EXPECT_EQ(layer.name, "L");
  }
}

TEST(LayerInit, IoListEndsAtFirstEmptyName) {
  NodeBuilder node("L", "Fake");
  node.io({"a", "b", "", "c", "d"});
  TensorMap tensors, constants;
  EventLog log;
  FakeLayer layer(node.def(), &tensors, &constants, &log);
  EXPECT_EQ(namesOf(layer.inputs), std::vector<std::string>{"a"});
  EXPECT_EQ(namesOf(layer.outputs), std::vector<std::string>{"b"});
  // Uses count because operator[] would insert the entry. Names after the gap must not create
  // tensors either.
  EXPECT_EQ(tensors.count("c"), 0u);
}

TEST(LayerInit, LinksProducerAndConsumersAndPrefersConstants) {
  TensorMap tensors, constants;
  testing_support::addConstant(&constants, "k", 1, 1, 1, 4);
  tensors["k"];  // the same name in both maps: the constant wins
  NodeBuilder node("L", "Fake");
  node.io({"x", "k", "y"});
  EventLog log;
  FakeLayer layer(node.def(), &tensors, &constants, &log);
  ASSERT_EQ(layer.inputs.size(), 2u);
  // Addresses are compared, not names. Layers keep these pointers while later names are still
  // being inserted, so the map must not move its elements.
  EXPECT_EQ(layer.inputs[0], &tensors["x"]);
  EXPECT_EQ(layer.inputs[1], &constants["k"]);
  EXPECT_EQ(constants["k"].consumers, std::vector<Layer*>{&layer});
  // The tensor of the same name gets no consumer: only the entry that was chosen is linked.
  EXPECT_TRUE(tensors["k"].consumers.empty());
  EXPECT_EQ(tensors["x"].consumers, std::vector<Layer*>{&layer});
  EXPECT_EQ(tensors["y"].producer, &layer);
  EXPECT_EQ(tensors["y"].name, "y");
}

TEST(LayerInit, WithoutLinkLeavesTensorsUnlinked) {
  struct Unlinked : Layer {
    // The final false switches linking off.
    Unlinked(const NodeDef* node, TensorMap* t, TensorMap* c) { init(node, t, c, -1, 1, false); }
    int forward(core::RunEnv*) override { return 1; }
  };
  TensorMap tensors, constants;
  NodeBuilder node("L", "Fake");
  node.io({"x", "y"});
  Unlinked layer(node.def(), &tensors, &constants);
  EXPECT_TRUE(tensors["x"].consumers.empty());
  EXPECT_EQ(tensors["y"].producer, nullptr);
}

TEST(LayerInit, WeightListStopsAtFirstEmptyOrMissingName) {
  TensorMap tensors, constants;
  testing_support::addConstant(&constants, "w", 1, 1, 1, 1);
  // "x" exists on purpose: if the lists skipped a bad name instead of stopping there, both layers
  // would hold {w, x}.
  testing_support::addConstant(&constants, "x", 1, 1, 1, 1);
  NodeBuilder gap("L", "Fake");
  gap.io({"in", "out"}).weights({"w", "", "x"});
  NodeBuilder missing("M", "Fake");
  missing.io({"in", "out"}).weights({"w", "y", "x"});
  EventLog log;
  FakeLayer a(gap.def(), &tensors, &constants, &log);
  FakeLayer b(missing.def(), &tensors, &constants, &log);
  EXPECT_EQ(namesOf(a.weights), std::vector<std::string>{"w"});
  EXPECT_EQ(namesOf(b.weights), std::vector<std::string>{"w"});
  // countWeights has to follow the same stopping rule as init, so that the count and the weight
  // list agree.
  EXPECT_EQ(countWeights(missing.def(), constants), 1);
  EXPECT_EQ(constants.count("y"), 0u);
}

TEST(LayerLinks, ReplaceTouchesOnlyTheFirstOccurrence) {
  TensorMap tensors, constants;
  NodeBuilder node("L", "Fake");
  node.io({"a", "a", "b"});
  EventLog log;
  FakeLayer layer(node.def(), &tensors, &constants, &log);
  Tensor* a = &tensors["a"];
  Tensor* z = &tensors["z"];
  EXPECT_TRUE(layer.replaceInput(a, z));
  // The input list was {a, a}. A caller that wants every use of a tensor replaced has to call
  // again until the result is false.
  EXPECT_EQ(layer.inputs, (std::vector<Tensor*>{z, a}));
  EXPECT_FALSE(layer.replaceInput(&tensors["q"], z));
  EXPECT_TRUE(layer.replaceOutput(&tensors["b"], z));
  EXPECT_EQ(layer.outputs, std::vector<Tensor*>{z});
  // "b" was already replaced above, so it is no longer found and the list stays as it is.
  EXPECT_FALSE(layer.replaceOutput(&tensors["b"], z));
  // Links are the caller's business.
  EXPECT_EQ(tensors["b"].producer, &layer);
}

TEST(LayerLinks, AddPostOpKeepsOneEntryPerLayer) {
  TensorMap tensors, constants;
  EventLog log;
  NodeBuilder p("P", "Fake"), a("A", "Relu"), b("B", "Relu");
  p.io({"x", "y"});
  a.io({"y", "y"});
  b.io({"y", "y"});
  FakeLayer producer(p.def(), &tensors, &constants, &log);
  FakeLayer act1(a.def(), &tensors, &constants, &log);
  FakeLayer act2(b.def(), &tensors, &constants, &log);
  producer.addPostOp(&act1);
  // Adding the same layer again changes nothing. The list keeps the order of first addition, which
  // decides which activation can be fused.
  producer.addPostOp(&act1);
  producer.addPostOp(&act2);
  EXPECT_EQ(producer.postOps, (std::vector<Layer*>{&act1, &act2}));
}

TEST(LayerShape, DefaultReshapeCopiesInputShapeAndFormat) {
  TensorMap tensors, constants;
  EventLog log;
  NodeBuilder node("L", "Fake");
  node.io({"x", "y"});
  FakeLayer layer(node.def(), &tensors, &constants, &log);
  tensors["x"].setDims(1, 4, 5, 6);
  tensors["x"].format = 1;
  ASSERT_TRUE(layer.reshape());
  const Tensor& y = tensors["y"];
  EXPECT_EQ(std::vector<int32_t>(y.dims, y.dims + 4), (std::vector<int32_t>{1, 4, 5, 6}));
  // 1 * 4 * 5 * 6 = 120, so the element count is updated together with the dimensions.
  EXPECT_EQ(y.size, 120);
  EXPECT_EQ(y.format, 1);
}

TEST(LayerShape, DefaultReshapeRefusesMissingTensors) {
  TensorMap tensors, constants;
  EventLog log;
  NodeBuilder node("L", "Fake");
  // With one name and one output, 1 - 1 = 0 inputs remain, so reshape has to refuse before it
  // reads input 0.
  node.io({"y"});  // an output only
  FakeLayer layer(node.def(), &tensors, &constants, &log);
  EXPECT_FALSE(layer.reshape());
}

TEST(LayerShape, AssignShapeRefusesWrappingCounts) {
  Tensor t;
  t.setDims(1, 2, 3, 4);
  // Cut to 32 bits, this product would be 0 and look like a valid count.
  EXPECT_FALSE(assignShape(&t, 1, 65536, 65536, 1, 0));  // 2^32 elements: does not fit the size
  EXPECT_FALSE(assignShape(&t, 1, -1, 3, 4, 0));
  EXPECT_EQ(t.size, 24);  // untouched
  // INT_MAX itself is still accepted, so the limit is inclusive.
  EXPECT_TRUE(assignShape(&t, 1, 1, 1, INT_MAX, 0));
  EXPECT_EQ(t.size, INT_MAX);
}

TEST(LayerMemory, EstimateAccumulatesAndPrepareDoubles) {
  TensorMap tensors, constants;
  EventLog log;
  NodeBuilder node("L", "Fake");
  node.io({"x", "y", "z"});
  // One input and the rest outputs: y and z are counted, x is not.
  FakeLayer layer(node.def(), &tensors, &constants, &log, 1, -1);
  tensors["y"].setDims(1, 2, 3, 4);
  tensors["z"].setDims(1, 1, 1, 10);
  EXPECT_TRUE(layer.estimateMemory(false));
  EXPECT_EQ(layer.memoryBytes, (24u + 10u) * 4);
  EXPECT_TRUE(layer.estimateMemory(true));
  // The fp32 estimate gave 34 * 4 = 136 bytes. The fp16 one adds 34 * 2 = 68 on top, making 204,
  // which is 34 * 6.
  EXPECT_EQ(layer.memoryBytes, (24u + 10u) * 6);

  layer.memoryBytes = 0;
  tensors["x"].setDims(1, 3, 3, 3);
  arm::RunEnv env;
  env.fp16 = true;
  // prepare reshapes output 0 from input 0 (27 elements, z keeps its 10) and estimates in fp16.
  EXPECT_TRUE(layer.prepare(&env));
  // A second prepare adds its estimate again: 37 * 2 = 74 bytes become 148. Net guards against
  // this by preparing its layers only once.
  EXPECT_TRUE(layer.prepare(&env));
  EXPECT_EQ(layer.memoryBytes, 2u * (27u + 10u) * 2);
}

TEST(LayerMemory, EstimateIsComputedIn64Bits) {
  TensorMap tensors, constants;
  EventLog log;
  NodeBuilder node("L", "Fake");
  node.io({"x", "y"});
  FakeLayer layer(node.def(), &tensors, &constants, &log);
  // 2^30 elements: 4 GiB in fp32, past any 32-bit product.
  Tensor& y = tensors["y"];
  // Only the dimensions are written, so the estimate has to multiply them itself. At 4 bytes each,
  // 2^30 elements make 2^32 bytes, which would wrap to 0 in 32 bits.
  y.dims[0] = 1;
  y.dims[1] = 1024;
  y.dims[2] = 1024;
  y.dims[3] = 1024;
  layer.estimateMemory(false);
  EXPECT_EQ(layer.memoryBytes, uint64_t{1} << 32);
}

TEST(LayerMemory, PrepareIgnoresAFailingReshape) {
  TensorMap tensors, constants;
  EventLog log;
  NodeBuilder node("L", "Fake");
  node.io({"y"});
  FakeLayer layer(node.def(), &tensors, &constants, &log);
  arm::RunEnv env;
  EXPECT_FALSE(layer.reshape());
  // The refused shape does not show in this result, so a true return is no proof that the shapes
  // are valid. A Net whose shape inference fails still ends up unready.
  EXPECT_TRUE(layer.prepare(&env));
}

}  // namespace
}  // namespace face_roi
