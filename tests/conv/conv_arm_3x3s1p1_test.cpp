// The ARM-level 3x3 stride-1 pad-1 kernels against the scalar reference in their order (bias, then per
// visited kernel row, input channel and kx one fused multiply-add; the columns outside the row are
// zeros): row widths that pick every column stage (8, 4, single), top and bottom pads of any size,
// shifted and partial blocks, input channels not a multiple of 4, the fused ReLU.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "layers/conv/conv_arm.h"
#include "tests/conv/support/conv_arm_reference.h"

namespace face_roi::testing {
namespace {

using K = arm::ArmConvKernelId;

TEST(ArmConv3x3S1P1, ColumnStagesPadsAndBlocks) {
  struct Channels { K id; int cIn, cOut; } channels[] = {
      {K::Conv3x3S1P1F32x8, 4, 8},  {K::Conv3x3S1P1F32x8, 8, 10}, {K::Conv3x3S1P1F32x8, 12, 24},
      {K::Conv3x3S1P1F32x4, 3, 2},  {K::Conv3x3S1P1F32x4, 5, 3},  {K::Conv3x3S1P1F32x4, 4, 7},
      {K::Conv3x3S1P1F32x4, 9, 12},
  };
  struct Rows { int hIn, pt, pb; } rows[] = {{5, 1, 1}, {1, 1, 1}, {4, 0, 2}, {3, 3, 0}, {2, 0, 0}};
  uint32_t seed = 1;
  for (const Channels& c : channels) {
    // 1 (both neighbours zero), 4 (four singles), 8 (two tiles of 4), 9, 12, 16, 21.
    for (int w : {1, 3, 4, 8, 9, 12, 16, 21}) {
      for (const Rows& r : rows) {
        SCOPED_TRACE("W " + std::to_string(w) + " H " + std::to_string(r.hIn) + " pads t/b " + std::to_string(r.pt) +
                     "/" + std::to_string(r.pb) + " cIn " + std::to_string(c.cIn) + " cOut " + std::to_string(c.cOut));
        ConvTester t;
        t.input(r.hIn, w, c.cIn).outputChannels(c.cOut).kernel(3, 3).pads(1, 1, r.pt, r.pb).seed(seed++);
        if (seed % 2 == 0) t.relu();
        checkArmKernel(t, c.id);
      }
    }
  }
}

TEST(ArmConv3x3S1P1, ActivationsNanAndTheLanesBeyondTheChannels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  checkArmKernel(ConvTester().input(4, 9, 8).outputChannels(8).kernel(3, 3).pad(1).relu(), K::Conv3x3S1P1F32x8, false,
                 {{17, nan}});
  checkArmKernel(ConvTester().input(4, 9, 8).outputChannels(8).kernel(3, 3).pad(1).boundedRelu(0.3f),
                 K::Conv3x3S1P1F32x8);
  checkArmKernel(ConvTester().input(4, 9, 5).outputChannels(4).kernel(3, 3).pad(1).activation(5), K::Conv3x3S1P1F32x4);
  std::vector<std::pair<size_t, float>> infinities;
  for (size_t p = 1; p < 4 * 9; p += 2) infinities.push_back({p * 5, inf});
  checkArmKernel(ConvTester().input(4, 9, 5).outputChannels(6).kernel(3, 3).pad(1), K::Conv3x3S1P1F32x4, false,
                 infinities);
}

TEST(ArmConv3x3S1P1, ThroughTheLayer) {
  checkArmKernel(ConvTester().input(9, 17, 8).outputChannels(8).kernel(3, 3).pad(1).relu(), K::Conv3x3S1P1F32x8, true);
  checkArmKernel(ConvTester().input(9, 17, 3).outputChannels(6).kernel(3, 3).pads(1, 1, 0, 2), K::Conv3x3S1P1F32x4, true);
}

}  // namespace
}  // namespace face_roi::testing
