// Every depthwise and grouped kernel in both precisions against the scalar reference in its own order
// of arithmetic, exact (zeros without their sign): channel blocks moved back, tiles moved back, border
// columns, clipped rows, outputs narrower than a tile, fused and unfused activations, and the
// sentinels after the output untouched. The half-precision cases need a processor with half
// arithmetic and skip themselves without it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/depthwise/support/dw_reference.h"

namespace face_roi::testing {
namespace {

using K = DepthwiseKernel;

struct Case {
  K kernel;
  DwShape s;
  DwAct act;
  bool withBias = true;
  bool nanInput = false;
};

// Shape helper: input h x w, channels, kernel, strides, pads (l, r, t, b), dilations, group and input
// channels (depthwise when both are left at -1).
DwShape S(int h, int w, int c, int kh = 3, int kw = 3, int sh = 1, int sw = 1, int pl = 1, int pr = 1, int pt = 1,
          int pb = 1, int dh = 1, int dw = 1, int group = -1, int cin = -1) {
  DwShape s;
  s.hIn = h, s.wIn = w, s.cOut = c, s.kh = kh, s.kw = kw, s.sh = sh, s.sw = sw;
  s.pl = pl, s.pr = pr, s.pt = pt, s.pb = pb, s.dh = dh, s.dw = dw;
  s.group = group < 0 ? c : group;
  s.cIn = cin < 0 ? c : cin;
  return s;
}

DwAct relu() { return DwAct{1, 0, 0}; }
// 0.7 is not a half value: the half-precision members clamp at its rounding, 0.7001953125.
DwAct bounded() { return DwAct{2, 0.7f, 0}; }
DwAct leaky() { return DwAct{6, 0, 0.1f}; }

std::string describe(const Case& c) {
  const DwShape& s = c.s;
  char t[256];
  std::snprintf(t, sizeof t, "%s in %dx%dx%d out c%d g%d k%dx%d s%d,%d p%d,%d,%d,%d d%d,%d act %d",
                depthwiseKernelName(c.kernel), s.hIn, s.wIn, s.cIn, s.cOut, s.group, s.kh, s.kw, s.sh, s.sw,
                s.pl, s.pr, s.pt, s.pb, s.dh, s.dw, c.act.kind);
  return t;
}

void runCase(const Case& c, uint32_t seed) {
  SCOPED_TRACE(describe(c));
  const bool fp16 = kernelIsHalf(c.kernel);
  DwData d = dwData(c.s, fp16, c.withBias, seed);
  if (c.nanInput) d.input[d.input.size() / 2] = std::numeric_limits<float>::quiet_NaN();
  DwFixture f;
  ASSERT_TRUE(f.build(c.s, d, fp16, c.act));
  ASSERT_EQ(runDepthwiseKernel(c.kernel, f.layer), 1);
  const bool fused = kernelFuses(c.kernel, c.act.kind);
  const std::vector<float> want = dwReference(c.s, d, kernelOrder(c.kernel), kernelLanes(c.kernel), fused ? c.act : DwAct{});
  std::string why;
  EXPECT_TRUE(sameValues(f.output(), want, &why)) << why;
  EXPECT_TRUE(f.canariesIntact());
  if (f.act != nullptr) {
    EXPECT_EQ(f.act->skipped, fused);
  }
}

void runAll(const std::vector<Case>& cases) {
  uint32_t seed = 11;
  for (const Case& c : cases) {
    if (kernelIsHalf(c.kernel) && !processorHasFp16()) continue;
    runCase(c, seed++);
  }
}

TEST(DepthwiseKernels, ArmSinglePrecision) {
  runAll({
      // Blocks 0-7 and 4-11; one tile that reads both zero columns.
      {K::ArmS1F32x8, S(8, 8, 12), relu(), {}},
      // Tiles at 0 and 2 (pixels 2-7 twice); bounded ReLU is not fused by this family.
      {K::ArmS1F32x8, S(5, 10, 8), bounded(), {}},
      // Five kernel rows clipped at top and bottom; right pad 0.
      {K::ArmS1F32x8, S(7, 9, 16, 5, 3, 1, 1, 1, 0, 2, 2), {}},
      {K::ArmS1F32x8, S(4, 12, 10, 3, 3, 2, 1, 1, 1, 0, 3), relu(), false},
      // Tiles at 0, 8, 16, 24 and 25, the last reading the right zero column; then none reading it.
      {K::ArmS2F32x8, S(5, 65, 8, 3, 3, 2, 2), relu(), {}},
      {K::ArmS2F32x8, S(4, 64, 8, 3, 3, 2, 2), {}},
      {K::ArmS2F32x8, S(6, 17, 12, 3, 3, 1, 2, 1, 0, 0, 0), leaky(), {}},
      {K::ArmS1F32x16, S(5, 6, 16), relu(), {}},
      {K::ArmS1F32x16, S(4, 5, 32, 3, 3, 1, 1, 1, 0, 1, 1), {}, false},
      {K::ArmS2F32x16, S(6, 12, 16, 3, 3, 2, 2), relu(), {}},
      {K::ArmS2F32x16, S(5, 11, 32, 3, 3, 2, 2, 1, 0, 1, 1), {}},
  });
}

TEST(DepthwiseKernels, ArmHalfPrecision) {
  runAll({
      // Blocks 0-15 and 8-23; a row of 18 = 1 + 2 tiles of 8 + 1.
      {K::ArmS1F16x16, S(6, 18, 24), relu(), {}},
      // Left pad 2: two clipped left border pixels.
      {K::ArmS1F16x16, S(5, 21, 16, 3, 3, 1, 1, 2, 1, 1, 1), {}},
      // Narrower than a tile: every pixel a border pixel; five rows clipped.
      {K::ArmS1F16x16, S(7, 6, 16, 5, 3, 1, 1, 1, 1, 2, 2), leaky(), {}},
      {K::ArmS2F16x16, S(7, 37, 16, 3, 3, 2, 2), relu(), {}},
      {K::ArmS2F16x16, S(6, 40, 40, 3, 3, 1, 2, 2, 0, 0, 2), {}, false},
  });
}

TEST(DepthwiseKernels, ScalarAndDilated) {
  for (K k : {K::ScalarF32, K::ScalarF16}) {
    runAll({
        // Corner pixels with 2 x 2 windows.
        {k, S(5, 6, 3), relu()},
        // A window wholly in the padding gives the bias.
        {k, S(3, 4, 5, 2, 2, 1, 2, 3, 2, 3, 3), {}},
        {k, S(4, 4, 7, 1, 5, 2, 1, 0, 4, 0, 0), {}, false},
    });
  }
  for (K k : {K::DilatedF32, K::DilatedF16}) {
    runAll({
        // dilation_h 2, pad_top 2: at row 0 kernel row 1 reads input row 0.
        {k, S(7, 9, 5, 3, 3, 1, 1, 1, 1, 2, 2, 2, 1), {}},
        // dilation_w 3 on an input 5 wide with pad_left 3: columns 0 and 3 at output column 0.
        {k, S(4, 5, 8, 3, 3, 1, 1, 3, 3, 1, 1, 1, 3), relu()},
        {k, S(6, 7, 16, 3, 2, 2, 1, 4, 0, 5, 5, 3, 2), {}, false},
    });
  }
}

TEST(DepthwiseKernels, VectorSinglePrecision) {
  runAll({
      {K::K3S1F32x12, S(5, 7, 12), relu(), {}},
      {K::K3S1F32x12, S(4, 13, 24, 3, 3, 1, 1, 0, 2, 2, 0), bounded(), {}},
      // Blocks 0-7 and 2-9, channels 2-7 written twice.
      {K::K3S1F32x8, S(6, 11, 10), leaky(), {}},
      {K::K3S1F32x8, S(3, 3, 8, 3, 3, 1, 1, 2, 2, 4, 1), relu(), false},
      {K::K3S1F32x4, S(5, 9, 4), {}, true, true},
      {K::K3S1F32x4, S(5, 9, 4), relu(), true, true},
      {K::GeneralF32x12, S(6, 9, 12, 3, 3, 2, 2), relu(), {}},
      {K::GeneralF32x12, S(7, 15, 12, 5, 2, 3, 1, 2, 1, 2, 2), leaky(), false},
      {K::GeneralF32x8, S(8, 16, 8, 3, 3, 1, 3), bounded(), {}},
      {K::GeneralF32x8, S(3, 2, 16, 3, 4, 1, 1, 2, 2, 1, 1), {}},
      {K::GeneralF32x4, S(9, 10, 4, 1, 1, 2, 2, 0, 0, 0, 0), relu(), {}},
      {K::GeneralF32x4, S(6, 23, 20, 3, 5, 1, 2, 2, 2, 1, 1), {}},
      // Sigmoid and swish are not fused: the raw sums are stored and the activation stays unmarked.
      {K::K3S1F32x8, S(4, 9, 8), DwAct{5, 0, 0}},
      {K::GroupF32x8, S(4, 9, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 4), DwAct{7, 0, 0}},
  });
}

TEST(DepthwiseKernels, VectorHalfPrecision) {
  runAll({
      {K::K3S1F16x16, S(5, 10, 32), relu(), {}},
      {K::K3S1F16x8, S(6, 9, 8), leaky(), {}},
      {K::K3S1F16x8, S(4, 12, 24, 3, 3, 1, 1, 0, 2, 2, 0), bounded(), false},
      {K::K3S1F16x12, S(5, 7, 12), relu(), {}},
      {K::K3S1F16x12, S(4, 13, 36, 3, 3, 1, 1, 2, 0, 0, 1), {}},
      // 20 channels: blocks 0-7, 8-15, 12-19.
      {K::K3S1F16x8Lane4, S(5, 11, 20), leaky(), {}},
      {K::K3S1F16x8Lane4, S(3, 5, 8), {}, true, true},
      {K::K3S1F16x4, S(6, 9, 4), bounded(), {}},
      {K::GeneralF16x16, S(6, 11, 16, 3, 3, 2, 2), relu(), {}},
      {K::GeneralF16x8, S(7, 13, 8, 5, 3, 2, 1, 2, 2, 2, 2), leaky(), {}},
      {K::GeneralF16x12, S(6, 9, 12, 3, 3, 2, 2), bounded(), {}},
      {K::GeneralF16x12, S(6, 9, 24, 2, 4, 1, 3, 1, 2, 0, 0), {}, false},
      {K::GeneralF16x8Lane4, S(8, 16, 16, 3, 3, 1, 3), relu(), {}},
      {K::GeneralF16x4, S(5, 14, 4, 3, 3, 2, 2), leaky(), {}},
  });
}

TEST(DepthwiseKernels, GroupedSinglePrecision) {
  runAll({
      // One group: a full convolution over all input channels.
      {K::GroupF32x8, S(5, 9, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5), relu(), {}},
      {K::GroupF32x8, S(6, 15, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 16), leaky(), {}},
      // Dilation 2 both ways; a top pad beyond the kernel's reach.
      {K::GroupF32x8, S(7, 13, 16, 3, 3, 1, 1, 2, 2, 6, 2, 2, 2, 2, 6), bounded(), {}},
      // kernel 5 on an input 2 wide, pads left 3 and right 0: W_out 1, left border count 3.
      {K::GroupF32x8, S(4, 2, 8, 3, 5, 1, 1, 3, 0, 1, 1, 1, 1, 1, 4), {}},
      {K::GroupF32x4, S(5, 14, 8, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1, 2, 6), relu(), {}},
      {K::GroupF32x4, S(4, 9, 12, 2, 3, 2, 1, 0, 2, 0, 1, 1, 1, 3, 3), {}, false},
      // Output channels 0-1 from input channels 0-7, ..., 6-7 from 24-31; W_out - L - R = 10.
      {K::GroupInF32x8, S(4, 12, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4, 32), bounded(), {}},
      {K::GroupInF32x8, S(5, 19, 6, 3, 3, 1, 1, 1, 1, 1, 1, 2, 1, 1, 16), leaky(), {}},
      {K::GroupInF32x4, S(5, 11, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 24), relu(), {}},
      {K::GroupInF32x4, S(4, 20, 6, 3, 2, 1, 2, 0, 3, 1, 1, 1, 2, 3, 12), {}, false},
      // Odd oc_g and an ic_g of 2: the fallback, which fuses nothing.
      {K::GroupScalarF32, S(5, 7, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4), relu(), {}},
      {K::GroupScalarF32, S(6, 6, 9, 3, 3, 2, 1, 2, 0, 4, 1, 1, 2, 3, 3), {}, false},
  });
}

TEST(DepthwiseKernels, GroupedHalfPrecision) {
  runAll({
      {K::GroupF16x16, S(5, 9, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 8), relu(), {}},
      {K::GroupF16x8, S(6, 14, 16, 3, 3, 1, 1, 1, 1, 1, 1, 2, 1, 2, 16), leaky(), {}},
      {K::GroupF16x8Lane4, S(4, 11, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 3), bounded(), {}},
      {K::GroupF16x4, S(5, 10, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4), {}},
      {K::GroupInF16x8, S(4, 12, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4, 32), relu(), {}},
      {K::GroupInF16x4, S(5, 11, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 24), leaky(), false},
      {K::GroupScalarF16, S(5, 7, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4), relu(), {}},
  });
}

TEST(DepthwiseKernels, HalfScalarSumsDoNotOverflowBeforeTheStore) {
  // One channel (the scalar member), 1 x 3 kernel over 60000, 60000, -60000 with weights 1: the
  // partial sum 120000 is beyond the half range, the result 60000 is not.
  if (!processorHasFp16()) GTEST_SKIP() << "no half arithmetic";
  for (K k : {K::ScalarF16, K::DilatedF16, K::GroupScalarF16}) {
    SCOPED_TRACE(depthwiseKernelName(k));
    DwShape s = S(1, 3, 1, 1, 3, 1, 1, 0, 0, 0, 0);
    DwData d;
    d.input = {60000.0f, 60000.0f, -60000.0f};
    d.weight = {1.0f, 1.0f, 1.0f};
    d.bias = {0.0f};
    if (k == K::GroupScalarF16) {
      s.cOut = 2, s.group = 1;  // one group: both outputs read the one input channel
      d.weight = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
      d.bias = {0.0f, 0.0f};
    }
    DwFixture f;
    ASSERT_TRUE(f.build(s, d, true));
    ASSERT_EQ(runDepthwiseKernel(k, f.layer), 1);
    for (float v : f.output()) EXPECT_EQ(v, fromHalf(toHalf(60000.0f)));
  }
}

TEST(DepthwiseKernels, NothingToComputeWritesNothing) {
  // H_out 0 (input 2 rows, kernel 3, no pads), and a layer without output channels.
  for (K k : {K::GeneralF32x8, K::ScalarF32, K::GroupF32x8, K::GroupScalarF32}) {
    SCOPED_TRACE(depthwiseKernelName(k));
    // Grouped: 8 output channels per group for the 8-channel blocks, 4 for the scalar member.
    DwShape s = k == K::GroupF32x8       ? S(2, 6, 8, 3, 3, 1, 1, 1, 1, 0, 0, 1, 1, 1, 8)
                : k == K::GroupScalarF32 ? S(2, 6, 8, 3, 3, 1, 1, 1, 1, 0, 0, 1, 1, 2, 8)
                                         : S(2, 6, 8, 3, 3, 1, 1, 1, 1, 0, 0);
    DwFixture f;
    ASSERT_TRUE(f.build(s, dwData(s, false, true, 3), false));
    ASSERT_EQ(f.m.t("y").dims[1], 0);
    EXPECT_EQ(runDepthwiseKernel(k, f.layer), 1);
    EXPECT_TRUE(f.canariesIntact());
  }
}

TEST(DepthwiseKernels, MembersCalledOutsideTheirContractWriteNothing) {
  // Layers the layer accepts, handed straight to a member that cannot compute them: fewer channels
  // than its block, more input than output channels, a dilation it does not walk, groups its blocks
  // or vectors would cross. Each returns 0 and leaves every output element as preset.
  const Case cases[] = {
      {K::K3S1F32x8, S(6, 6, 4), {}},
      {K::ArmS1F32x8, S(6, 10, 4), {}},
      {K::GeneralF32x12, S(6, 6, 8, 3, 3, 2, 2), {}},
      {K::ArmS1F16x16, S(6, 10, 8), {}},
      {K::K3S1F16x8, S(6, 6, 4), {}},
      {K::K3S1F32x8, S(6, 6, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 8, 16), {}},
      {K::ScalarF32, S(6, 6, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 8, 16), {}},
      {K::ArmS1F32x8, S(6, 12, 8, 3, 3, 1, 1, 1, 1, 1, 1, 2, 1), {}},
      {K::GeneralF32x8, S(8, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 2, 1), {}},
      {K::GroupF32x8, S(6, 6, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 8), {}},
      {K::GroupInF32x8, S(6, 6, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 8), {}},
      {K::GroupF16x16, S(6, 6, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 16), {}},
  };
  for (const Case& c : cases) {
    const bool fp16 = kernelIsHalf(c.kernel);
    if (fp16 && !processorHasFp16()) continue;
    SCOPED_TRACE(describe(c));
    DwFixture f;
    ASSERT_TRUE(f.build(c.s, dwData(c.s, fp16, true, 5), fp16));
    EXPECT_EQ(runDepthwiseKernel(c.kernel, f.layer), 0);
    EXPECT_TRUE(sentinelsIntactAs(fp16, f.m.t("y"), 0, f.outCount + DwFixture::kExtra));
  }
}

}  // namespace
}  // namespace face_roi::testing

namespace face_roi::testing {
namespace {

// The border kernels on their own: the columns asked for of one row, nothing else, the cursor at end.
template <typename T, typename Border>
void checkBorder(K driver, const DwShape& s, bool fp16, Border border, size_t biasLanes) {
  SCOPED_TRACE(depthwiseKernelName(driver));
  const DwData d = dwData(s, fp16, true, 21);
  DwFixture f;
  ASSERT_TRUE(f.build(s, d, fp16));
  ASSERT_EQ(runDepthwiseKernel(driver, f.layer), 1);  // brings the tensors into the driver's layouts
  const std::vector<float> want = dwReference(s, d, kernelOrder(driver), kernelLanes(driver), {});
  presetAs(fp16, &f.m.t("y"), f.outCount, DwFixture::kExtra);
  // The depthwise borders read the bias tensor in place; the grouped ones a zero-padded buffer.
  std::vector<T> bias(biasLanes, 0);
  const T* b = static_cast<const T*>(f.m.constants.at("b").buffers[fp16 ? kDataFp16 : kDataFp32]);
  std::copy(b, b + s.cOut, bias.begin());
  auto* conv = static_cast<core::Conv*>(f.layer);
  const int32_t wo = s.wOut();
  int32_t cursor = 2;
  border(conv, &cursor, 5, 1, bias.data(), nullptr);
  EXPECT_EQ(cursor, 5);
  cursor = wo - 2;
  border(conv, &cursor, wo + 3, 2, bias.data(), nullptr);  // past the row: stops at W_out
  EXPECT_EQ(cursor, wo + 3);
  cursor = 4;
  border(conv, &cursor, 3, 3, bias.data(), nullptr);  // already past end: nothing
  EXPECT_EQ(cursor, 4);
  const std::vector<float> got = f.output();
  const std::vector<uint32_t> raw32 = [&] {
    std::vector<uint32_t> r;
    if (!fp16) {
      const auto* p = static_cast<const uint32_t*>(f.m.t("y").buffers[kDataFp32]);
      r.assign(p, p + f.outCount);
    }
    return r;
  }();
  const auto* raw16 = static_cast<const uint16_t*>(f.m.t("y").buffers[kDataFp16]);
  for (int32_t oy = 0; oy < s.hOut(); ++oy) {
    for (int32_t ox = 0; ox < wo; ++ox) {
      const bool asked = (oy == 1 && ox >= 2 && ox < 5) || (oy == 2 && ox >= wo - 2);
      for (int32_t c = 0; c < s.cOut; ++c) {
        const size_t i = (static_cast<size_t>(oy) * wo + ox) * s.cOut + c;
        if (asked) {
          EXPECT_TRUE(got[i] == want[i]) << oy << "," << ox << "," << c << ": " << got[i] << " instead of " << want[i];
        } else {
          EXPECT_TRUE(fp16 ? raw16[i] == kSentinel16 : raw32[i] == kSentinel32) << oy << "," << ox << "," << c;
        }
      }
    }
  }
  EXPECT_TRUE(f.canariesIntact());
}

TEST(DepthwiseKernels, BorderKernelsComputeTheColumnsAskedFor) {
  checkBorder<float>(K::K3S1F32x8, S(5, 9, 10), false, simd::dwConvF32x8Border, 10);
  checkBorder<float>(K::GeneralF32x12, S(6, 13, 12, 3, 3, 1, 2), false, simd::dwConvF32x12Border, 12);
  checkBorder<float>(K::K3S1F32x4, S(5, 9, 4), false, simd::dwConvF32x4Border, 4);
  checkBorder<float>(K::GroupF32x8, S(5, 9, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 6), false, simd::groupConvF32x8Border,
                     16);
  checkBorder<float>(K::GroupF32x4, S(5, 9, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 6), false, simd::groupConvF32x4Border, 8);
  checkBorder<float>(K::GroupInF32x8, S(5, 9, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 16), false,
                     simd::groupConvInF32x8Border, 8);
  checkBorder<float>(K::GroupInF32x4, S(5, 9, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 8), false,
                     simd::groupConvInF32x4Border, 4);
  if (!processorHasFp16()) return;
  checkBorder<uint16_t>(K::K3S1F16x16, S(5, 9, 32), true, simd::dwConvF16x16Border, 32);
  checkBorder<uint16_t>(K::K3S1F16x8, S(5, 9, 8), true, simd::dwConvF16x8Border, 8);
  checkBorder<uint16_t>(K::K3S1F16x12, S(5, 9, 12), true, simd::dwConvF16x12Border, 12);
  checkBorder<uint16_t>(K::K3S1F16x8Lane4, S(5, 9, 20), true, simd::dwConvF16x8Lane4Border, 20);
  checkBorder<uint16_t>(K::GeneralF16x4, S(5, 9, 4, 3, 3, 2, 1), true, simd::dwConvF16x4Border, 4);
  checkBorder<uint16_t>(K::GroupF16x16, S(5, 9, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 8), true,
                        simd::groupConvF16x16Border, 32);
  checkBorder<uint16_t>(K::GroupF16x8, S(5, 9, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 8), true,
                        simd::groupConvF16x8Border, 16);
  checkBorder<uint16_t>(K::GroupF16x8Lane4, S(5, 9, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3), true,
                        simd::groupConvF16x8Lane4Border, 8);
  checkBorder<uint16_t>(K::GroupF16x4, S(5, 9, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4), true,
                        simd::groupConvF16x4Border, 8);
  checkBorder<uint16_t>(K::GroupInF16x8, S(5, 9, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 4, 32), true,
                        simd::groupConvInF16x8Border, 8);
  checkBorder<uint16_t>(K::GroupInF16x4, S(5, 9, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 24), true,
                        simd::groupConvInF16x4Border, 4);
}

}  // namespace
}  // namespace face_roi::testing
