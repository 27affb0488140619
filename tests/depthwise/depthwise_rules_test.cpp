// Kernel selection of the depthwise layer as a table: shape and flags in, kernel name out. One row per
// rule and per edge of a rule, and the layers that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/depthwise/depthwise_conv.h"

namespace face_roi {
namespace {

// Checks which kernel a layer description leads to, without computing a convolution. Descriptions
// are built by C, which starts from a plain depthwise layer, changes it through chained setters
// and converts to the DepthwiseChoice that a Row or a selector takes. The first test sends the
// rows through the combined selection and compares names. The second calls the ARM and vector
// levels on their own, to show that a refusal by the ARM level is not yet a refusal of the layer.
struct Row {
  const char* why;
  DepthwiseChoice c;
  const char* kernel;
};

// A depthwise 3x3 stride-1 layer with pads 1 unless changed: c channels in and out, output width w.
struct C {
  // The constructor sets only channels, group and width; the 3x3 kernel, stride 1 and pads 1 are
  // the defaults of DepthwiseChoice, so changing those defaults changes what the rows test.
  DepthwiseChoice v;
  // The width is the output width and is stored as given. No setter recomputes it, so a row with
  // another kernel, stride or pad still tests exactly the width it names.
  C(int32_t c, int32_t w) {
    v.cIn = v.cOut = v.group = c;
    v.wOut = w;
  }
  // Leaves the group at the constructor's channel count: C(8, 8).in(16) has group 8 and so 16 / 8
  // = 2 input channels per group, which is no longer depthwise.
  C& in(int32_t c) { v.cIn = c; return *this; }
  // Leaves both channel counts alone, so group(2) on 12 output channels means 12 / 2 = 6 outputs
  // per group, the oc_g of the row labels.
  C& group(int32_t g) { v.group = g; return *this; }
  C& kernel(int32_t kw, int32_t kh) { v.kernelW = kw; v.kernelH = kh; return *this; }
  C& stride(int32_t sw, int32_t sh) { v.strideW = sw; v.strideH = sh; return *this; }
  C& pads(int32_t l, int32_t r) { v.padLeft = l; v.padRight = r; return *this; }
  C& dilation(int32_t dw, int32_t dh) { v.dilationW = dw; v.dilationH = dh; return *this; }
  // Sets the data type and the processor flag together. half(false) describes half data on a
  // processor without half arithmetic, which leads the vector level to its 4-lane members.
  C& half(bool arithmetic = true) { v.fp16 = true; v.fp16Arithmetic = arithmetic; return *this; }
  // Makes the ARM level step aside, which is how rows reach vector kernels for shapes that ARM
  // would otherwise take.
  C& generic() { v.genericDepthwise = true; return *this; }
  // Implicit on purpose, so that a chain can stand directly in a Row or a selector call. It
  // returns a copy, so nothing refers to the temporary C after its expression ends.
  operator DepthwiseChoice() const { return v; }
};

TEST(DepthwiseRules, ShapeAndFlagsChooseOneKernel) {
  // Where several rules fit, the rows pin down which comes first. 24 channels divide by both 8 and
  // 12: the 8-lane half rules try 8 first and give F16x8, the 4-lane rules try 12 first and give
  // F16x12. For grouped layers the outputs per group decide before the inputs per group: 12
  // outputs and 16 inputs in 2 groups give oc_g 6, not a multiple of 4, so ic_g 8 selects
  // groupConvInF32x8; with 12 inputs ic_g is 6 and the scalar kernel is left.
  const std::vector<Row> rows = {
      // ARM level, single precision.
      {"ARM x8: 12 channels, 8 wide", C(12, 8), "arm::dwConv3x3S1F32x8"},
      {"ARM x8: stride 2", C(8, 8).stride(2, 2), "arm::dwConv3x3S2F32x8"},
      {"ARM x8: kernel height not examined", C(8, 8).kernel(3, 5), "arm::dwConv3x3S1F32x8"},
      {"ARM x8: right pad 0", C(16, 9).pads(1, 0).stride(2, 2), "arm::dwConv3x3S2F32x8"},
      {"ARM x16: 16 channels, 6 wide, stride 2", C(16, 6).stride(2, 2), "arm::dwConv3x3S2F32x16"},
      {"ARM x16: 32 channels, 4 wide", C(32, 4), "arm::dwConv3x3S1F32x16"},
      {"ARM x16 needs a multiple of 16", C(12, 6).stride(2, 2), "simd::dwConvGeneralF32x12"},
      {"ARM x16 needs 4 columns", C(16, 3), "simd::dwConvK3S1F32x8"},
      {"ARM: stride 3 falls through", C(8, 16).stride(3, 1), "simd::dwConvGeneralF32x8"},
      {"ARM: pad_left 0", C(8, 8).pads(0, 1), "simd::dwConvK3S1F32x8"},
      {"ARM: right pad 2 would read past the row", C(8, 8).pads(1, 2), "simd::dwConvK3S1F32x8"},
      {"ARM: right pad 2, 16 channels", C(16, 6).pads(1, 2).stride(2, 2), "simd::dwConvGeneralF32x8"},
      {"ARM: kernel width 5", C(8, 8).kernel(5, 3), "simd::dwConvGeneralF32x8"},
      {"ARM: generic path forced", C(16, 8).generic(), "simd::dwConvK3S1F32x8"},
      {"ARM: dilation 2", C(16, 8).dilation(1, 2), "simd::dwConvDilatedF32"},
      // ARM level, half precision (the processor flag is not examined).
      {"ARM half: 16 channels", C(16, 4).half(), "arm::dwConv3x3S1F16x16"},
      {"ARM half: 24 channels stride 2", C(24, 2).half(), "arm::dwConv3x3S1F16x16"},
      {"ARM half: stride 2", C(24, 2).stride(2, 1).half(), "arm::dwConv3x3S2F16x16"},
      {"ARM half: any pads", C(16, 5).pads(3, 0).half(false), "arm::dwConv3x3S1F16x16"},
      {"ARM half: 8 channels take the vector level", C(8, 8).half(), "simd::dwConvK3S1F16x8"},
      {"ARM half: stride 3", C(32, 8).stride(3, 3).half(), "simd::dwConvGeneralF16x16"},
      {"ARM half: generic path forced", C(32, 8).half().generic(), "simd::dwConvK3S1F16x16"},
      // Vector level, depthwise, single precision.
      {"vector K3S1: multiple of 12", C(24, 3), "simd::dwConvK3S1F32x12"},
      {"vector K3S1: at least 8", C(10, 3), "simd::dwConvK3S1F32x8"},
      {"vector K3S1: 4", C(4, 8), "simd::dwConvK3S1F32x4"},
      {"vector K3S1: 5 channels", C(5, 8), "simd::dwConvScalarF32"},
      {"vector K3S1: 3 channels", C(3, 8), "simd::dwConvScalarF32"},
      {"vector general: multiple of 12", C(24, 8).kernel(5, 5), "simd::dwConvGeneralF32x12"},
      {"vector general: multiple of 8", C(16, 3).stride(2, 2), "simd::dwConvGeneralF32x8"},
      {"vector general: multiple of 4", C(20, 8).stride(2, 2).pads(0, 0), "simd::dwConvGeneralF32x4"},
      {"vector general: 10 channels", C(10, 8).stride(1, 2).pads(0, 0), "simd::dwConvScalarF32"},
      {"vector general: stride_h 2 is not K3S1", C(12, 8).stride(1, 2).pads(0, 0), "simd::dwConvGeneralF32x12"},
      // Vector level, depthwise, half precision with the 8-lane members.
      {"vector 8-lane half K3S1: multiple of 16 (generic)", C(32, 8).half().generic(), "simd::dwConvK3S1F16x16"},
      {"vector 8-lane half K3S1: multiple of 8 before 12", C(24, 8).half().generic(), "simd::dwConvK3S1F16x8"},
      {"vector 8-lane half K3S1: multiple of 12", C(12, 8).half(), "simd::dwConvK3S1F16x12"},
      {"vector 8-lane half K3S1: at least 8", C(20, 8).half().generic(), "simd::dwConvK3S1F16x8Lane4"},
      {"vector 8-lane half K3S1: 4", C(4, 8).half(), "simd::dwConvK3S1F16x4"},
      {"vector 8-lane half K3S1: 5", C(5, 8).half(), "simd::dwConvScalarF16"},
      {"vector 8-lane half general: 16", C(32, 8).kernel(5, 5).half(), "simd::dwConvGeneralF16x16"},
      {"vector 8-lane half general: 8", C(24, 8).kernel(5, 5).half(), "simd::dwConvGeneralF16x8"},
      {"vector 8-lane half general: 12", C(36, 8).kernel(5, 5).half(), "simd::dwConvGeneralF16x12"},
      {"vector 8-lane half general: 4", C(4, 8).stride(2, 2).half(), "simd::dwConvGeneralF16x4"},
      {"vector 8-lane half general: 6", C(6, 8).stride(2, 2).half(), "simd::dwConvScalarF16"},
      {"vector 8-lane half: dilated", C(16, 8).dilation(2, 1).half(), "simd::dwConvDilatedF16"},
      // Vector level, depthwise, half precision with 4-lane members only.
      {"vector 4-lane half K3S1: 12", C(12, 8).half(false), "simd::dwConvK3S1F16x12"},
      {"vector 4-lane half K3S1: at least 8", C(16, 8).half(false).generic(), "simd::dwConvK3S1F16x8Lane4"},
      {"vector 4-lane half K3S1: 8", C(8, 8).half(false), "simd::dwConvK3S1F16x8Lane4"},
      {"vector 4-lane half K3S1: 4", C(4, 8).half(false), "simd::dwConvK3S1F16x4"},
      {"vector 4-lane half K3S1: 7", C(7, 8).half(false), "simd::dwConvScalarF16"},
      {"vector 4-lane half general: 12 first", C(24, 8).stride(2, 2).half(false).generic(), "simd::dwConvGeneralF16x12"},
      {"vector 4-lane half general: 8", C(8, 8).stride(2, 2).half(false), "simd::dwConvGeneralF16x8Lane4"},
      {"vector 4-lane half general: 4", C(4, 8).stride(2, 2).half(false), "simd::dwConvGeneralF16x4"},
      {"vector 4-lane half general: 2", C(2, 8).stride(2, 2).half(false), "simd::dwConvScalarF16"},
      {"vector 4-lane half: dilated", C(12, 8).dilation(1, 3).half(false), "simd::dwConvDilatedF16"},
      // Vector level, grouped.
      {"grouped: oc_g 6, ic_g 8", C(12, 8).in(16).group(2), "simd::groupConvInF32x8"},
      {"grouped: oc_g 6, ic_g 6", C(12, 8).in(12).group(2), "simd::groupConvScalarF32"},
      {"grouped: oc_g 2, ic_g 8", C(8, 8).in(32).group(4), "simd::groupConvInF32x8"},
      {"grouped: oc_g 2, ic_g 12", C(4, 8).in(24).group(2), "simd::groupConvInF32x4"},
      {"grouped: one group, 8 out", C(8, 8).in(5).group(1), "simd::groupConvF32x8"},
      {"grouped: oc_g 4", C(8, 8).in(6).group(2), "simd::groupConvF32x4"},
      {"grouped: oc_g 3", C(6, 8).in(4).group(2), "simd::groupConvScalarF32"},
      {"grouped: dilated", C(16, 8).in(16).group(2).dilation(2, 2), "simd::groupConvF32x8"},
      {"grouped: no output channels", C(0, 8).in(4).group(1), "simd::groupConvF32x8"},
      {"grouped16: oc_g 16", C(32, 8).in(8).group(2).half(), "simd::groupConvF16x16"},
      {"grouped16: oc_g 8", C(16, 8).in(16).group(2).half(), "simd::groupConvF16x8"},
      {"grouped16: oc_g 4", C(8, 8).in(4).group(2).half(), "simd::groupConvF16x4"},
      {"grouped4: oc_g 16", C(32, 8).in(8).group(2).half(false), "simd::groupConvF16x8Lane4"},
      {"grouped4: oc_g 4", C(8, 8).in(4).group(2).half(false), "simd::groupConvF16x4"},
      {"grouped16: oc_g 2, ic_g 8", C(8, 8).in(32).group(4).half(), "simd::groupConvInF16x8"},
      {"grouped4: oc_g 2, ic_g 8", C(8, 8).in(32).group(4).half(false), "simd::groupConvInF16x8"},
      {"grouped4: oc_g 6, ic_g 4", C(12, 8).in(8).group(2).half(false), "simd::groupConvInF16x4"},
      {"grouped16: oc_g 5", C(10, 8).in(16).group(2).half(), "simd::groupConvScalarF16"},
      // Group = C_out with other input channels: the depthwise kernels would read channel j of a
      // pixel of C_in channels; the grouped kernels compute it (ic_g 2, oc_g 1).
      {"group = C_out, C_in = 2 C_out", C(8, 8).in(16), "simd::groupConvScalarF32"},
      {"group = C_out, C_in = 2 C_out, half", C(16, 8).in(32).half(), "simd::groupConvScalarF16"},
      // Refused: output channels the kernels would leave unwritten, or input channels they would mix up.
      {"group = C_out, C_in = C_out / 2", C(8, 8).in(4), "refused"},
      {"group 3 of 8 channels", C(8, 8).group(3), "refused"},
      {"group 16 of 8 channels", C(8, 8).group(16), "refused"},
      {"group 2 of 9 input channels", C(8, 8).in(9).group(2), "refused"},
      {"group 0", C(8, 8).group(0), "refused"},
      {"negative group", C(8, 8).group(-8), "refused"},
  };
  // The rows are independent of each other, and EXPECT keeps the loop going, so one run reports
  // every row that a changed rule affects.
  for (const Row& r : rows) {
    // Compares the characters of the names, not their addresses; the row's label tells which rule
    // failed.
    EXPECT_STREQ(depthwiseKernelName(selectDepthwiseKernel(r.c)), r.kernel) << r.why;
  }
}

TEST(DepthwiseRules, TheArmLevelHandsOnWhatItDoesNotTake) {
  // Refused here only means that ARM passes the layer on: the table above shows the same
  // description ending at simd::dwConvK3S1F32x8.
  EXPECT_EQ(selectArmDepthwiseKernel(C(8, 8).pads(1, 2)), DepthwiseKernel::Refused);
  // The shape alone would suit ARM, so the generic flag is what decides, here in single and next
  // in half precision.
  EXPECT_EQ(selectArmDepthwiseKernel(C(16, 8).generic()), DepthwiseKernel::Refused);
  EXPECT_EQ(selectArmDepthwiseKernel(C(16, 8).half().generic()), DepthwiseKernel::Refused);
  // 32 inputs in 16 groups are 2 per group, and a depthwise kernel reads one input channel for
  // each output channel.
  EXPECT_EQ(selectArmDepthwiseKernel(C(16, 8).in(32)), DepthwiseKernel::Refused);
  // Called directly, the vector level takes a layer that ARM could also run: 16 is not a multiple
  // of 12 but is at least 8, hence the x8 member.
  EXPECT_EQ(selectSimdDepthwiseKernel(C(16, 8)), DepthwiseKernel::K3S1F32x8);
  // A value outside the known kernels must still give a printable name, since the name is used as
  // a string without a null check.
  EXPECT_STREQ(depthwiseKernelName(static_cast<DepthwiseKernel>(1000)), "refused");
  // The null argument shows that a refused kernel returns 0 before it touches its arguments.
  EXPECT_EQ(runDepthwiseKernel(DepthwiseKernel::Refused, nullptr), 0);
}

}  // namespace
}  // namespace face_roi
