// The general, dilated and scalar convolution kernels against the scalar reference in their order of
// accumulation: borders, interior tiles of every remainder, strides, pads, dilations, channel blocks
// (the shifted last block, C_out below the block), fused activations and their marks, NaN inputs.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "layers/conv/conv_dilated.h"
#include "layers/conv/conv_general.h"
#include "tests/conv/support/conv_tester.h"

namespace face_roi::testing {
namespace {

using simd::ConvKernel;

struct Case {
  std::string what;
  std::function<ConvTester()> make;
};

// Shapes every general member runs, with C_out supplied by the member: each one stresses another part
// of the row scheme.
std::vector<Case> generalShapes(int cOut) {
  return {
      // 9x9, 5x5, stride 2, pads 2: W_out 5, L = R = 1, no interior tile.
      {"5x5 s2 p2 no tile", [=] { return ConvTester().input(9, 9, 3).outputChannels(cOut).kernel(5, 5).stride(2).pad(2).relu(); }},
      // 12x12, 5x5, no pads: W_out 8, two tiles, no border column.
      {"5x5 p0 two tiles", [=] { return ConvTester().input(12, 12, 5).outputChannels(cOut).kernel(5, 5); }},
      // Interior remainders 0..3 after the tiles (n = W_out - 2 = 4..7), and n = 3 (no tile), 0, below 0.
      {"3x3 p1 w6", [=] { return ConvTester().input(3, 6, 4).outputChannels(cOut).kernel(3, 3).pad(1).boundedRelu(0.25f); }},
      {"3x3 p1 w7", [=] { return ConvTester().input(3, 7, 4).outputChannels(cOut).kernel(3, 3).pads(1, 1, 0, 2); }},
      {"3x3 p1 w8", [=] { return ConvTester().input(2, 8, 2).outputChannels(cOut).kernel(3, 3).pad(1).leakyRelu(0.1f); }},
      {"3x3 p1 w9", [=] { return ConvTester().input(2, 9, 3).outputChannels(cOut).kernel(3, 3).pad(1); }},
      {"3x3 p1 w5", [=] { return ConvTester().input(2, 5, 3).outputChannels(cOut).kernel(3, 3).pad(1); }},
      {"3x3 p1 w2", [=] { return ConvTester().input(2, 2, 3).outputChannels(cOut).kernel(3, 3).pad(1); }},
      // A left pad wider than the output: the left border stops at W_out, nothing remains.
      {"pad wider than output", [=] { return ConvTester().input(2, 1, 2).outputChannels(cOut).kernel(1, 3).pads(5, 0, 0, 0).relu(); }},
      // Pads at least the kernel size: whole rows and columns of the window in the padding.
      {"pad beyond kernel", [=] { return ConvTester().input(3, 3, 2).outputChannels(cOut).kernel(2, 2).pad(3).leakyRelu(0.5f); }},
      // Asymmetric pads, stride 1: L = 0, R = 2.
      {"pads 0/2", [=] { return ConvTester().input(4, 10, 3).outputChannels(cOut).kernel(3, 3).pads(0, 2, 1, 0); }},
      // 1x1 at stride 2 (the pointwise family needs stride 1), and a padded 1x1.
      {"1x1 s2", [=] { return ConvTester().input(9, 9, 6).outputChannels(cOut).kernel(1, 1).stride(2); }},
      {"1x1 padded", [=] { return ConvTester().input(5, 6, 5).outputChannels(cOut).kernel(1, 1).pad(1).relu(); }},
      // Unequal strides and kernel sides; no bias.
      {"3x5 s(2,3)", [=] { return ConvTester().input(11, 17, 3).outputChannels(cOut).kernel(3, 5).stride(2, 3).pads(2, 1, 1, 2).noBias(); }},
      // Deep input: runs of many channels in groups of 4 and a remainder.
      {"3x3 c19 s1", [=] { return ConvTester().input(6, 13, 19).outputChannels(cOut).kernel(3, 3).pads(1, 1, 1, 1).relu(); }},
      // NaN in the input stays NaN through every fused kind.
      {"NaN relu", [=] { return ConvTester().input(4, 9, 3).outputChannels(cOut).kernel(3, 3).pad(1).relu().inputValue(40, std::numeric_limits<float>::quiet_NaN()); }},
      {"NaN bounded", [=] { return ConvTester().input(4, 9, 3).outputChannels(cOut).kernel(3, 3).pad(1).boundedRelu(6.0f).inputValue(7, std::numeric_limits<float>::quiet_NaN()); }},
      {"NaN leaky", [=] { return ConvTester().input(4, 9, 3).outputChannels(cOut).kernel(3, 3).pad(1).leakyRelu(0.1f).inputValue(50, std::numeric_limits<float>::quiet_NaN()); }},
      // Not fused: a sigmoid, and an activation of another class.
      {"sigmoid not fused", [=] { return ConvTester().input(4, 9, 3).outputChannels(cOut).kernel(3, 3).pad(1).activation(5); }},
      {"foreign not fused", [=] { return ConvTester().input(4, 9, 3).outputChannels(cOut).kernel(3, 3).pad(1).foreignActivation(); }},
  };
}

std::vector<Case> dilatedShapes(int cOut) {
  return {
      // 5x5, dilation 2, pads 4: W_out = W_in, L = R = 4, every interior tap inside.
      {"5x5 d2 p4", [=] { return ConvTester().input(13, 14, 3).outputChannels(cOut).kernel(5, 5).dilation(2).pad(4).relu(); }},
      {"3x3 d(2,1)", [=] { return ConvTester().input(9, 10, 5).outputChannels(cOut).kernel(3, 3).dilation(2, 1).pad(1).leakyRelu(0.1f); }},
      {"3x3 d(1,3) s2", [=] { return ConvTester().input(9, 17, 4).outputChannels(cOut).kernel(3, 3).dilation(1, 3).stride(2).pads(3, 2, 1, 1); }},
      // Dilation larger than the input: taps clipped row by row and column by column.
      {"d7 over 5x5", [=] { return ConvTester().input(5, 5, 2).outputChannels(cOut).kernel(3, 3).dilation(7).pad(7).boundedRelu(0.5f); }},
      {"d2 no bias", [=] { return ConvTester().input(8, 12, 6).outputChannels(cOut).kernel(2, 3).dilation(3, 2).noBias(); }},
  };
}

struct Member {
  const char* name;
  ConvKernel kernel;
  bool fp16;
  std::vector<int> outputs;  // C_out values to run
};


void runMember(const Member& m, std::vector<Case> (*shapes)(int), RefOrder order, bool fuses) {
  uint32_t seed = 1;
  for (int cOut : m.outputs) {
    for (const Case& c : shapes(cOut)) {
      SCOPED_TRACE(std::string(m.name) + ", C_out " + std::to_string(cOut) + ", " + c.what);
      ConvTester t = c.make();
      t.fp16(m.fp16).seed(seed++).test(m.kernel, order, fuses);
    }
  }
}

// C_out lists: whole blocks, shifted last blocks, C_out below the block, 0.
TEST(ConvGeneral, F32x8) { runMember({"F32x8", simd::convGeneralF32x8, false, {8, 16, 0}}, generalShapes, RefOrder::Direct, true); }
TEST(ConvGeneral, F32x4) { runMember({"F32x4", simd::convGeneralF32x4, false, {4, 6, 3, 2, 9}}, generalShapes, RefOrder::Direct, true); }
TEST(ConvGeneral, F16x16) { runMember({"F16x16", simd::convGeneralF16x16, true, {16, 32}}, generalShapes, RefOrder::Direct, true); }
TEST(ConvGeneral, F16x8) { runMember({"F16x8", simd::convGeneralF16x8, true, {8, 24, 20, 12}}, generalShapes, RefOrder::Direct, true); }
TEST(ConvGeneral, F16x8Lane4) { runMember({"F16x8Lane4", simd::convGeneralF16x8Lane4, true, {8, 16}}, generalShapes, RefOrder::Direct, true); }
TEST(ConvGeneral, F16x4) { runMember({"F16x4", simd::convGeneralF16x4, true, {4, 6, 3, 2, 7}}, generalShapes, RefOrder::Direct, true); }

TEST(ConvDilated, F32x8) { runMember({"F32x8", simd::convDilatedF32x8, false, {8, 16}}, dilatedShapes, RefOrder::Direct, true); }
TEST(ConvDilated, F32x4) { runMember({"F32x4", simd::convDilatedF32x4, false, {4, 12}}, dilatedShapes, RefOrder::Direct, true); }
TEST(ConvDilated, F16x16) { runMember({"F16x16", simd::convDilatedF16x16, true, {16}}, dilatedShapes, RefOrder::Direct, true); }
TEST(ConvDilated, F16x8) { runMember({"F16x8", simd::convDilatedF16x8, true, {8, 24}}, dilatedShapes, RefOrder::Direct, true); }
TEST(ConvDilated, F16x8Lane4) { runMember({"F16x8Lane4", simd::convDilatedF16x8Lane4, true, {8, 16}}, dilatedShapes, RefOrder::Direct, true); }
TEST(ConvDilated, F16x4) { runMember({"F16x4", simd::convDilatedF16x4, true, {4, 12}}, dilatedShapes, RefOrder::Direct, true); }

// The scalar members take everything, fuse nothing.
TEST(ConvScalar, F32) {
  runMember({"ScalarF32", simd::convScalarF32, false, {6, 1, 3}}, dilatedShapes, RefOrder::Scalar, false);
  runMember({"ScalarF32", simd::convScalarF32, false, {5}}, generalShapes, RefOrder::Scalar, false);
}
TEST(ConvScalar, F16) {
  runMember({"ScalarF16", simd::convScalarF16, true, {6, 1}}, dilatedShapes, RefOrder::Scalar, false);
  runMember({"ScalarF16", simd::convScalarF16, true, {5}}, generalShapes, RefOrder::Scalar, false);
}

TEST(ConvScalar, F16SumsInSinglePrecision) {
  // Products whose running sum passes 70000 (beyond the largest half) before later terms bring it back:
  // the stored half is the fp32 sum rounded once, not infinity. One output, 1x1 kernel, 4 channels:
  // 60000 + 25000 - 60000 + 1000 = 26000.
  ConvTester()
      .input(1, 1, 4)
      .outputChannels(1)
      .fp16()
      .data({300.0f, 250.0f, -300.0f, 1.0f}, {200.0f, 100.0f, 200.0f, 1000.0f}, {0.0f})
      .expect({26000.0f})
      .test(simd::convScalarF16, RefOrder::Scalar, false);
}

}  // namespace
}  // namespace face_roi::testing
