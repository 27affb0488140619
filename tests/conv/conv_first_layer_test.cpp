// The first-layer kernels against the scalar reference: per window row the taps (kx 0, ci), (kx 2, ci)
// for each ci, then (kx 1, ci); the pad row above the image is a row of zeros whose products are added,
// the pad column left of it is left out. fp32 rounds each product before the addition, fp16 does one
// half fused multiply-add per tap. Byte images are the normaliser's values, row by row.
#include <gtest/gtest.h>

#include <string>

#include "layers/conv/conv_first_layer.h"
#include "tests/conv/support/family_tester.h"

namespace face_roi::testing::family {
namespace {

const Member kMembers[] = {
    {"C3F32x8", simd::convFirstLayerC3F32x8, false, 8, 3},
    {"C3F32x12", simd::convFirstLayerC3F32x12, false, 12, 3},
    {"C3F32x4", simd::convFirstLayerC3F32x4, false, 4, 3},
    {"C1F32x4", simd::convFirstLayerC1F32x4, false, 4, 1},
    {"C3F16x8", simd::convFirstLayerC3F16x8, true, 8, 3},
    {"C3F16x12", simd::convFirstLayerC3F16x12, true, 12, 3},
    {"C3F16x8Lane4", simd::convFirstLayerC3F16x8Lane4, true, 8, 3},
    {"C3F16x4", simd::convFirstLayerC3F16x4, true, 4, 3},
    {"C1F16x8", simd::convFirstLayerC1F16x8, true, 8, 1},
    {"C1F16x4", simd::convFirstLayerC1F16x4, true, 4, 1},
};

class FirstLayer : public MemberTest<Family::FirstLayer, Mark::Skipped> {
 protected:
  int cIn() const { return GetParam().cIn; }
};

// Output widths 1 to 3 (one partial tile), 4 (one tile), 5 to 7 and 9 (the last tile shifted back),
// 8 and 12; even images with all pads 1 and odd ones with the right and bottom pads 0; output channels
// of one block, a shifted block, several blocks and fewer than one block.
TEST_P(FirstLayer, ShapesAndChannelBlocks) {
  const int B = block();
  const int outs[] = {B, B + 1, 2 * B, B / 2 + 1, 3};
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12};
  uint32_t seed = 1;
  for (int cOut : outs)
    for (int wOut : widths) {
      SCOPED_TRACE("cOut " + std::to_string(cOut) + " wOut " + std::to_string(wOut));
      check(tester().input(4, 2 * wOut, cIn()).outputChannels(cOut).seed(seed++));
      check(tester().input(5, 2 * wOut + 1, cIn()).pads(1, 0, 1, 0).outputChannels(cOut).seed(seed++));
    }
}

TEST_P(FirstLayer, NetworkInputSize) {
  // 128 x 128 in, 64 x 64 out: the last row and column read input rows and columns 125 to 127.
  check(tester().input(128, 128, cIn()).outputChannels(GetParam().block));
  check(tester().input(15, 15, cIn()).pads(1, 0, 1, 0).outputChannels(GetParam().block + 2));
}

TEST_P(FirstLayer, ByteImages) {
  const int B = block();
  check(tester().input(6, 10, cIn()).outputChannels(B).bytes(0.0f, 1.0f / 255.0f));
  // Rows of 3 x 37 = 111 values: the normaliser's blocks of 16 and its remainder inside every row.
  check(tester().input(6, 37, cIn()).pads(1, 0, 1, 0).outputChannels(B + 1).bytes(127.5f, 1.0f / 128.0f).relu());
  check(tester().input(8, 8, cIn()).outputChannels(B).bytes(10.0f, 0.125f));
  // Both buffers: the float one is read, mean and scale are not applied.
  check(tester().input(6, 10, cIn()).outputChannels(B).data(InputData::FloatAndBytes));
}

TEST_P(FirstLayer, WithoutInputDataDeclinesAfterMarking) {
  // Nothing written, the fusable activation already marked skipped; not fused kinds stay unmarked.
  tester().input(8, 8, cIn()).outputChannels(GetParam().block).relu().data(InputData::None)
      .testDeclines(GetParam().kernel, true);
  tester().input(8, 8, cIn()).outputChannels(GetParam().block).activation(5).data(InputData::None)
      .testDeclines(GetParam().kernel, true);
}

TEST_P(FirstLayer, FusedActivationsAndTheirMark) {
  const int B = block();
  check(tester().input(6, 10, cIn()).outputChannels(B + 1).relu());
  check(tester().input(6, 10, cIn()).outputChannels(B).boundedRelu(0.2f));
  check(tester().input(6, 10, cIn()).outputChannels(B).leakyRelu(0.1f));
  check(tester().input(6, 10, cIn()).outputChannels(B).activation(5));
  check(tester().input(6, 10, cIn()).outputChannels(B).foreignActivation());
}

TEST_P(FirstLayer, BiasFormsAndEmptyShapes) {
  const int B = block();
  check(tester().input(4, 8, cIn()).outputChannels(B + 1).zeroTensorBias());
  check(tester().input(4, 8, cIn()).outputChannels(B + 1).nullBias().relu());
  check(tester().input(4, 8, cIn()).outputChannels(2 * B).shortBias(2));
  check(tester().input(4, 8, cIn()).outputChannels(0));
  check(tester().input(0, 8, cIn()).pads(1, 1, 1, 0).outputChannels(B));  // H_out = 0
}

// What the kernels assume and check: pad_top 1, the last window row and column inside the image, the
// member's channel count. Outside it they decline and mark nothing.
TEST_P(FirstLayer, DeclinesLayersOutsideItsAssumptions) {
  const simd::ConvKernel k = GetParam().kernel;
  const int B = block();
  tester().input(8, 8, cIn()).pads(1, 1, 0, 1).outputChannels(B).relu().testDeclines(k);
  tester().input(8, 8, cIn()).pads(1, 1, 2, 0).outputChannels(B).testDeclines(k);
  // Odd sizes with every pad 1: the last window reaches past the image.
  tester().input(9, 8, cIn()).outputChannels(B).relu().testDeclines(k);
  tester().input(8, 9, cIn()).outputChannels(B).testDeclines(k);
  tester().input(8, 8, 4 - cIn()).outputChannels(B).testDeclines(k);
  tester().input(8, 8, cIn()).pads(0, 1, 1, 1).outputChannels(B).testDeclines(k);
}

INSTANTIATE_TEST_SUITE_P(Members, FirstLayer, ::testing::ValuesIn(kMembers), memberName);

TEST(FirstLayerLayer, ForwardComputesThroughTheFamily) {
  // The network's stem: 128 x 128 x 3 into 8 channels.
  FamilyTester(Family::FirstLayer).input(128, 128, 3).outputChannels(8).testForward(Mark::Skipped);
  FamilyTester(Family::FirstLayer).input(16, 16, 1).outputChannels(6).relu().testForward(Mark::Skipped);
  if (!processorHasFp16()) return;
  FamilyTester(Family::FirstLayer).fp16().input(128, 128, 3).outputChannels(8).testForward(Mark::Skipped);
  FamilyTester(Family::FirstLayer).fp16().input(16, 16, 3).outputChannels(6).bytes(0.0f, 1.0f / 255.0f)
      .testForward(Mark::Skipped);
}

}  // namespace
}  // namespace face_roi::testing::family
