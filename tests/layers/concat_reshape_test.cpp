// Concat and Reshape: byte-exact data movement in both precisions, nothing written past the output,
// joins of any arity, and the zero-copy alias of Reshape. These layers only move values, so their
// half-precision runs need no half arithmetic and run on both processors.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "layers/concat.h"
#include "layers/layer_factories.h"
#include "layers/reshape.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi {
namespace {

using namespace face_roi::testing;

struct Shape {
  int h, w, c;
  size_t count() const { return static_cast<size_t>(h) * w * c; }
};

// Plain reference: per pixel (channels) or per row (widths) the inputs' runs in input order.
std::vector<float> refConcat(const std::vector<std::vector<float>>& ins, const std::vector<Shape>& shapes,
                             bool channels) {
  std::vector<float> out;
  const size_t outer = channels ? static_cast<size_t>(shapes[0].h) * shapes[0].w : shapes[0].h;
  for (size_t o = 0; o < outer; ++o) {
    for (size_t i = 0; i < ins.size(); ++i) {
      const size_t run = channels ? shapes[i].c : static_cast<size_t>(shapes[i].w) * shapes[i].c;
      for (size_t k = 0; k < run; ++k) out.push_back(ins[i][o * run + k]);
    }
  }
  return out;
}

class ConcatTest : public ::testing::TestWithParam<bool> {
 protected:
  bool fp16() const { return GetParam(); }
  void reset() {
    m = std::make_unique<Maps>();
    m->env.fp16 = fp16();
  }
  void SetUp() override { reset(); }

  // Joins inputs of the given shapes and compares with the reference; 8 sentinels past the output.
  void join(const std::vector<Shape>& shapes, int axisParam, int (*kernel)(Layer*) = nullptr) {
    reset();
    std::vector<std::string> names;
    for (size_t i = 0; i < shapes.size(); ++i) names.push_back("in" + std::to_string(i));
    // A node names at most 8 tensors; inputs beyond 7 are linked afterwards, as a graph rewrite
    // would add them.
    const size_t named = std::min<size_t>(names.size(), 7);
    std::vector<std::string> io(names.begin(), names.begin() + named);
    io.push_back("out");
    NodeBuilder nb("Concat", {});
    nb.io(io).param(0, axisParam);
    Layer* l = m->keep(createArmConcat(nb.node(), &m->tensors, &m->constants));
    for (size_t i = named; i < names.size(); ++i) l->inputs.push_back(&m->t(names[i]));
    std::vector<std::vector<float>> values;
    float base = 0.0f;
    for (size_t i = 0; i < shapes.size(); ++i) {
      std::vector<float> v = iota(shapes[i].count());
      for (float& x : v) x += base;
      base += static_cast<float>(shapes[i].count());
      fillAs(fp16(), &m->t(names[i]), shapes[i].h, shapes[i].w, shapes[i].c, v);
      values.push_back(v);
    }
    ASSERT_TRUE(l->reshape());
    const bool channels = axisParam < 2 || axisParam == 3;
    const auto ref = refConcat(values, shapes, channels);
    presetAs(fp16(), &m->t("out"), ref.size(), 8);
    ASSERT_EQ(kernel ? kernel(l) : l->forward(&m->env), 1);
    EXPECT_EQ(readAs(fp16(), m->t("out"), ref.size()), ref);
    EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("out"), ref.size(), 8));
  }

  std::unique_ptr<Maps> m;
};

TEST_P(ConcatTest, ThreePlusThreeChannels) { join({{2, 5, 3}, {2, 5, 3}}, 0); }

TEST_P(ConcatTest, OnePlusOneChannelsInterleaveWithARemainder) {
  join({{1, 11, 1}, {1, 11, 1}}, 0);  // 11 pixels: not a multiple of 4 or 8
  join({{3, 7, 1}, {3, 7, 1}}, 1);
}

TEST_P(ConcatTest, VectorLevelJoins) {
  join({{2, 3, 3}, {2, 3, 1}}, 0);                                 // 3 + 1 goes to the vector level
  join({{2, 3, 13}, {2, 3, 24}}, 0);                               // two inputs: block copies
  join({{1, 4, 8}, {1, 4, 5}, {1, 4, 16}}, 3);                     // three inputs
  join({{2, 2, 3}, {2, 2, 5}, {2, 2, 1}, {2, 2, 7}, {2, 2, 2}}, 0);  // five inputs: the general copy
  join({{1, 1, 48}, {1, 1, 24}, {1, 1, 12}}, 0);                   // one-pixel heads of the model
}

// Two equal channel runs of 2, 4, 6, 8, 12 and 16 values (the network's 8 + 8 and 12 + 12 among them),
// on odd and even pixel counts: the fixed-size joins of 8 to 64 bytes per run, two pixels per step and
// a last pixel alone; 5 + 5 and 20 + 20 channels take the other paths.
TEST_P(ConcatTest, EqualChannelRunsJoinedInFixedSizeCopies) {
  for (int32_t c : {2, 4, 5, 6, 8, 12, 16, 20}) {
    for (int32_t w : {1, 2, 7}) join({{3, w, c}, {3, w, c}}, 0);
    join({{1, 1, c}, {1, 1, c}}, 3);
  }
}

TEST_P(ConcatTest, MoreThanEightInputsAreServed) {
  std::vector<Shape> shapes;
  for (int i = 0; i < 11; ++i) shapes.push_back({2, 2, 1 + i % 3});
  join(shapes, 0);
}

TEST_P(ConcatTest, WidthJoinWritesRowAfterRow) {
  join({{3, 2, 4}, {3, 5, 4}}, 2);
  join({{2, 1, 3}, {2, 2, 3}, {2, 3, 3}}, 2);
}

TEST_P(ConcatTest, EveryMemberOfTheFamilyGivesTheSameBytes) {
  for (auto kernel : fp16() ? std::vector<int (*)(Layer*)>{simd::concatF16, simd::concatF16Lane4}
                            : std::vector<int (*)(Layer*)>{simd::concatF32, ref::concatF32}) {
    join({{2, 3, 13}, {2, 3, 7}}, 0, kernel);
    join({{2, 3, 5}, {2, 4, 5}}, 2, kernel);
  }
}

TEST_P(ConcatTest, ZeroPixelsWriteNothing) { join({{0, 4, 3}, {0, 4, 3}}, 0); }

TEST_P(ConcatTest, AnInputShorterThanTheOutputIsRefused) {
  NodeBuilder nb("Concat", {"p", "q", "out"});
  Layer* l = m->keep(createArmConcat(nb.node(), &m->tensors, &m->constants));
  fillAs(fp16(), &m->t("p"), 4, 4, 8, iota(128));
  fillAs(fp16(), &m->t("q"), 2, 4, 8, iota(64));  // half the pixels the output has
  ASSERT_TRUE(l->reshape());
  presetAs(fp16(), &m->t("out"), 256, 0);
  EXPECT_EQ(l->forward(&m->env), 0);
  EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("out"), 0, 256));
}

INSTANTIATE_TEST_SUITE_P(Precisions, ConcatTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "fp16" : "fp32"; });

TEST(ReshapeTest, OutputBorrowsTheInputBufferOfTheRunPrecision) {
  for (bool fp16 : {false, true}) {
    Maps m;
    m.env.fp16 = fp16;
    NodeBuilder nb("Reshape", {"x", "y"});
    nb.param(0, 1).param(1, 1).param(2, -1).param(3, 16);
    Layer* l = m.keep(createRefReshape(nb.node(), &m.tensors, &m.constants));
    EXPECT_NE(dynamic_cast<ref::Reshape*>(l), nullptr);
    fillAs(fp16, &m.t("x"), 1, 1008, 16, iota(16128));
    const int slot = fp16 ? kDataFp16 : kDataFp32;
    // An owned buffer the output held before is released and replaced by the view.
    m.t("y").allocateBuffer(slot, 4);
    ASSERT_TRUE(l->reshape());
    EXPECT_EQ(m.t("y").dims[2], 1008);
    EXPECT_EQ(m.t("y").dims[3], 16);
    ASSERT_EQ(l->forward(&m.env), 1);
    EXPECT_EQ(m.t("y").buffers[slot], m.t("x").buffers[slot]);
    EXPECT_TRUE(m.t("y").external[slot]);
    EXPECT_EQ(readAs(fp16, m.t("y"), 16128), readAs(fp16, m.t("x"), 16128));
  }
}

}  // namespace
}  // namespace face_roi
