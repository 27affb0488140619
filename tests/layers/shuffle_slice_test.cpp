// Shuffle, ShuffleSplit2, Slice and Split: byte-exact against plain index formulas in both
// precisions, nothing written past an output, and the refused cases. Only values move, so the
// half-precision runs need no half arithmetic and run on both processors.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "layers/layer_factories.h"
#include "layers/shuffle.h"
#include "layers/slice.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi {
namespace {

using namespace face_roi::testing;

class MoveTest : public ::testing::TestWithParam<bool> {
 protected:
  bool fp16() const { return GetParam(); }
  void SetUp() override { reset(); }
  void reset() {
    m = std::make_unique<Maps>();
    m->env.fp16 = fp16();
  }
  std::unique_ptr<Maps> m;
};

// ---- Shuffle --------------------------------------------------------------------------------------

class ShuffleTest : public MoveTest {
 protected:
  // Shuffles pixels x c channels with the group; returns the output, checking the sentinels.
  std::vector<float> shuffle(int group, int pixels, int c) {
    reset();
    NodeBuilder nb("Shuffle", {"x", "y"});
    nb.param(0, group);
    Layer* l = m->keep(createSimdShuffle(nb.node(), &m->tensors, &m->constants));
    fillAs(fp16(), &m->t("x"), 1, pixels, c, iota(static_cast<size_t>(pixels) * c));
    EXPECT_TRUE(l->reshape());
    const size_t n = static_cast<size_t>(pixels) * c;
    presetAs(fp16(), &m->t("y"), n, 8);
    EXPECT_EQ(l->forward(&m->env), 1);
    EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y"), n, 8));
    return readAs(fp16(), m->t("y"), n);
  }
};

std::vector<float> refShuffle(int group, int pixels, int c) {
  std::vector<float> out;
  const int k = c / group;
  for (int p = 0; p < pixels; ++p) {
    for (int ch = 0; ch < c; ++ch) out.push_back(static_cast<float>(p * c + (ch % group) * k + ch / group));
  }
  return out;
}

TEST_P(ShuffleTest, ChannelOrders) {
  EXPECT_EQ(shuffle(2, 1, 8), (std::vector<float>{0, 4, 1, 5, 2, 6, 3, 7}));
  EXPECT_EQ(shuffle(4, 1, 8), (std::vector<float>{0, 2, 4, 6, 1, 3, 5, 7}));
  EXPECT_EQ(shuffle(3, 1, 9), (std::vector<float>{0, 3, 6, 1, 4, 7, 2, 5, 8}));
  std::vector<float> evensOdds;
  for (int i = 0; i < 32; i += 2) evensOdds.push_back(static_cast<float>(i));
  for (int i = 1; i < 32; i += 2) evensOdds.push_back(static_cast<float>(i));
  EXPECT_EQ(shuffle(16, 1, 32), evensOdds);
}

TEST_P(ShuffleTest, VectorPathsAndRemaindersOverManyPixels) {
  // Group 2 on 48 channels (24 pairs: vector steps and a scalar rest), two channels per group on 40
  // (group 20) and 36 (group 18), the general step with group 3.
  const int cases[][2] = {{2, 48}, {2, 6}, {20, 40}, {18, 36}, {3, 24}, {16, 48}};
  for (const auto& c : cases) EXPECT_EQ(shuffle(c[0], 5, c[1]), refShuffle(c[0], 5, c[1])) << c[0] << " " << c[1];
}

TEST_P(ShuffleTest, GroupNotDividingTheChannelsWritesEveryChannelByTheFormula) {
  // 7 channels, group 2: the formula with k = 3.
  EXPECT_EQ(shuffle(2, 3, 7), refShuffle(2, 3, 7));
  EXPECT_EQ(shuffle(3, 2, 7), refShuffle(3, 2, 7));  // k = 2, not a whole number of pairs
}

TEST_P(ShuffleTest, GroupBelowOneIsRefused) {
  for (int group : {0, -2}) {
    reset();
    NodeBuilder nb("Shuffle", {"x", "y"});
    nb.param(0, group);
    Layer* l = m->keep(createSimdShuffle(nb.node(), &m->tensors, &m->constants));
    fillAs(fp16(), &m->t("x"), 1, 2, 8, iota(16));
    EXPECT_FALSE(l->reshape());
    presetAs(fp16(), &m->t("y"), 16, 0);
    m->t("y").setDims(1, 1, 2, 8);
    EXPECT_EQ(l->forward(&m->env), 0);
    EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y"), 0, 16));
  }
}

// ---- ShuffleSplit2 --------------------------------------------------------------------------------

class ShuffleSplit2Test : public MoveTest {
 protected:
  // Inputs A = 0.., B = 1000.. with cin channels over `pixels`; returns the outputs joined (out0
  // then out1 per pixel); `result` receives the forward's result.
  std::vector<float> run(int group, int cin, int outputs, int pixels, int* result) {
    reset();
    NodeBuilder nb("ShuffleSplit2", outputs == 2 ? std::initializer_list<std::string>{"a", "b", "y0", "y1"}
                                                 : std::initializer_list<std::string>{"a", "b", "y0"});
    nb.param(0, group);
    Layer* l = m->keep(createSimdShuffleSplit2(nb.node(), &m->tensors, &m->constants));
    std::vector<float> va = iota(static_cast<size_t>(pixels) * cin), vb = va;
    for (float& v : vb) v += 1000.0f;
    fillAs(fp16(), &m->t("a"), 1, pixels, cin, va);
    fillAs(fp16(), &m->t("b"), 1, pixels, cin, vb);
    EXPECT_TRUE(l->reshape());
    const size_t perOut = static_cast<size_t>(pixels) * (outputs == 2 ? cin : 2 * cin);
    presetAs(fp16(), &m->t("y0"), perOut, 8);
    if (outputs == 2) presetAs(fp16(), &m->t("y1"), perOut, 8);
    *result = l->forward(&m->env);
    EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y0"), perOut, 8));
    const auto y0 = readAs(fp16(), m->t("y0"), perOut);
    if (outputs != 2) return y0;
    EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y1"), perOut, 8));
    const auto y1 = readAs(fp16(), m->t("y1"), perOut);
    std::vector<float> joined;
    for (int p = 0; p < pixels; ++p) {
      joined.insert(joined.end(), y0.begin() + p * cin, y0.begin() + (p + 1) * cin);
      joined.insert(joined.end(), y1.begin() + p * cin, y1.begin() + (p + 1) * cin);
    }
    return joined;
  }
};

// Y[c] = X[(c mod g)(2 cin / g) + c / g] with X = [A, B] per pixel.
std::vector<float> refShuffleSplit(int group, int cin, int pixels) {
  std::vector<float> out;
  const int total = 2 * cin;
  for (int p = 0; p < pixels; ++p) {
    for (int c = 0; c < total; ++c) {
      const int s = (c % group) * (total / group) + c / group;
      out.push_back(s < cin ? static_cast<float>(p * cin + s) : 1000.0f + static_cast<float>(p * cin + s - cin));
    }
  }
  return out;
}

TEST_P(ShuffleSplit2Test, TheComputedGroupsWithOneAndTwoOutputs) {
  int r = 0;
  // Group 2, two outputs, 4 channels: out0 = A0 B0 A1 B1, out1 = A2 B2 A3 B3.
  EXPECT_EQ(run(2, 4, 2, 1, &r), (std::vector<float>{0, 1000, 1, 1001, 2, 1002, 3, 1003}));
  EXPECT_EQ(r, 1);
  // Group 4 (the channel count), two outputs: out0 = A0 A2 B0 B2, out1 = A1 A3 B1 B3.
  EXPECT_EQ(run(4, 4, 2, 1, &r), (std::vector<float>{0, 2, 1000, 1002, 1, 3, 1001, 1003}));
  // One output, group 2: A and B interleaved.
  EXPECT_EQ(run(2, 4, 1, 1, &r), (std::vector<float>{0, 1000, 1, 1001, 2, 1002, 3, 1003}));
  // Group 2 with two outputs takes a fixed-length copy for outputs of 4, 8, 12, 16, 24 and 32 channels
  // (the network's 8 and 12 among them; halves of 2 to 16 values) and the loop for 2 and 10.
  const int cases[][3] = {{2, 24, 2}, {24, 24, 2}, {2, 48, 1}, {48, 48, 1}, {2, 6, 2}, {2, 8, 1},
                          {2, 2, 2},  {2, 4, 2},   {2, 8, 2},  {2, 10, 2},  {2, 12, 2}, {2, 16, 2},
                          {2, 32, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(run(c[0], c[1], c[2], 5, &r), refShuffleSplit(c[0], c[1], 5)) << c[0] << " " << c[1];
    EXPECT_EQ(r, 1);
  }
}

TEST_P(ShuffleSplit2Test, OtherGroupsComputeTheGeneralPermutation) {
  int r = 0;
  // Group 3 on 2 x 6 channels, odd channel counts, and a group of 8 with one output.
  const int cases[][3] = {{3, 6, 2}, {3, 6, 1}, {2, 5, 2}, {5, 5, 2}, {8, 12, 1}, {2, 6, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(run(c[0], c[1], c[2], 3, &r), refShuffleSplit(c[0], c[1], 3)) << c[0] << " " << c[1] << " " << c[2];
    EXPECT_EQ(r, 1);
  }
}

TEST_P(ShuffleSplit2Test, GroupNotDividingTheJoinedChannelsWritesNothingAndFails) {
  int r = 1;
  run(3, 4, 2, 2, &r);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y0"), 0, 8));
  EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y1"), 0, 8));
  run(0, 4, 1, 2, &r);
  EXPECT_EQ(r, 0);
}

// ---- Slice ----------------------------------------------------------------------------------------

class SliceTest : public MoveTest {
 protected:
  Layer* make(std::initializer_list<std::array<int32_t, 4>> groups) {
    NodeBuilder nb("Slice", {"x", "y"});
    int g = 0;
    for (const auto& grp : groups) {
      for (int i = 0; i < 4; ++i) nb.param(4 * g + i, grp[i]);
      ++g;
    }
    return m->keep(createSimdSlice(nb.node(), &m->tensors, &m->constants));
  }
  // Runs on an h x w x c input of 0..; returns the output; `dims` receives its h, w, c.
  std::vector<float> slice(Layer* l, int h, int w, int c, int dims[3]) {
    fillAs(fp16(), &m->t("x"), h, w, c, iota(static_cast<size_t>(h) * w * c));
    EXPECT_TRUE(l->reshape());
    const Tensor& y = m->t("y");
    const size_t n = static_cast<size_t>(y.dims[1]) * y.dims[2] * y.dims[3];
    for (int i = 0; i < 3; ++i) dims[i] = y.dims[i + 1];
    presetAs(fp16(), &m->t("y"), n, 8);
    EXPECT_EQ(l->forward(&m->env), 1);
    EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y"), n, 8));
    return readAs(fp16(), m->t("y"), n);
  }
};

std::vector<float> refSlice(int hin, int win, int cin, const SliceRange& rh, const SliceRange& rw, const SliceRange& rc,
                            const int dims[3]) {
  std::vector<float> out;
  for (int h = 0; h < dims[0]; ++h) {
    for (int w = 0; w < dims[1]; ++w) {
      for (int c = 0; c < dims[2]; ++c) {
        out.push_back(static_cast<float>(((rh.start + h * rh.step) * win + rw.start + w * rw.step) * cin + rc.start +
                                         c * rc.step));
      }
    }
  }
  (void)hin;
  return out;
}

TEST_P(SliceTest, ChannelRangeFastPath) {
  Layer* l = make({{15, 45, 3, 1}});
  int d[3];
  const auto y = slice(l, 2, 3, 48, d);
  EXPECT_EQ(d[2], 30);
  EXPECT_EQ(y, refSlice(2, 3, 48, {0, 2, 1}, {0, 3, 1}, {15, 45, 1}, d));
}

TEST_P(SliceTest, NoValidGroupCopiesAndStoresTheWholeAxes) {
  // Axis 4, step 0, start -1 and end -1 are all ignored.
  Layer* l = make({{0, 2, 4, 1}, {0, 2, 1, 0}, {-1, 2, 1, 1}, {0, -1, 2, 1}});
  int d[3];
  EXPECT_EQ(slice(l, 3, 4, 5, d), iota(60));
  auto* s = dynamic_cast<core::Slice*>(l);
  EXPECT_EQ(s->ranges[1].start, 0);
  EXPECT_EQ(s->ranges[1].end, 3);
  EXPECT_EQ(s->ranges[2].end, 4);
  EXPECT_EQ(s->ranges[3].end, 5);
  EXPECT_EQ(s->ranges[3].step, 1);
}

TEST_P(SliceTest, StepsTruncateAndTheLaterGroupWins) {
  int d[3];
  Layer* a = make({{0, 5, 3, 2}});
  EXPECT_EQ(slice(a, 1, 2, 6, d), (std::vector<float>{0, 2, 6, 8}));  // 2 channels, not 3
  reset();
  Layer* b = make({{1, 7, 1, 2}});
  EXPECT_EQ(slice(b, 8, 1, 2, d), (std::vector<float>{2, 3, 6, 7, 10, 11}));  // rows 1, 3, 5
  reset();
  Layer* c = make({{0, 2, 3, 1}, {3, 5, 3, 1}});
  EXPECT_EQ(slice(c, 1, 2, 6, d), (std::vector<float>{3, 4, 9, 10}));
}

TEST_P(SliceTest, NegativeStepsCountDownAndEqualSizesStillReverse) {
  int d[3];
  Layer* a = make({{4, 0, 1, -1}});
  EXPECT_EQ(slice(a, 6, 1, 1, d), (std::vector<float>{4, 3, 2, 1}));
  reset();
  // The whole width reversed: as many columns as the input, but not in order.
  Layer* b = make({{4, -5, 2, -1}});
  EXPECT_EQ(slice(b, 2, 5, 2, d), (std::vector<float>{8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 18, 19, 16, 17, 14, 15, 12, 13, 10, 11}));
}

TEST_P(SliceTest, RangesOutsideTheInputAreHeldToIt) {
  int d[3];
  Layer* a = make({{40, 60, 3, 1}});
  auto y = slice(a, 1, 2, 48, d);
  EXPECT_EQ(d[2], 8);
  EXPECT_EQ(y, refSlice(1, 2, 48, {0, 1, 1}, {0, 2, 1}, {40, 48, 1}, d));
  reset();
  Layer* b = make({{9, 12, 1, 1}});  // rows 9.. of a 4-row input: nothing
  y = slice(b, 4, 2, 3, d);
  EXPECT_EQ(d[0], 0);
  reset();
  Layer* c = make({{10, 1, 2, -2}});  // counting down from past the end: columns 5, 3
  y = slice(c, 1, 6, 1, d);
  EXPECT_EQ(y, (std::vector<float>{5, 3}));
}

TEST_P(SliceTest, ForwardRefusesStoredRangesThatReadOutside) {
  Layer* l = make({{0, 8, 3, 1}});
  fillAs(fp16(), &m->t("x"), 1, 2, 8, iota(16));
  ASSERT_TRUE(l->reshape());
  presetAs(fp16(), &m->t("y"), 16, 0);
  dynamic_cast<core::Slice*>(l)->ranges[3].start = 4;  // 8 channels from 4 would pass the pixel
  EXPECT_EQ(l->forward(&m->env), 0);
  EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y"), 0, 16));
}

// ---- Split ----------------------------------------------------------------------------------------

class SplitTest : public MoveTest {
 protected:
  void split(int pixels, int cin, int k) {
    std::vector<std::string> io{"x"};
    for (int i = 0; i < std::min(k, 7); ++i) io.push_back("y" + std::to_string(i));
    NodeBuilder nb("Split", {});
    nb.io(io);
    Layer* l = m->keep(createSimdSplit(nb.node(), &m->tensors, &m->constants));
    // A node names at most 8 tensors: more outputs are linked afterwards.
    for (int i = 7; i < k; ++i) l->outputs.push_back(&m->t("y" + std::to_string(i)));
    fillAs(fp16(), &m->t("x"), 1, pixels, cin, iota(static_cast<size_t>(pixels) * cin));
    ASSERT_TRUE(l->reshape());
    const int cout = cin / k;
    const size_t n = static_cast<size_t>(pixels) * cout;
    for (int i = 0; i < k; ++i) presetAs(fp16(), &m->t("y" + std::to_string(i)), n, 8);
    ASSERT_EQ(l->forward(&m->env), 1);
    for (int i = 0; i < k; ++i) {
      const Tensor& y = m->t("y" + std::to_string(i));
      EXPECT_EQ(y.dims[3], cout);
      std::vector<float> ref;
      for (int p = 0; p < pixels; ++p) {
        for (int c = 0; c < cout; ++c) ref.push_back(static_cast<float>(p * cin + i * cout + c));
      }
      EXPECT_EQ(readAs(fp16(), y, n), ref) << "output " << i;
      EXPECT_TRUE(sentinelsIntactAs(fp16(), y, n, 8));
    }
  }
};

TEST_P(SplitTest, EqualConsecutiveParts) {
  split(3, 48, 2);   // channels 0..23 and 24..47
  reset();
  split(11, 3, 3);   // three planes, 11 pixels: a vector step and a rest
  reset();
  split(4, 20, 5);   // 4 channels each
  reset();
  split(2, 20, 10);  // more than 8 outputs
  reset();
  split(5, 4, 3);    // 4 channels into 3 outputs of one channel: the last channel is not taken
}

INSTANTIATE_TEST_SUITE_P(Precisions, ShuffleTest, ::testing::Values(false, true));
INSTANTIATE_TEST_SUITE_P(Precisions, ShuffleSplit2Test, ::testing::Values(false, true));
INSTANTIATE_TEST_SUITE_P(Precisions, SliceTest, ::testing::Values(false, true));
INSTANTIATE_TEST_SUITE_P(Precisions, SplitTest, ::testing::Values(false, true));

}  // namespace
}  // namespace face_roi
