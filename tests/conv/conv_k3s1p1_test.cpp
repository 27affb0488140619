// The 3x3 stride-1 pad-1 kernels against the scalar reference: tile columns [0, T) add their terms in
// the order kernel row, input channel, kernel column; the single-pixel columns kernel row, kernel
// column, input channel (T = W rounded down to 4, 0 for W = 4). fp32 rounds each product before the
// addition, fp16 does one half fused multiply-add per term.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "layers/conv/conv_k3s1p1.h"
#include "tests/conv/support/family_tester.h"

namespace face_roi::testing::family {
namespace {

const Member kMembers[] = {
    {"F32x8", simd::convK3S1P1F32x8, false, 8},         {"F32x4", simd::convK3S1P1F32x4, false, 4},
    {"F16x16", simd::convK3S1P1F16x16, true, 16},       {"F16x8", simd::convK3S1P1F16x8, true, 8},
    {"F16x8Lane4", simd::convK3S1P1F16x8Lane4, true, 8}, {"F16x4", simd::convK3S1P1F16x4, true, 4},
};

class K3S1P1 : public MemberTest<Family::K3S1P1, Mark::Skipped> {};

// Widths around the tile (1 to 3: single pixels; 4: single pixels by rule; 5 to 7: one tile and single
// pixels; 8, 9, 12, 13: several tiles, the last one ending at the right border or not), heights with
// and without a middle row, input channels around the run of 4, output channels of one block, a
// shifted last block, several blocks and fewer than one block.
TEST_P(K3S1P1, ShapesAndChannelBlocks) {
  const int B = block();
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13};
  const int heights[] = {1, 2, 3};
  const int ins[] = {1, 3, 4, 6, 9};
  const int outs[] = {B, B + 3, 2 * B, B / 2 + 1};
  uint32_t seed = 1;
  for (int w : widths)
    for (int h : heights)
      for (int cIn : ins)
        for (int cOut : outs) {
          SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(w) + " cIn " + std::to_string(cIn) + " cOut " +
                       std::to_string(cOut));
          check(tester().input(h, w, cIn).outputChannels(cOut).seed(seed++));
        }
}

TEST_P(K3S1P1, WiderChannelsAndRows) {
  const int B = block();
  check(tester().input(5, 9, 17).outputChannels(3 * B + 2));
  check(tester().input(4, 16, 24).outputChannels(2 * B));
  // The tiers of the trees: 20 channels through blocks of 8 start at 0, 8 and 12.
  check(tester().input(3, 8, 5).outputChannels(20));
}

TEST_P(K3S1P1, FusedActivationsAndTheirMark) {
  const int B = block();
  check(tester().input(3, 9, 5).outputChannels(B + 2).relu());
  check(tester().input(3, 9, 5).outputChannels(B).boundedRelu(0.25f));
  check(tester().input(3, 4, 5).outputChannels(B).boundedRelu(6.0f));
  check(tester().input(3, 9, 5).outputChannels(B + 2).leakyRelu(0.1f));
  check(tester().input(3, 9, 5).outputChannels(B).activation(5));
  check(tester().input(3, 9, 5).outputChannels(B).foreignActivation());
}

TEST_P(K3S1P1, NanSumsStayNan) {
  const int B = block();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int kind : {1, 2, 6}) {
    // A NaN at the image's last value: every output pixel whose window holds it (tiles and singles).
    FamilyTester t = tester().input(3, 6, 3).outputChannels(B).inputValue(3 * 6 * 3 - 1, nan);
    if (kind == 1) t.relu();
    if (kind == 2) t.boundedRelu(6.0f);
    if (kind == 6) t.leakyRelu(0.3f);
    check(t);
  }
}

TEST_P(K3S1P1, BiasFormsAndEmptyShapes) {
  const int B = block();
  check(tester().input(2, 5, 3).outputChannels(B + 1).zeroTensorBias());
  check(tester().input(2, 5, 3).outputChannels(B + 1).nullBias().leakyRelu(0.5f));
  check(tester().input(2, 5, 3).outputChannels(2 * B).shortBias(3));
  check(tester().input(2, 5, 3).outputChannels(0));
  check(tester().input(0, 5, 3).outputChannels(B));
  check(tester().input(2, 5, 0).outputChannels(B).relu());
}

// Other pads change the output size: the windows would not be the ones the kernel places.
TEST_P(K3S1P1, DeclinesOtherPads) {
  const int B = block();
  tester().input(6, 6, 4).outputChannels(B).pads(1, 1, 0, 0).relu().testDeclines(GetParam().kernel);
  tester().input(6, 6, 4).outputChannels(B).pads(2, 2, 2, 2).testDeclines(GetParam().kernel);
}

INSTANTIATE_TEST_SUITE_P(Members, K3S1P1, ::testing::ValuesIn(kMembers), memberName);

TEST(K3S1P1Layer, ForwardComputesThroughTheFamily) {
  for (int cOut : {12, 3}) FamilyTester(Family::K3S1P1).input(4, 9, 5).outputChannels(cOut).relu()
      .testForward(Mark::Skipped);
  if (!processorHasFp16()) return;
  for (int cOut : {32, 12, 6, 2}) FamilyTester(Family::K3S1P1).fp16().input(4, 9, 5).outputChannels(cOut).relu()
      .testForward(Mark::Skipped);
}

}  // namespace
}  // namespace face_roi::testing::family
