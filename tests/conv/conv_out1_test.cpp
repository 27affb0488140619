// The one-output-channel kernels against the reference in their orders: steps and border columns,
// group remainders, pads wider than the row, the line members' fused activations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "layers/conv/conv_out1.h"
#include "tests/conv/support/conv_tester.h"

namespace face_roi::testing {
namespace {

// Runs the one-output-channel kernels directly, without going through the selection trees. A Case
// pairs a label with a factory instead of a finished tester, because one list serves several
// kernels and runCases needs a fresh tester each time, to which it adds the precision and the seed
// before the comparison starts. The general kernels share one list, while the 1x3 and 3x1 kernels
// have a list each.
struct Case {
  std::string what;
  std::function<ConvTester()> make;
};

// order and fuses describe the kernel, not the case: the line kernels pass true even for the
// sigmoid and foreign-activation shapes, and the general kernels pass false even for the relu
// shape.
void runCases(const char* member, simd::ConvKernel kernel, bool fp16, RefOrder order, bool fuses,
              const std::vector<Case>& cases) {
  // Restarts at 11 on each call, so a seed depends only on the case's place in its list: the eight
  // general cases get 11 to 18 for every C_in.
  uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(member) + ", " + c.what);
    c.make().fp16(fp16).seed(seed++).test(kernel, order, fuses);
  }
}

// General members: C_in supplied by the caller; runs kw * C_in of every remainder.
std::vector<Case> generalCases(int cIn) {
  // cIn is captured by value because the lambdas run after this function has returned. In the
  // wide-pad shape, 2 columns and a left pad of 6 give 2 + 6 - 2 + 1 = 7 outputs, and columns 0 to
  // 4 reach no input, so they hold only the bias.
  return {
      {"3x3 p1", [=] { return ConvTester().input(7, 11, cIn).kernel(3, 3).pad(1); }},
      {"3x3 p1 relu not fused", [=] { return ConvTester().input(5, 9, cIn).kernel(3, 3).pad(1).relu(); }},
      {"5x5 s2 p2", [=] { return ConvTester().input(11, 13, cIn).kernel(5, 5).stride(2).pad(2); }},
      {"2x3 s(1,3) pads", [=] { return ConvTester().input(6, 20, cIn).kernel(2, 3).stride(1, 3).pads(2, 1, 1, 0); }},
      {"1x1", [=] { return ConvTester().input(3, 9, cIn).kernel(1, 1); }},
      {"pad wider than row", [=] { return ConvTester().input(3, 2, cIn).kernel(1, 2).pads(6, 0, 0, 0); }},
      {"pad beyond kernel", [=] { return ConvTester().input(2, 3, cIn).kernel(2, 2).pad(3).noBias(); }},
      {"w8 p0 two steps", [=] { return ConvTester().input(4, 10, cIn).kernel(3, 3); }},
  };
}

TEST(ConvOut1, F32) {
  for (int cIn : {1, 3, 4, 5, 7, 9}) {
    runCases(("Out1F32 C_in " + std::to_string(cIn)).c_str(), simd::convOut1F32, false, RefOrder::Out1Groups4, false,
             generalCases(cIn));
  }
}

TEST(ConvOut1, C2to1F32) {
  runCases("C2to1F32", simd::convC2to1F32, false, RefOrder::Out1Groups2, false, generalCases(2));
}

TEST(ConvOut1, DeepF16) {
  // With a 3-wide kernel these counts give runs of 24, 27, 48 and 9 values, which leave 0, 3, 0
  // and 1 beyond multiples of eight; with the 1x1 kernel, C_in 3 stays below eight altogether.
  for (int cIn : {8, 9, 16, 3}) {
    runCases(("Out1DeepF16 C_in " + std::to_string(cIn)).c_str(), simd::convOut1DeepF16, true, RefOrder::Out1Groups8,
             false, generalCases(cIn));
  }
}

TEST(ConvOut1, F16) {
  for (int cIn : {1, 2, 3, 5, 7, 8}) {
    runCases(("Out1F16 C_in " + std::to_string(cIn)).c_str(), simd::convOut1F16, true, RefOrder::Out1Groups4, false,
             generalCases(cIn));
  }
}

std::vector<Case> line1x3Cases() {
  return {
      {"p0", [] { return ConvTester().input(3, 13, 1).kernel(1, 3); }},
      {"p1 relu", [] { return ConvTester().input(4, 12, 1).kernel(1, 3).pads(1, 1, 0, 0).relu(); }},
      // pad_top 1 with kernel_h 1: output row 0 has no valid kernel row, it is the bias (activated).
      {"pad top 1 leaky", [] { return ConvTester().input(3, 21, 1).kernel(1, 3).pads(2, 1, 1, 0).leakyRelu(0.1f); }},
      {"stride h 2 bounded", [] { return ConvTester().input(7, 17, 1).kernel(1, 3).stride(2, 1).pads(1, 2, 0, 1).boundedRelu(0.3f); }},
      {"narrow", [] { return ConvTester().input(2, 3, 1).kernel(1, 3).pads(1, 1, 0, 0); }},
      {"sigmoid not fused", [] { return ConvTester().input(3, 13, 1).kernel(1, 3).pads(1, 1, 0, 0).activation(5); }},
  };
}

std::vector<Case> line3x1Cases() {
  // With a kernel one column wide, a padded column has no input at all. In the bounded shape
  // column 0 is such a column, and output row 0, under a top pad of 2, reaches the input with
  // kernel row 2 only.
  return {
      {"p0", [] { return ConvTester().input(6, 13, 1).kernel(3, 1); }},
      // pad_top 1: output row 0 uses kernel rows 1 and 2.
      {"pad top 1 relu", [] { return ConvTester().input(5, 12, 1).kernel(3, 1).pads(0, 0, 1, 1).relu(); }},
      {"stride h 2, pads w", [] { return ConvTester().input(9, 19, 1).kernel(3, 1).stride(2, 1).pads(2, 3, 1, 0).leakyRelu(0.25f); }},
      {"bounded", [] { return ConvTester().input(4, 25, 1).kernel(3, 1).pads(1, 0, 2, 2).boundedRelu(0.2f); }},
      {"foreign not fused", [] { return ConvTester().input(4, 9, 1).kernel(3, 1).foreignActivation(); }},
  };
}

TEST(ConvOut1Line, K1x3F32) { runCases("K1x3F32", simd::convOut1K1x3F32, false, RefOrder::Line4, true, line1x3Cases()); }
TEST(ConvOut1Line, K3x1F32) { runCases("K3x1F32", simd::convOut1K3x1F32, false, RefOrder::Line4, true, line3x1Cases()); }
TEST(ConvOut1Line, K1x3F16) { runCases("K1x3F16", simd::convOut1K1x3F16, true, RefOrder::Line8, true, line1x3Cases()); }
TEST(ConvOut1Line, K3x1F16) { runCases("K3x1F16", simd::convOut1K3x1F16, true, RefOrder::Line8, true, line3x1Cases()); }
// Half precision, but with the Line4 order of the fp32 kernel, so the reference order cannot be
// derived from the fp16 flag.
TEST(ConvOut1Line, K1x3F16Lane4) {
  runCases("K1x3F16Lane4", simd::convOut1K1x3F16Lane4, true, RefOrder::Line4, true, line1x3Cases());
}
TEST(ConvOut1Line, K3x1F16Lane4) {
  runCases("K3x1F16Lane4", simd::convOut1K3x1F16Lane4, true, RefOrder::Line4, true, line3x1Cases());
}

}  // namespace
}  // namespace face_roi::testing
