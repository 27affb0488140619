/*
 * Checks the table that maps a backend kind and a layer type name to a factory. The tests create
 * layers through createLayer from small nodes and look at the resulting class, at the operation
 * chosen for the type name and at the exact text printed on failure. The table is shared by the
 * whole process, so a test that registers something has to remove it again.
 */
#include "runtime/layer_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "layers/activation.h"
#include "layers/binary_op.h"
#include "layers/concat.h"
#include "layers/conv/conv.h"
#include "layers/depthwise/depthwise_conv.h"
#include "layers/pooling/pooling.h"
#include "layers/reshape.h"
#include "layers/resize.h"
#include "layers/shuffle.h"
#include "layers/slice.h"
#include "runtime/run_env.h"
#include "tests/runtime/support/fake_layer.h"

namespace face_roi {
namespace {

using testing_support::NodeBuilder;


constexpr int kArm = arm::RunEnv::kBackendKind;

struct Made {
  std::unique_ptr<Layer> layer;
  std::string printed;
};

// The stdout capture surrounds just the createLayer call, so printed holds the message of that one
// creation.
Made make(int backend, const std::string& type) {
  TensorMap tensors, constants;
  NodeBuilder node("n", type);
  node.io({"a", "b", "c"}).param(0, 2);
  ::testing::internal::CaptureStdout();
  Made made;
  made.layer.reset(createLayer(backend, node.def(), &tensors, &constants));
  made.printed = ::testing::internal::GetCapturedStdout();
  // The tensors die with the maps; the layer only keeps pointers to them.
  made.layer.reset();
  return made;
}

// Compares exact types with typeid, because a dynamic_cast would also accept a subclass and hide a
// name bound to the wrong level. The null test comes first so that typeid is never applied to a
// missing layer. The layer must also keep the name it was asked for, even where several names
// share a class.
template <class Class>
bool madeAs(const std::string& type) {
  TensorMap tensors, constants;
  NodeBuilder node("n", type);
  node.io({"a", "b", "c"}).param(0, 2);
  std::unique_ptr<Layer> layer(createLayer(kArm, node.def(), &tensors, &constants));
  return layer != nullptr && typeid(*layer) == typeid(Class) && layer->type == type;
}

TEST(LayerRegistry, BuiltinTypesMakeTheirClasses) {
  EXPECT_TRUE(madeAs<arm::Activation>("Activation"));
  EXPECT_TRUE(madeAs<simd::Activation>("Relu"));
  EXPECT_TRUE(madeAs<arm::Activation>("Sigmoid"));
  EXPECT_TRUE(madeAs<simd::Activation>("Swish"));
  EXPECT_TRUE(madeAs<arm::Concat>("Concat"));
  EXPECT_TRUE(madeAs<arm::Conv>("Conv"));
  EXPECT_TRUE(madeAs<arm::DepthwiseConv>("DepthwiseConv"));
  EXPECT_TRUE(madeAs<arm::Pooling>("MaxPool"));
  EXPECT_TRUE(madeAs<simd::Resize>("Resize"));
  EXPECT_TRUE(madeAs<simd::Shuffle>("Shuffle"));
  EXPECT_TRUE(madeAs<simd::Split>("Split"));
  EXPECT_TRUE(madeAs<simd::ShuffleSplit2>("ShuffleSplit2"));
  EXPECT_TRUE(madeAs<simd::Slice>("Slice"));
  EXPECT_TRUE(madeAs<ref::Reshape>("Reshape"));
  for (const char* type : {"BinaryOp", "Mul", "Add", "Sub"}) EXPECT_TRUE(madeAs<simd::BinaryOp>(type)) << type;
  // The checks above cover 14 single names plus the 4 binary operation names, 18 in total. A newly
  // registered type makes this fail until it is added here.
  EXPECT_EQ(layerRegistry().maps[kArm].size(), 18u);
  // This holds only while other tests leave the remaining maps empty, whatever order the tests run
  // in.
  for (int kind = 0; kind < kBackendKindCount; ++kind) {
    if (kind != kArm) {
      EXPECT_TRUE(layerRegistry().maps[kind].empty()) << kind;
    }
  }
}

TEST(LayerRegistry, OneFactoryServesSeveralNamesWithTheirOwnOperation) {
  TensorMap tensors, constants;
  for (auto [type, op] : {std::pair<const char*, int>{"Mul", BinaryOpType::Mul}, {"Sub", BinaryOpType::Sub},
                          {"Add", BinaryOpType::Add}, {"BinaryOp", BinaryOpType::Sub}}) {
    NodeBuilder node("n", type);
    // Parameter 0 is 1 for all four names, yet the expected operations differ. For Mul and Add the
    // name therefore overrides the parameter, while the generic BinaryOp, whose name selects
    // nothing, ends up as Sub.
    node.io({"a", "b", "c"}).param(0, 1);
    std::unique_ptr<Layer> layer(createLayer(kArm, node.def(), &tensors, &constants));
    ASSERT_NE(layer, nullptr) << type;
    EXPECT_EQ(dynamic_cast<core::BinaryOp*>(layer.get())->op, op) << type;
  }
}

TEST(LayerRegistry, UnknownTypesAndKindsAreReportedWithNoLayer) {
  struct Case {
    int backend;
    const char* type;
    // The whole output is compared: the backend number as passed in, even when out of range, then
    // the type name, then a newline.
    const char* printed;
  };
  const Case cases[] = {
      {kArm, "Div", "Implementation not exists: [2,Div]\n"},
      {kArm, "MatMul", "Implementation not exists: [2,MatMul]\n"},
      {kArm, "", "Implementation not exists: [2,]\n"},
      {kArm, "sigmoid", "Implementation not exists: [2,sigmoid]\n"},  // case-sensitive
      {0, "Sigmoid", "Implementation not exists: [0,Sigmoid]\n"},     // no fallback to another kind
      {11, "Sigmoid", "Implementation not exists: [11,Sigmoid]\n"},
      {-1, "Sigmoid", "Implementation not exists: [-1,Sigmoid]\n"},
  };
  for (const Case& c : cases) {
    Made made = make(c.backend, c.type);
    EXPECT_EQ(made.printed, c.printed);
  }
  ::testing::internal::CaptureStdout();
  // A null node is reported like an empty type name, and the null maps show that the call must
  // return before using them.
  EXPECT_EQ(createLayer(kArm, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Implementation not exists: [2,]\n");
}

// The two factories return different classes, so the class of a created layer tells which factory
// the table holds.
Layer* firstFactory(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new testing_support::TestConcat(node, tensors, constants);
}
Layer* secondFactory(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new testing_support::TestBinaryOp(node, tensors, constants);
}

TEST(LayerRegistry, RegisteringATypeAgainIsReportedAndTheNewFactoryWins) {
  ::testing::internal::CaptureStdout();
  registerLayer(5, "TestType", firstFactory);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ::testing::internal::CaptureStdout();
  registerLayer(5, "TestType", secondFactory);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Layer type TestType already registered.\n");
  TensorMap tensors, constants;
  NodeBuilder node("n", "TestType");
  node.io({"a", "b", "c"});
  std::unique_ptr<Layer> layer(createLayer(5, node.def(), &tensors, &constants));
  EXPECT_NE(dynamic_cast<testing_support::TestBinaryOp*>(layer.get()), nullptr);
  // Empties kind 5 again, since the test of the built-in types expects each map other than the Arm
  // one to be empty.
  layerRegistry().maps[5].clear();
  // Kinds outside 0..10 have no map: nothing is stored.
  registerLayer(11, "TestType", firstFactory);
  // A negative kind needs its own check, as an unchecked index would land before the first map.
  registerLayer(-1, "TestType", firstFactory);
}

}  // namespace
}  // namespace face_roi
