// The pointwise kernels against the scalar reference: bias, then one product per input channel in
// ascending order (fp32 product rounded before the addition, fp16 one half fused multiply-add).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "layers/conv/conv_pointwise.h"
#include "tests/conv/support/family_tester.h"

namespace face_roi::testing::family {
namespace {

const Member kMembers[] = {
    {"F32x12", simd::convPointwiseF32x12, false, 12},   {"F32x8", simd::convPointwiseF32x8, false, 8},
    {"F32x4", simd::convPointwiseF32x4, false, 4},      {"F16x16", simd::convPointwiseF16x16, true, 16},
    {"F16x8", simd::convPointwiseF16x8, true, 8},       {"F16x12", simd::convPointwiseF16x12, true, 12},
    {"F16x8Lane4", simd::convPointwiseF16x8Lane4, true, 8}, {"F16x4", simd::convPointwiseF16x4, true, 4},
};

class Pointwise : public MemberTest<Family::Pointwise, Mark::ComputedByProducer> {};

// Pixel counts around the 4-pixel tile (P < 4, every remainder, tiles across row ends) against input
// channel counts around the runs of 4 and 8 channels, and output channels of one block, a block shifted
// back, several blocks and fewer channels than one block.
TEST_P(Pointwise, ShapesAndChannelBlocks) {
  const int B = block();
  const int outs[] = {B, B + B / 2, 3 * B + 1, 2 * B, B - 1, B / 2 + 1};
  struct Px { int h, w; } pixels[] = {{1, 3}, {1, 1}, {3, 3}, {2, 5}, {4, 4}, {3, 5}};
  const int ins[] = {1, 3, 4, 5, 8, 11, 16, 19};
  uint32_t seed = 1;
  for (int cOut : outs)
    for (const Px& p : pixels)
      for (int cIn : ins) {
        SCOPED_TRACE(std::to_string(p.h) + "x" + std::to_string(p.w) + " cIn " + std::to_string(cIn) + " cOut " +
                     std::to_string(cOut));
        check(tester().input(p.h, p.w, cIn).outputChannels(cOut).seed(seed++));
      }
}

TEST_P(Pointwise, FusedActivationsAndTheirMark) {
  const int B = block();
  check(tester().input(3, 3, 7).outputChannels(2 * B).relu());
  check(tester().input(3, 3, 7).outputChannels(B + 4).boundedRelu(0.25f));
  check(tester().input(3, 3, 7).outputChannels(B).leakyRelu(0.1f));
  check(tester().input(2, 3, 9).outputChannels(B).boundedRelu(6.0f));
  // Not fused: sigmoid, an unknown kind, an activation of another class.
  check(tester().input(3, 3, 7).outputChannels(B).activation(5));
  check(tester().input(3, 3, 7).outputChannels(B).activation(40));
  check(tester().input(3, 3, 7).outputChannels(B).foreignActivation());
}

TEST_P(Pointwise, NanSumsStayNanUnderEveryFusedKind) {
  const int B = block();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN in pixel 0 and in the last (single) pixel.
  for (int kind : {1, 2, 6}) {
    FamilyTester t = tester().input(1, 5, 6).outputChannels(B).inputValue(2, nan).inputValue(4 * 6 + 5, nan);
    if (kind == 1) t.relu();
    if (kind == 2) t.boundedRelu(6.0f);
    if (kind == 6) t.leakyRelu(0.2f);
    check(t);
  }
}

TEST_P(Pointwise, BiasForms) {
  const int B = block();
  check(tester().input(2, 3, 5).outputChannels(B + 3).zeroTensorBias());
  check(tester().input(2, 3, 5).outputChannels(B + 3).nullBias().relu());
  // Fewer bias values than channels: the rest is zero, nothing past them is read.
  check(tester().input(2, 3, 5).outputChannels(2 * B).shortBias(B + 1));
  check(tester().input(2, 3, 5).outputChannels(B).shortBias(1));
}

TEST_P(Pointwise, EmptyShapes) {
  const int B = block();
  check(tester().input(2, 3, 5).outputChannels(0));
  check(tester().input(0, 3, 5).outputChannels(B));
  // No input channels: every value is the bias through the activation.
  check(tester().input(2, 3, 0).outputChannels(B).leakyRelu(0.5f));
}

// A padded 1x1 layer has a larger output than input: the kernel must not map pixel p to pixel p.
TEST_P(Pointwise, DeclinesPaddedLayersWithoutWritingOrMarking) {
  const int B = block();
  tester().input(3, 3, 4).outputChannels(B).pads(1, 1, 1, 1).relu().testDeclines(GetParam().kernel);
  tester().input(3, 3, 4).outputChannels(B).pads(0, 1, 0, 0).testDeclines(GetParam().kernel);
}

INSTANTIATE_TEST_SUITE_P(Members, Pointwise, ::testing::ValuesIn(kMembers), memberName);

// The vector level's forward reaches the family in both precisions (the trees pick the member by C_out).
TEST(PointwiseLayer, ForwardComputesThroughTheFamily) {
  for (int cOut : {24, 20, 5}) FamilyTester(Family::Pointwise).input(3, 5, 7).outputChannels(cOut).relu()
      .testForward(Mark::ComputedByProducer);
  if (!processorHasFp16()) return;
  for (int cOut : {20, 12, 4}) FamilyTester(Family::Pointwise).fp16().input(3, 5, 7).outputChannels(cOut).relu()
      .testForward(Mark::ComputedByProducer);
}

}  // namespace
}  // namespace face_roi::testing::family
