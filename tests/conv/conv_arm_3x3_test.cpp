// The ARM-level general 3x3 kernels against the scalar reference in their orders: interior tiles
// ky, channel group, kx, lane with fused multiply-adds; border columns (and the interior's leftover)
// ky, kx, ci, multiply then add. Strides, pads and dilations that move the border, rows without an
// interior tile, windows wholly in the padding, shifted and partial channel blocks, input channels not
// a multiple of 4, the fused ReLU.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "layers/conv/conv_arm.h"
#include "tests/conv/support/conv_arm_reference.h"

namespace face_roi::testing {
namespace {

using K = arm::ArmConvKernelId;

struct Geometry {
  const char* what;
  int hIn, wIn, sh, sw, pl, pr, pt, pb, dh, dw;
};

const Geometry kGeometries[] = {
    {"s1 p1", 6, 13, 1, 1, 1, 1, 1, 1, 1, 1},
    {"s2 p1 W_in 32 (interior 1..8)", 5, 32, 2, 2, 1, 1, 1, 1, 1, 1},
    {"s2 p1 W_in 16 (no interior for 8)", 5, 16, 2, 2, 1, 1, 1, 1, 1, 1},
    {"d2 p2", 7, 14, 1, 1, 2, 2, 2, 2, 2, 2},
    {"no pads", 5, 11, 1, 1, 0, 0, 0, 0, 1, 1},
    {"pads 1,0,0,2", 5, 12, 1, 1, 1, 0, 0, 2, 1, 1},
    {"pad 4 (windows in the padding)", 3, 5, 1, 1, 4, 4, 4, 4, 1, 1},
    {"s(2,3) d(1,2)", 9, 25, 2, 3, 2, 1, 1, 0, 1, 2},
    {"W_out below left + right", 4, 2, 1, 1, 2, 2, 1, 1, 1, 1},
    {"one column", 3, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

struct Channels {
  K id;
  int cIn, cOut;
};
const Channels kChannels[] = {
    {K::Conv3x3F32x16, 4, 16}, {K::Conv3x3F32x16, 8, 12}, {K::Conv3x3F32x16, 12, 32},
    {K::Conv3x3F32x8, 4, 8},   {K::Conv3x3F32x8, 8, 24},
    {K::Conv3x3F32x4, 3, 4},   {K::Conv3x3F32x4, 5, 6},   {K::Conv3x3F32x4, 4, 2},
    {K::Conv3x3F32x4, 3, 3},   {K::Conv3x3F32x4, 7, 11},
};

TEST(ArmConv3x3, GeometriesAndChannelBlocks) {
  uint32_t seed = 1;
  for (const Geometry& g : kGeometries) {
    for (const Channels& c : kChannels) {
      SCOPED_TRACE(std::string(g.what) + " cIn " + std::to_string(c.cIn) + " cOut " + std::to_string(c.cOut));
      ConvTester t;
      t.input(g.hIn, g.wIn, c.cIn).outputChannels(c.cOut).kernel(3, 3).stride(g.sh, g.sw);
      t.pads(g.pl, g.pr, g.pt, g.pb).dilation(g.dh, g.dw).seed(seed++);
      if (seed % 2 == 0) t.relu();
      checkArmKernel(t, c.id);
    }
  }
}

TEST(ArmConv3x3, ActivationsNanAndTheLanesBeyondTheChannels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  checkArmKernel(ConvTester().input(5, 12, 8).outputChannels(16).kernel(3, 3).pad(1).relu(), K::Conv3x3F32x16, false,
                 {{8 * 13, nan}});
  checkArmKernel(ConvTester().input(5, 12, 8).outputChannels(8).kernel(3, 3).stride(2).pad(1).boundedRelu(0.2f),
                 K::Conv3x3F32x8);
  checkArmKernel(ConvTester().input(5, 12, 3).outputChannels(4).kernel(3, 3).pad(1).leakyRelu(0.2f), K::Conv3x3F32x4);
  // Three channels a pixel: a pixel's channel group takes one lane of the next pixel, which holds
  // infinity; loaded as it is it would meet a zero weight and give NaN in the interior columns.
  std::vector<std::pair<size_t, float>> infinities;
  for (size_t p = 1; p < 5 * 12; p += 2) infinities.push_back({p * 3, inf});
  checkArmKernel(ConvTester().input(5, 12, 3).outputChannels(5).kernel(3, 3).pad(1).relu(), K::Conv3x3F32x4, false,
                 infinities);
}

TEST(ArmConv3x3, TheNetworksLayersThroughTheLayer) {
  // Stride-1 12 to 12 channels (conv3x3F32x16) and the stride-2 layers (conv3x3F32x8).
  checkArmKernel(ConvTester().input(16, 16, 12).outputChannels(12).kernel(3, 3).pad(1).relu(), K::Conv3x3F32x16, true);
  checkArmKernel(ConvTester().input(64, 64, 4).outputChannels(8).kernel(3, 3).stride(2).pad(1).relu(), K::Conv3x3F32x8,
                 true);
  checkArmKernel(ConvTester().input(16, 16, 24).outputChannels(24).kernel(3, 3).stride(2).pad(1), K::Conv3x3F32x8, true);
  // A dilated layer of three input channels on the four-channel member.
  checkArmKernel(ConvTester().input(12, 12, 3).outputChannels(16).kernel(3, 3).dilation(2).pad(2), K::Conv3x3F32x4, true);
}

TEST(ArmConv3x3, TheBorderFunctionStopsAtItsEnd) {
  // The named border function of the four-channel member: a cursor at or past the end writes nothing.
  float out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  int32_t cursor = 5;
  arm::Conv3x3F32x4Row row{&cursor, 1, nullptr, 1, 4, out, 0, 2, 4, nullptr, nullptr, 4, 0, 0, 0, 1, nullptr, 4,
                           false, 1};
  arm::conv3x3F32x4Border(row, 3);
  EXPECT_EQ(cursor, 5);
  for (float v : out) EXPECT_EQ(v, 1.0f);
}

}  // namespace
}  // namespace face_roi::testing
