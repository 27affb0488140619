/*
 * Checks how the core layers link themselves to tensors, infer output shapes and, for activation
 * and reshape, run. A test typically puts weights into a constants map, describes a node with
 * NodeBuilder, constructs the layer from the node and the two maps, gives the inputs their dims
 * and calls reshape(), whose result and output dims are compared. Dims are ordered n, h, w, c
 * throughout. Layers keep pointers into the maps, so the maps are declared first and outlive the
 * layers. Most refusal tests also check that a failed reshape() leaves the output tensor as it
 * was.
 */
#include "runtime/core_layers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/net.h"
#include "runtime/run_env.h"
#include "tests/runtime/support/fake_layer.h"

namespace face_roi {
namespace {

using testing_support::addConstant;
using testing_support::EventLog;
using testing_support::FakeActivation;
using testing_support::FakeConv;
using testing_support::FakeLayer;
using testing_support::NodeBuilder;
using testing_support::shapeTensor;
using testing_support::TestBinaryOp;
using testing_support::TestConcat;
using testing_support::TestPooling;
using testing_support::TestShuffleSplit2;

// Copies the four dims into a vector, so that one comparison covers the whole shape and a failure
// prints both shapes.
std::vector<int32_t> dimsOf(const Tensor& t) { return std::vector<int32_t>(t.dims, t.dims + 4); }

// ---------------------------------------------------------------------------------------------------
// Activation

TEST(CoreActivation, SeparateTensorsLinkAsConsumerAndProducer) {
  TensorMap tensors, constants;
  EventLog log;
  NodeBuilder node("Sigmoid_1", "Sigmoid");
  // Parameter 0 selects the kind: 5 gives Sigmoid here, and 3 gives PReLU in the float parameter
  // test below.
  node.io({"x", "y"}).param(0, 5);
  FakeActivation act(node.def(), &tensors, &constants, &log);
  EXPECT_EQ(act.kind, ActivationKind::Sigmoid);
  EXPECT_EQ(tensors["x"].consumers, std::vector<Layer*>{&act});
  EXPECT_EQ(tensors["y"].producer, &act);
  // The node names no weight, so there is no slope tensor to point at.
  EXPECT_EQ(act.slopes, nullptr);
}

// An activation that reads and writes the same tensor is fused: it goes into the postOps of the
// layer that writes the tensor. It must not replace that layer as producer or count as a consumer,
// or the tensor would seem to have another user.
TEST(CoreActivation, InPlaceJoinsItsProducerOnce) {
  TensorMap tensors, constants;
  EventLog log;
  NodeBuilder p("Conv", "Fake"), a("Relu", "Relu");
  p.io({"x", "y"});
  a.io({"y", "y"}).param(0, 1);
  // The producer has to be constructed before the activation, because the activation finds it
  // through the producer field of "y", which the producer's own construction sets.
  FakeLayer producer(p.def(), &tensors, &constants, &log);
  FakeActivation act(a.def(), &tensors, &constants, &log);
  EXPECT_EQ(producer.postOps, std::vector<Layer*>{&act});
  EXPECT_EQ(tensors["y"].producer, &producer);
  EXPECT_TRUE(tensors["y"].consumers.empty());
}

TEST(CoreActivation, InPlaceWithoutProducerRunsOnItsOwn) {
  // The graph input has no producer: the activation has nothing to attach to.
  TensorMap tensors, constants;
  EventLog log;
  NodeBuilder a("Relu", "Relu");
  a.io({"input", "input"}).param(0, 1);
  FakeActivation act(a.def(), &tensors, &constants, &log);
  Tensor& input = tensors["input"];
  // The activation is registered as a consumer but not as the producer, so the tensor still reads
  // as one that no layer writes.
  EXPECT_EQ(input.producer, nullptr);
  EXPECT_EQ(input.consumers, std::vector<Layer*>{&act});

  // And it runs, in place, when the network calls it.
  Net net(new arm::RunEnv);
  // A second activation is needed because the first is bound to the local maps, while the network
  // works on its own tensors and constants.
  NodeBuilder b("Relu", "Relu");
  b.io({"input", "input"}).param(0, 1);
  auto* inNet = new FakeActivation(b.def(), &net.tensors, &net.constants, &log);
  net.addLayer(inNet);
  // Not declared as a graph input either: being read in place with no writer is what keeps it out of
  // the shared memory.
  Tensor& in = net.tensors["input"];
  shapeTensor(&in, 1, 1, 1, 4);
  // The buffer is allocated and filled before prepare(), and its address is kept to show
  // afterwards that planning did not move the tensor elsewhere.
  auto* data = static_cast<float*>(in.ensureBuffer(kDataFp32));
  const float values[4] = {-1.0f, 2.0f, -3.0f, 4.0f};
  std::copy(values, values + 4, data);
  ASSERT_TRUE(net.prepare());
  ASSERT_TRUE(net.run(nullptr));
  // Both activations share this log and the name "Relu", but just the one added to the network is
  // run, hence one entry.
  EXPECT_EQ(log.count("forward:Relu"), 1);
  // The planner left the input its own buffer: the data written before the run is what was read.
  EXPECT_EQ(in.buffers[kDataFp32], data);
  // Reading through the old pointer shows that the result was written in place: -1 and -3 became
  // 0, while 2 and 4 passed unchanged.
  EXPECT_EQ(std::vector<float>(data, data + 4), (std::vector<float>{0.0f, 2.0f, 0.0f, 4.0f}));
}

TEST(CoreActivation, FloatParametersFillEveryArgument) {
  TensorMap tensors, constants;
  EventLog log;
  addConstant(&constants, "slopes", 1, 1, 1, 8);
  NodeBuilder node("Act", "Activation");
  // Float parameter 16 is stored in upper, slope, low and alpha alike, and 17 in high and beta.
  // The values 6 and 0.5 differ so that a field filled from the wrong parameter shows up.
  node.io({"x", "y"}).weights({"slopes"}).param(0, 3).paramFloat(16, 6.0f).paramFloat(17, 0.5f);
  FakeActivation act(node.def(), &tensors, &constants, &log);
  EXPECT_EQ(act.kind, ActivationKind::PReLU);
  EXPECT_EQ(act.upper, 6.0f);
  EXPECT_EQ(act.slope, 6.0f);
  EXPECT_EQ(act.low, 6.0f);
  EXPECT_EQ(act.alpha, 6.0f);
  EXPECT_EQ(act.high, 0.5f);
  EXPECT_EQ(act.beta, 0.5f);
  EXPECT_EQ(act.slopes, &constants["slopes"]);
}

// ---------------------------------------------------------------------------------------------------
// BinaryOp

TEST(CoreBinaryOp, TypeNameDecidesTheOperation) {
  struct Case {
    const char* type;
    int32_t param0;
    int32_t op;
  };
  // A specific type name wins over parameter 0: "Add" with 3 is still Add, and "Mul" with 0 is
  // still Mul. Parameter 0 counts just for the generic "BinaryOp", where 1 means Sub and 2 means
  // Mul.
  const Case cases[] = {{"Add", 3, Add}, {"Sub", 0, Sub}, {"Mul", 0, Mul},
                        {"Div", 0, Div}, {"BinaryOp", 1, Sub}, {"BinaryOp", 2, Mul}};
  for (const Case& c : cases) {
    TensorMap tensors, constants;
    NodeBuilder node("op", c.type);
    // Parameter 1 is the fused activation, which is read the same way for each of these type
    // names.
    node.io({"a", "b", "y"}).param(0, c.param0).param(1, 1);
    TestBinaryOp layer(node.def(), &tensors, &constants);
    EXPECT_EQ(layer.op, c.op) << c.type << " " << c.param0;
    EXPECT_EQ(layer.activation, 1);
  }
}

TEST(CoreBinaryOp, ConstantOperandBecomesInputOne) {
  TensorMap tensors, constants;
  addConstant(&constants, "k", 1, 1, 1, 1, 2.0f);
  NodeBuilder node("op", "Mul");
  // The node lists one input and one weight. The constant is appended after the real input, so
  // reshape() sees two operands and broadcasts the 1x1x1x1 constant over 1x4x4x8.
  node.io({"a", "y"}).weights({"k"});
  TestBinaryOp layer(node.def(), &tensors, &constants);
  // This has to be an ASSERT, since the next line indexes element 1.
  ASSERT_EQ(layer.inputs.size(), 2u);
  EXPECT_EQ(layer.inputs[1], &constants["k"]);
  shapeTensor(&tensors["a"], 1, 4, 4, 8);
  ASSERT_TRUE(layer.reshape());
  EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 4, 4, 8}));
}

TEST(CoreBinaryOp, ReshapeBroadcastsEachAxis) {
  struct Case {
    std::vector<int32_t> a, b, out;
  };
  // On each axis an extent of 1 stretches to the other operand's extent. In the second case both
  // operands stretch: a supplies h = 8 and b supplies w = 8. In the third the smaller operand
  // comes first, so the output can't simply copy a.
  const Case cases[] = {
      {{1, 8, 8, 16}, {1, 1, 1, 16}, {1, 8, 8, 16}},
      {{1, 8, 1, 4}, {1, 1, 8, 4}, {1, 8, 8, 4}},
      {{1, 1, 1, 1}, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    TensorMap tensors, constants;
    NodeBuilder node("op", "Add");
    node.io({"a", "b", "y"});
    TestBinaryOp layer(node.def(), &tensors, &constants);
    shapeTensor(&tensors["a"], c.a[0], c.a[1], c.a[2], c.a[3]);
    shapeTensor(&tensors["b"], c.b[0], c.b[1], c.b[2], c.b[3]);
    ASSERT_TRUE(layer.reshape());
    EXPECT_EQ(dimsOf(tensors["y"]), c.out);
  }
}

TEST(CoreBinaryOp, ReshapeRefusesASingleInput) {
  TensorMap tensors, constants;
  NodeBuilder node("op", "Add");
  // There is neither a second input nor a constant, so no second operand exists to broadcast with.
  node.io({"a", "y"});
  TestBinaryOp layer(node.def(), &tensors, &constants);
  EXPECT_FALSE(layer.reshape());
}

// ---------------------------------------------------------------------------------------------------
// Concat

TEST(CoreConcat, AxisParameterAndShapeRule) {
  // Parameter 0 is not used directly as the axis: 0, 1 and 3 all select channels (axis 3), and 2
  // selects width. Channels add up to 8 + 16 + 8 = 32. Along the width the sum is 5 + 5 + 5 = 15
  // and the channels stay 8.
  struct Case {
    int32_t param0;
    int32_t axis;
    std::vector<int32_t> out;
  };
  // Inputs 1x4x5x8, 1x4x5x16, 1x4x5x8.
  const Case cases[] = {
      {0, 3, {1, 4, 5, 32}},
      {1, 3, {1, 4, 5, 32}},
      {3, 3, {1, 4, 5, 32}},
      {2, 2, {1, 4, 15, 8}},
  };
  for (const Case& c : cases) {
    TensorMap tensors, constants;
    NodeBuilder node("cat", "Concat");
    node.io({"a", "b", "c", "y"}).param(0, c.param0);
    TestConcat layer(node.def(), &tensors, &constants);
    EXPECT_EQ(layer.axis, c.axis);
    shapeTensor(&tensors["a"], 1, 4, 5, 8);
    shapeTensor(&tensors["b"], 1, 4, 5, 16);
    shapeTensor(&tensors["c"], 1, 4, 5, 8);
    ASSERT_TRUE(layer.reshape()) << c.param0;
    EXPECT_EQ(dimsOf(tensors["y"]), c.out) << c.param0;
  }
}

TEST(CoreConcat, UnsupportedAxisReportsFailureAndLeavesTheOutput) {
  for (int32_t axis : {4, 5, 100}) {
    TensorMap tensors, constants;
    NodeBuilder node("cat", "Concat");
    node.io({"a", "b", "y"}).param(0, axis);
    TestConcat layer(node.def(), &tensors, &constants);
    shapeTensor(&tensors["a"], 1, 2, 2, 3);
    shapeTensor(&tensors["b"], 1, 2, 2, 3);
    // The output gets a shape that these inputs could not produce, so finding it unchanged proves
    // that the refused reshape() wrote nothing.
    shapeTensor(&tensors["y"], 1, 1, 1, 7);
    EXPECT_FALSE(layer.reshape()) << axis;
    EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 1, 1, 7}));
  }
}

TEST(CoreConcat, ChannelSumBeyondTheSizeFieldIsRefused) {
  TensorMap tensors, constants;
  NodeBuilder node("cat", "Concat");
  node.io({"a", "b", "y"});
  TestConcat layer(node.def(), &tensors, &constants);
  shapeTensor(&tensors["a"], 1, 1, 1, INT32_MAX);
  shapeTensor(&tensors["b"], 1, 1, 1, 1);
  shapeTensor(&tensors["y"], 1, 1, 1, 3);
  EXPECT_FALSE(layer.reshape());  // 2^31 channels: a 32-bit sum would turn negative
  EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 1, 1, 3}));
}

// ---------------------------------------------------------------------------------------------------
// Conv

struct ConvFixture : ::testing::Test {
  // A convolution node with the given window on input "x" of dims in, weight dims w.
  FakeConv* make(std::vector<int32_t> params, std::vector<int32_t> in, std::vector<int32_t> w,
                 bool withBias = true) {
    // Weight dims are output channels, kernel h, kernel w and input channels, so w[0] is also the
    // length the bias needs. Both constants go into the map before the layer is constructed.
    addConstant(&constants, "w", w[0], w[1], w[2], w[3]);
    addConstant(&constants, "b", 1, 1, 1, w[0]);
    NodeBuilder node("Conv_0", "Conv");
    node.io({"x", "y"});
    // The bias constant exists in either case. With withBias false the node doesn't name it, and
    // the layer therefore has to find another bias.
    node.weights(withBias ? std::vector<std::string>{"w", "b"} : std::vector<std::string>{"w"});
    // Parameters are numbered by position: kernel w and h, pads left, right, top and bottom,
    // strides w and h, dilations w and h.
    for (size_t i = 0; i < params.size(); ++i) node.param(static_cast<int>(i), params[i]);
    shapeTensor(&tensors["x"], in[0], in[1], in[2], in[3]);
    // The fixture owns the layer. Another call to make() destroys the previous one, so a pointer
    // returned earlier is no longer valid after it.
    conv.reset(new FakeConv(node.def(), &tensors, &constants));
    return conv.get();
  }
  // Members are destroyed in reverse order, so conv goes before the maps whose tensors it points
  // to.
  TensorMap tensors, constants;
  std::unique_ptr<FakeConv> conv;
};

TEST_F(ConvFixture, PointwiseShapeFlopsAndSignature) {
  FakeConv* c = make({1, 1, 0, 0, 0, 0, 1, 1, 1, 1}, {1, 16, 16, 24}, {48, 1, 1, 24});
  ASSERT_TRUE(c->reshape());
  EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 16, 16, 48}));
  // Two operations per weight element for each output position: 2 x 16 x 16 x (48 x 1 x 1 x 24) =
  // 589824.
  EXPECT_EQ(c->flops, 589824u);
  // The signature reads kernel h x w, then output channels, output h, output w and input channels.
  // A stride of 1x1 is left out here, while the strided cases below carry an "_s" part.
  EXPECT_EQ(c->signature, "1x1_48x16x16x24");
  EXPECT_EQ(c->bias, &constants["b"]);
}

TEST_F(ConvFixture, StridedWindowAndReadParameters) {
  // Parameters: kernel W 3, H 3, pads l 1 r 1 t 1 b 1, strides 2 2, dilations 0 0 (read as 1).
  FakeConv* c = make({3, 3, 1, 1, 1, 1, 2, 2, 0, 0}, {1, 128, 128, 3}, {16, 3, 3, 3});
  EXPECT_EQ(c->dilationW, 1);
  EXPECT_EQ(c->dilationH, 1);
  ASSERT_TRUE(c->reshape());
  // (128 + 1 + 1 - 3) / 2 + 1 = 63 + 1 = 64, where the integer division drops the remainder of 127
  // / 2.
  EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 64, 64, 16}));
  EXPECT_EQ(c->signature, "3x3_s2x2_16x64x64x3");
}

TEST_F(ConvFixture, AsymmetricWindowSignatureOrder) {
  // Kernel W 5 H 3, strides W 2 H 1: kernel height first, stride width first.
  FakeConv* c = make({5, 3, 0, 0, 0, 0, 2, 1, 1, 2}, {1, 20, 21, 4}, {8, 3, 5, 4});
  ASSERT_TRUE(c->reshape());
  // out_h = (20 - ((3-1)*2+1)) / 1 + 1 = 16; out_w = (21 - 5) / 2 + 1 = 9.
  EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 16, 9, 8}));
  EXPECT_EQ(c->signature, "3x5_s2x1_8x16x9x4");
  // Dilation widens the window but adds no work: the count uses the 3x5 kernel and not its dilated
  // extent, giving 2 x 144 x 480 = 138240.
  EXPECT_EQ(c->flops, 2u * 16 * 9 * (8 * 3 * 5 * 4));
}

TEST_F(ConvFixture, StrideBelowOneRefusesReshape) {
  // The stride divides the window extent, so 0 must be refused before the division, and a negative
  // stride has no meaningful extent.
  for (int32_t stride : {0, -1}) {
    // Emptying the maps drops the links and shapes left by the previous round before make()
    // registers a new layer.
    tensors.clear();
    constants.clear();
    FakeConv* c = make({3, 3, 1, 1, 1, 1, stride, 1, 1, 1}, {1, 8, 8, 3}, {4, 3, 3, 3});
    shapeTensor(&tensors["y"], 1, 2, 2, 2);
    EXPECT_FALSE(c->reshape()) << stride;
    EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 2, 2, 2}));
  }
}

TEST_F(ConvFixture, WindowLargerThanInputRefusesNegativeExtent) {
  // Without padding the extent would be (2 - 5) / 1 + 1 = -2, which is no valid dim.
  FakeConv* c = make({5, 5, 0, 0, 0, 0, 1, 1, 1, 1}, {1, 2, 2, 3}, {4, 5, 5, 3});
  EXPECT_FALSE(c->reshape());
}

TEST_F(ConvFixture, WindowExtentIsComputedIn64Bits) {
  // h + padTop + padBottom = 3 x 2^30 wraps a 32-bit sum; the true extent (3 x 2^30 - 1) / 4 + 1 =
  // 805306368 fits. Pads of 2^31 - 1 on both sides give an extent no dim can hold: refused.
  FakeConv* c = make({1, 1, 0, 0, 1 << 30, 1 << 30, 1, 4, 1, 1}, {1, 1 << 30, 1, 1}, {1, 1, 1, 1});
  ASSERT_TRUE(c->reshape());
  EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 805306368, 1, 1}));
  // The weight has a single element, so the count is twice the output height, 1610612736, which
  // still fits the unsigned 32-bit arithmetic of the expected value.
  EXPECT_EQ(c->flops, 2u * 805306368u);

  tensors.clear();
  constants.clear();
  // The true height is 8 + 2 x (2^31 - 1) = 4294967302. Cut to 32 bits it would be 6, a plausible
  // dim, so the range check has to come before narrowing.
  c = make({1, 1, 0, 0, INT32_MAX, INT32_MAX, 1, 1, 1, 1}, {1, 8, 1, 1}, {1, 1, 1, 1});
  shapeTensor(&tensors["y"], 1, 2, 2, 2);
  EXPECT_FALSE(c->reshape());
  EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 2, 2, 2}));
}

TEST_F(ConvFixture, WithoutBiasUsesTheSharedZeroTensor) {
  FakeConv* c = make({1, 1, 0, 0, 0, 0, 1, 1, 1, 1}, {1, 4, 4, 8}, {16, 1, 1, 8}, false);
  // A node without a bias gets the zero tensor kept in the constants map under a fixed name, so
  // later code can rely on a bias pointer being set.
  ASSERT_EQ(c->bias, &constants[kZeroTensorName]);
  EXPECT_EQ(c->bias->name, kZeroTensorName);
  EXPECT_TRUE(c->reshape());
}

TEST(CoreConv, ZeroBiasCoversMoreThan1024OutputChannels) {
  Net net(new arm::RunEnv);
  // The 2000 output channels need 2000 zeros, one bias value per channel. A zero tensor of fixed
  // size 1024 would be too short.
  addConstant(&net.constants, "w", 2000, 1, 1, 4);
  NodeBuilder node("Conv_0", "Conv");
  node.io({"x", "y"}).weights({"w"}).param(0, 1).param(1, 1).param(6, 1).param(7, 1);
  shapeTensor(&net.tensors["x"], 1, 2, 2, 4);
  auto* conv = new FakeConv(node.def(), &net.tensors, &net.constants);
  net.addLayer(conv);
  ASSERT_TRUE(conv->reshape());
  const Tensor& zero = net.constants[kZeroTensorName];
  // At least 2000 and not exactly 2000: the tensor is shared by name, so it may be longer than
  // this one layer needs.
  ASSERT_GE(zero.elementCount(), 2000);
  const auto* data = static_cast<const float*>(zero.buffers[kDataFp32]);
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(data[i], 0.0f) << i;
  EXPECT_TRUE(net.prepare());
}

TEST_F(ConvFixture, BiasShorterThanOutputChannelsRefusesReshape) {
  FakeConv* c = make({1, 1, 0, 0, 0, 0, 1, 1, 1, 1}, {1, 4, 4, 8}, {16, 1, 1, 8});
  // The bias is shortened to 8 values for 16 output channels after the layer was constructed, so
  // the length check has to happen in reshape() and not just in the constructor.
  constants["b"].setDims(1, 1, 1, 8);
  EXPECT_FALSE(c->reshape());
}

TEST_F(ConvFixture, WithoutWeightRefusesReshape) {
  NodeBuilder node("Conv_1", "Conv");
  // Both strides are set to 1 so that a bad stride can't be the cause of the refusal.
  node.io({"x", "z"}).param(6, 1).param(7, 1);
  FakeConv c(node.def(), &tensors, &constants);
  EXPECT_EQ(c.weight, nullptr);
  EXPECT_FALSE(c.reshape());
}

// ---------------------------------------------------------------------------------------------------
// Pooling

TEST(CorePooling, WindowShapeAndSignature) {
  TensorMap tensors, constants;
  NodeBuilder node("MaxPool_1", "MaxPool");
  // Pooling numbers its parameters as convolution does: 0 and 1 are the kernel, 6 and 7 the
  // strides. Each side becomes (32 - 2) / 2 + 1 = 16.
  node.io({"x", "y"}).param(0, 2).param(1, 2).param(6, 2).param(7, 2);
  TestPooling pool(node.def(), &tensors, &constants);
  shapeTensor(&tensors["x"], 1, 32, 32, 24);
  ASSERT_TRUE(pool.reshape());
  EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 16, 16, 24}));
  // The channel count appears at both ends because pooling keeps it: 24 in and 24 out.
  EXPECT_EQ(pool.signature, "2x2_s2x2_24x16x16x24");
  EXPECT_EQ(pool.flops, 0u);
}

TEST(CorePooling, GlobalAverageTakesTheWholeInput) {
  TensorMap tensors, constants;
  NodeBuilder node("gap", "GlobalAveragePool");
  node.io({"x", "y"}).param(2, 3).param(6, 0);  // pads and a zero stride are overwritten
  TestPooling pool(node.def(), &tensors, &constants);
  shapeTensor(&tensors["x"], 1, 7, 5, 64);
  ASSERT_TRUE(pool.reshape());
  EXPECT_EQ(dimsOf(tensors["y"]), (std::vector<int32_t>{1, 1, 1, 64}));
  // The kernel comes from the input, w = 5 and h = 7, so a single window covers everything and the
  // output is 1x1. The unequal sides would expose swapped axes.
  EXPECT_EQ(pool.kernelW, 5);
  EXPECT_EQ(pool.kernelH, 7);
  EXPECT_EQ(pool.padLeft, 0);
  EXPECT_EQ(pool.strideW, 1);
  // Unlike convolution, pooling writes the stride part even when it is 1x1.
  EXPECT_EQ(pool.signature, "7x5_s1x1_64x1x1x64");
}

TEST(CorePooling, StrideBelowOneRefusesReshape) {
  TensorMap tensors, constants;
  NodeBuilder node("MaxPool_1", "MaxPool");
  node.io({"x", "y"}).param(0, 2).param(1, 2).param(6, 2).param(7, 0);
  TestPooling pool(node.def(), &tensors, &constants);
  shapeTensor(&tensors["x"], 1, 32, 32, 24);
  EXPECT_FALSE(pool.reshape());
  // The output was never given a shape, so a size of 0 shows that the refusal left it untouched.
  EXPECT_EQ(tensors["y"].size, 0);
}

// ---------------------------------------------------------------------------------------------------
// Reshape

// A Reshape with target {1, 1, 1, -1}: flattens its input into channels.
std::unique_ptr<core::Reshape> flatten(TensorMap* tensors, TensorMap* constants, const std::string& in,
                                       const std::string& out) {
  // Parameters 0 to 3 are the target n, h, w and c, and -1 marks the entry to infer. The returned
  // layer refers to both maps, so they must outlive it.
  NodeBuilder node("Reshape_1", "Reshape");
  node.io({in, out}).param(0, 1).param(1, 1).param(2, 1).param(3, -1);
  return std::unique_ptr<core::Reshape>(new core::Reshape(node.def(), tensors, constants));
}

TEST(CoreReshape, TargetInference) {
  struct Case {
    std::vector<int32_t> target;
    std::vector<int32_t> in;
    bool ok;
    std::vector<int32_t> out;
    const char* signature;
  };
  // The -1 entry is the input's element count divided by the other entries: 16128 / 16 = 1008, and
  // 4 x 4 x 48 = 768. A 0 does not mean "copy the input's dim"; it makes that product zero and is
  // refused. The last target needs 4 x 4 x 49 = 784 elements, but the input has 768.
  const Case cases[] = {
      {{1, 1, -1, 16}, {1, 1, 1, 16128}, true, {1, 1, 1008, 16}, "_output_1x1x1008x16"},
      {{1, 1, 1, -1}, {1, 4, 4, 48}, true, {1, 1, 1, 768}, "_output_1x1x1x768"},
      {{1, 0, -1, 16}, {1, 4, 4, 48}, false, {}, ""},
      // target[0] always comes from the input's n.
      {{7, 2, 8, 48}, {1, 4, 4, 48}, true, {1, 2, 8, 48}, "_output_1x2x8x48"},
      // More elements than the input holds: the view would read past its buffer.
      {{1, 4, 4, 49}, {1, 4, 4, 48}, false, {}, ""},
  };
  for (const Case& c : cases) {
    TensorMap tensors, constants;
    NodeBuilder node("Reshape_1", "Reshape");
    node.io({"x", "y"});
    for (int i = 0; i < 4; ++i) node.param(i, c.target[i]);
    core::Reshape layer(node.def(), &tensors, &constants);
    shapeTensor(&tensors["x"], c.in[0], c.in[1], c.in[2], c.in[3]);
    ASSERT_EQ(layer.reshape(), c.ok) << c.signature;
    if (!c.ok) {
      EXPECT_EQ(tensors["y"].size, 0);
      continue;
    }
    EXPECT_EQ(dimsOf(tensors["y"]), c.out);
    EXPECT_EQ(tensors["y"].format, 0);
    EXPECT_EQ(layer.signature, c.signature);
    // The free entry is inferred again at every reshape.
    EXPECT_EQ(layer.target[1], c.target[1]);
    EXPECT_EQ(layer.target[2], c.target[2]);
  }
}

TEST(CoreReshape, ReshapeUsesThePaddedCount) {
  TensorMap tensors, constants;
  auto reshape = flatten(&tensors, &constants, "x", "y");
  core::Reshape& layer = *reshape;
  shapeTensor(&tensors["x"], 1, 1, 1, 40);
  // A nonzero padded count takes the place of the 40 elements the dims give, so the flattened
  // output has 48 channels.
  tensors["x"].paddedCount = 48;
  ASSERT_TRUE(layer.reshape());
  EXPECT_EQ(tensors["y"].dims[3], 48);
}

TEST(CoreReshape, ForwardAliasesTheRunPrecisionBuffer) {
  for (bool fp16 : {false, true}) {
    TensorMap tensors, constants;
    auto reshape = flatten(&tensors, &constants, "x", "y");
    core::Reshape& layer = *reshape;
    Tensor& x = tensors["x"];
    Tensor& y = tensors["y"];
    shapeTensor(&x, 1, 2, 2, 4);
    ASSERT_TRUE(layer.reshape());
    const int slot = fp16 ? kDataFp16 : kDataFp32;
    // The input's buffer must exist before forward(), which makes the output point at it and
    // copies no data.
    void* data = x.ensureBuffer(slot);
    // An owned buffer the output held before is released and replaced by the view.
    ASSERT_NE(y.allocateBuffer(slot, 16), nullptr);
    // A stale padded count is planted here, since forward() must reset it to 0 along with the
    // buffer.
    y.paddedCount = 5;
    arm::RunEnv env;
    env.fp16 = fp16;
    EXPECT_EQ(layer.forward(&env), 1);
    EXPECT_EQ(y.buffers[slot], data);
    // The external flag marks the buffer as borrowed, so the output won't free it. The input's
    // flag stays false because the input remains the owner.
    EXPECT_TRUE(y.external[slot]);
    EXPECT_EQ(y.paddedCount, 0u);
    EXPECT_FALSE(x.external[slot]);
    // The other precision is untouched.
    EXPECT_EQ(y.buffers[fp16 ? kDataFp32 : kDataFp16], nullptr);
  }
  // Destroying the maps freed the input's buffer once (the output only borrowed it).
}

TEST(CoreReshape, ForwardWithoutInputBufferOnlyUpdatesTheShape) {
  TensorMap tensors, constants;
  auto reshape = flatten(&tensors, &constants, "x", "y");
  core::Reshape& layer = *reshape;
  shapeTensor(&tensors["x"], 1, 2, 2, 4);
  ASSERT_TRUE(layer.reshape());
  // The format is spoiled after reshape(), so reading 0 later shows that forward() itself sets it.
  tensors["y"].format = 1;
  arm::RunEnv env;
  EXPECT_EQ(layer.forward(&env), 1);
  EXPECT_EQ(tensors["y"].format, 0);
  // The view has 2 x 2 x 4 = 16 elements even though there is no buffer to share.
  EXPECT_EQ(tensors["y"].size, 16);
  EXPECT_EQ(tensors["y"].buffers[kDataFp32], nullptr);
}

TEST(CoreReshape, ForwardOntoItselfKeepsItsBuffer) {
  TensorMap tensors, constants;
  // Input and output are the same tensor. Releasing the output's old buffer, as in the aliasing
  // test above, would here free the very data to be kept, so forward() has to leave it alone.
  auto reshape = flatten(&tensors, &constants, "x", "x");
  core::Reshape& layer = *reshape;
  Tensor& x = tensors["x"];
  shapeTensor(&x, 1, 2, 2, 4);
  auto* data = static_cast<float*>(x.ensureBuffer(kDataFp32));
  // Element 15 is the last of the 16, so its value also shows that the contents survived to the
  // end.
  data[15] = 3.0f;
  ASSERT_TRUE(layer.reshape());
  arm::RunEnv env;
  EXPECT_EQ(layer.forward(&env), 1);
  EXPECT_EQ(x.buffers[kDataFp32], data);
  EXPECT_FALSE(x.external[kDataFp32]);
  EXPECT_EQ(static_cast<float*>(x.buffers[kDataFp32])[15], 3.0f);
}

// ---------------------------------------------------------------------------------------------------
// ShuffleSplit2

TEST(CoreShuffleSplit2, TwoOutputsOrOneDoubled) {
  // The layer joins its two inputs along channels, 12 + 12 = 24. With two outputs each receives
  // half, 12 channels; with one output that tensor holds all 24.
  for (bool twoOutputs : {true, false}) {
    TensorMap tensors, constants;
    NodeBuilder node("ChannelShuffle_0_ShuffleSplit2", "ShuffleSplit2");
    node.io(twoOutputs ? std::vector<std::string>{"a", "b", "p", "q"}
                       : std::vector<std::string>{"a", "b", "p"})
        .param(0, 2);
    TestShuffleSplit2 layer(node.def(), &tensors, &constants);
    EXPECT_EQ(layer.group, 2);
    ASSERT_EQ(layer.inputs.size(), 2u);
    EXPECT_EQ(tensors["a"].consumers, std::vector<Layer*>{&layer});
    EXPECT_EQ(tensors["p"].producer, &layer);
    shapeTensor(&tensors["a"], 1, 8, 8, 12);
    shapeTensor(&tensors["b"], 1, 8, 8, 12);
    ASSERT_TRUE(layer.reshape());
    if (twoOutputs) {
      EXPECT_EQ(dimsOf(tensors["p"]), (std::vector<int32_t>{1, 8, 8, 12}));
      EXPECT_EQ(dimsOf(tensors["q"]), (std::vector<int32_t>{1, 8, 8, 12}));
    } else {
      EXPECT_EQ(dimsOf(tensors["p"]), (std::vector<int32_t>{1, 8, 8, 24}));
    }
  }
}

}  // namespace
}  // namespace face_roi
