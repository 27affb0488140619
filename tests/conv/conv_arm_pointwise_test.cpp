// The ARM-level pointwise kernels against the scalar reference in their order (bias, then one fused
// multiply-add per input channel in ascending order): every pixel remainder of the tiles, shifted last
// blocks, input channels that are not a multiple of 4, the fused ReLU and the activations left to run
// themselves, canaries after the output and NaN sentinels after the input.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "layers/conv/conv.h"
#include "layers/conv/conv_arm.h"
#include "tests/conv/support/conv_arm_reference.h"

namespace face_roi::testing {
namespace {

using K = arm::ArmConvKernelId;

struct PwCase {
  K id;
  int h, w, cIn, cOut;
};

TEST(ArmPointwise, TilesBlocksAndChannels) {
  const PwCase cases[] = {
      // x16: tiles of 6, then single pixels (P = 5, 6, 7, 11, 12, 13, 20)
      {K::Conv1x1F32x16, 1, 5, 4, 16},   {K::Conv1x1F32x16, 2, 3, 8, 32},  {K::Conv1x1F32x16, 1, 7, 12, 16},
      {K::Conv1x1F32x16, 1, 11, 24, 48}, {K::Conv1x1F32x16, 3, 4, 4, 16},  {K::Conv1x1F32x16, 1, 13, 16, 32},
      {K::Conv1x1F32x16, 4, 5, 24, 48},  {K::Conv1x1F32x16, 1, 1, 4, 16},
      // x8: tiles of 8, then single pixels; C_out 12 and 20 shift their last block back
      {K::Conv1x1F32x8, 1, 8, 4, 8},     {K::Conv1x1F32x8, 3, 3, 8, 12},   {K::Conv1x1F32x8, 3, 5, 12, 20},
      {K::Conv1x1F32x8, 4, 4, 16, 24},   {K::Conv1x1F32x8, 1, 1, 8, 12},   {K::Conv1x1F32x8, 2, 7, 40, 13},
      {K::Conv1x1F32x8, 1, 7, 4, 9},
      // x4: tiles of 8 over channels rounded to 4; C_out 6 and 7 shift back
      {K::Conv1x1F32x4, 2, 4, 8, 4},     {K::Conv1x1F32x4, 4, 4, 1, 4},    {K::Conv1x1F32x4, 2, 8, 3, 6},
      {K::Conv1x1F32x4, 1, 8, 5, 7},     {K::Conv1x1F32x4, 3, 8, 6, 4},    {K::Conv1x1F32x4, 4, 6, 12, 10},
      // not a multiple of 8 pixels (the tree does not send these): the rest pixel by pixel
      {K::Conv1x1F32x4, 3, 3, 7, 5},
  };
  uint32_t seed = 1;
  for (const PwCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.w) + " cIn " + std::to_string(c.cIn) + " cOut " +
                 std::to_string(c.cOut));
    checkArmKernel(ConvTester().input(c.h, c.w, c.cIn).outputChannels(c.cOut).seed(seed++), c.id);
    checkArmKernel(ConvTester().input(c.h, c.w, c.cIn).outputChannels(c.cOut).relu().seed(seed++), c.id);
  }
}

TEST(ArmPointwise, OnlyReluIsFused) {
  for (K id : {K::Conv1x1F32x16, K::Conv1x1F32x8, K::Conv1x1F32x4}) {
    const int cOut = id == K::Conv1x1F32x16 ? 16 : 12;
    checkArmKernel(ConvTester().input(2, 4, 8).outputChannels(cOut).boundedRelu(0.25f), id);
    checkArmKernel(ConvTester().input(2, 4, 8).outputChannels(cOut).leakyRelu(0.1f), id);
    checkArmKernel(ConvTester().input(2, 4, 8).outputChannels(cOut).activation(5), id);
    checkArmKernel(ConvTester().input(2, 4, 8).outputChannels(cOut).foreignActivation(), id);
  }
}

TEST(ArmPointwise, NanSumsStayNanUnderRelu) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (K id : {K::Conv1x1F32x16, K::Conv1x1F32x8, K::Conv1x1F32x4}) {
    checkArmKernel(ConvTester().input(1, 8, 8).outputChannels(16).relu(), id, false, {{3, nan}, {7 * 8 + 7, nan}});
  }
}

TEST(ArmPointwise, LanesBeyondTheInputChannelsStayZero) {
  // Five channels a pixel: the second group of pixel 0 holds channel 4 and three lanes that belong to
  // pixel 1, whose first channel is infinite. Those lanes meet zero weights; loaded as they are, they
  // would make pixel 0's sums NaN (0 x Inf). The last pixel's group runs into the NaN sentinels past
  // the input likewise.
  const float inf = std::numeric_limits<float>::infinity();
  checkArmKernel(ConvTester().input(1, 8, 5).outputChannels(4), K::Conv1x1F32x4, false, {{5, inf}});
  checkArmKernel(ConvTester().input(2, 4, 6).outputChannels(8).relu(), K::Conv1x1F32x4, false, {{6, -inf}});
}

TEST(ArmPointwise, ThroughTheLayer) {
  // The ARM tree takes unpadded 1x1 layers before the vector level.
  checkArmKernel(ConvTester().input(4, 4, 24).outputChannels(48).relu(), K::Conv1x1F32x16, true);
  checkArmKernel(ConvTester().input(8, 8, 12).outputChannels(12).relu(), K::Conv1x1F32x8, true);
  checkArmKernel(ConvTester().input(8, 8, 8).outputChannels(4), K::Conv1x1F32x4, true);
  // No bias weight: the network's zero tensor.
  checkArmKernel(ConvTester().input(3, 5, 8).outputChannels(24).noBias(), K::Conv1x1F32x8, true);
}

// A layer outside a member's loops: the member declines and writes nothing.
TEST(ArmPointwise, MembersDeclineShapesTheyAreNotBuiltFor) {
  struct Bad {
    const char* what;
    simd::ConvKernel kernel;
    int cIn, cOut, pad, stride;
  } bad[] = {
      {"padded", arm::conv1x1F32x16, 8, 16, 1, 1},     {"stride 2", arm::conv1x1F32x8, 8, 16, 0, 2},
      {"x16, C_out 24", arm::conv1x1F32x16, 8, 24, 0, 1}, {"x16, C_in 6", arm::conv1x1F32x16, 6, 16, 0, 1},
      {"x8, C_out 4", arm::conv1x1F32x8, 8, 4, 0, 1},  {"x8, C_in 5", arm::conv1x1F32x8, 5, 8, 0, 1},
      {"x4, C_out 3", arm::conv1x1F32x4, 8, 3, 0, 1},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    Maps m;
    NodeBuilder nb("Conv", {"x", "y"}, {"w", "b"});
    nb.param(0, 1).param(1, 1).param(6, b.stride).param(7, b.stride);
    for (int i = 2; i < 6; ++i) nb.param(i, b.pad);
    Tensor& w = m.constants["w"];
    w.setDims(b.cOut, 1, 1, b.cIn);
    w.format = 1;
    w.allocateBuffer(kDataFp32, static_cast<uint64_t>(b.cOut) * b.cIn);
    fillF32(&m.constants["b"], 1, 1, b.cOut, std::vector<float>(b.cOut, 1.0f));
    auto* conv = m.keep<core::Conv>(createArmConv(nb.node(), &m.tensors, &m.constants));
    fillF32(&m.t("x"), 4, 4, b.cIn, std::vector<float>(16 * b.cIn, 1.0f));
    ASSERT_TRUE(conv->reshape());
    const size_t n = static_cast<size_t>(m.t("y").elementCount());
    presetBuffer(&m.t("y"), kDataFp32, n, 8);
    EXPECT_EQ(b.kernel(conv), 0);
    EXPECT_TRUE(sentinelsIntact(m.t("y"), kDataFp32, 0, n + 8));
  }
}

}  // namespace
}  // namespace face_roi::testing
