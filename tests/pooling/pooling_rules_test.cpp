// The pooling layer's kernel selection as a table: shape and flags in, member name out.
#include <gtest/gtest.h>

#include <string>

#include "layers/pooling/pooling_rules.h"

namespace face_roi::pooling {
namespace {

enum Run { F32, F16, F16Lane4 };  // fp32; fp16 with half arithmetic; fp16 without

struct Row {
  const char* type;
  Run run;
  int kw, kh, pl, pr, pt, pb, sw, sh, dw, dh;
  int outH, outW, c;
  const char* want;
};

PoolingCase caseOf(const Row& r) {
  PoolingCase c;
  c.kind = poolKindOf(r.type);
  c.fp16 = r.run != F32;
  c.fp16Arithmetic = r.run == F16;
  c.kernelW = r.kw;
  c.kernelH = r.kh;
  c.padLeft = r.pl;
  c.padRight = r.pr;
  c.padTop = r.pt;
  c.padBottom = r.pb;
  c.strideW = r.sw;
  c.strideH = r.sh;
  c.dilationW = r.dw;
  c.dilationH = r.dh;
  c.outH = r.outH;
  c.outW = r.outW;
  c.channels = r.c;
  return c;
}

// Columns: type, run, kernel w h, pads l r t b, strides w h, dilations w h, output h w c, member.
const Row kRows[] = {
    // The network's MaxPool_9: 2 x 2, stride 2, 32 x 32 x 8.
    {"MaxPool", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 32, 32, 8, "simd::maxPoolF32x8"},
    {"MaxPool", F16, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 32, 32, 8, "simd::maxPoolF16x8"},
    {"MaxPool", F16Lane4, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 32, 32, 8, "simd::maxPoolF16x8Lane4"},
    // General max chain by channel count.
    {"MaxPool", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 8, 8, 12, "simd::maxPoolF32x4"},
    {"MaxPool", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 8, 8, 6, "simd::poolScalarF32"},
    {"MaxPool", F16, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 8, 8, 32, "simd::maxPoolF16x16"},
    {"MaxPool", F16, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 8, 8, 24, "simd::maxPoolF16x8"},
    {"MaxPool", F16, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 8, 8, 12, "simd::maxPoolF16x4"},
    {"MaxPool", F16, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 8, 8, 6, "simd::poolScalarF16"},
    {"MaxPool", F16Lane4, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 8, 8, 16, "simd::maxPoolF16x8Lane4"},
    {"MaxPool", F16Lane4, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 8, 8, 4, "simd::maxPoolF16x4"},
    {"MaxPool", F16Lane4, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 8, 8, 2, "simd::poolScalarF16"},
    {"MaxPool", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 8, 8, 0, "simd::maxPoolF32x8"},  // 0 is a multiple
    // The 3 x 3 stride-2 tile where it fits.
    {"MaxPool", F32, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 32, 32, 8, "simd::maxPool3x3S2F32x8"},
    {"MaxPool", F32, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 32, 32, 4, "simd::maxPool3x3S2F32x4"},
    {"MaxPool", F16, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 32, 32, 48, "simd::maxPool3x3S2F16x16"},
    {"MaxPool", F16, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 32, 32, 8, "simd::maxPool3x3S2F16x8"},
    {"MaxPool", F16, 3, 3, 1, 0, 1, 0, 2, 2, 1, 1, 2, 4, 4, "simd::maxPool3x3S2F16x4"},
    {"MaxPool", F16Lane4, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 5, 5, 24, "simd::maxPool3x3S2F16x8Lane4"},
    {"MaxPool", F16Lane4, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 5, 5, 12, "simd::maxPool3x3S2F16x4"},
    // No channel test of the tile holds, and none of the general chain: the scalar member.
    {"MaxPool", F32, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 32, 32, 6, "simd::poolScalarF32"},
    {"MaxPool", F16, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 32, 32, 6, "simd::poolScalarF16"},
    // Layers that pass the tile's four tests but not what the tile assumes: the general member.
    {"MaxPool", F32, 3, 3, 1, 1, 1, 1, 2, 1, 1, 1, 32, 32, 8, "simd::maxPoolF32x8"},       // stride_h 1
    {"MaxPool", F32, 3, 3, 1, 1, 1, 1, 2, 3, 1, 1, 32, 32, 8, "simd::maxPoolF32x8"},       // stride_h 3
    {"MaxPool", F32, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 1, 32, 8, "simd::maxPoolF32x8"},        // 1 row
    {"MaxPool", F32, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 32, 3, 4, "simd::maxPoolF32x4"},        // 3 columns
    {"MaxPool", F16, 3, 3, 1, 2, 1, 1, 2, 2, 1, 1, 32, 32, 16, "simd::maxPoolF16x16"},     // pad_right 2
    {"MaxPool", F16, 3, 3, 1, 1, 1, 2, 2, 2, 1, 1, 32, 32, 8, "simd::maxPoolF16x8"},       // pad_bottom 2
    {"MaxPool", F16Lane4, 3, 3, 1, 1, 0, 1, 2, 2, 1, 1, 32, 32, 8, "simd::maxPoolF16x8Lane4"},  // pad_top 0
    {"MaxPool", F32, 3, 3, 1, 1, 1, 1, 2, 2, 2, 1, 32, 32, 8, "simd::poolScalarF32"},      // dilated
    {"MaxPool", F32, 3, 3, 0, 1, 1, 1, 2, 2, 1, 1, 32, 32, 8, "simd::maxPoolF32x8"},       // pad_left 0
    {"MaxPool", F32, 3, 3, 1, 1, 1, 1, 1, 2, 1, 1, 32, 32, 8, "simd::maxPoolF32x8"},       // stride_w 1
    // Dilated max and average layers: the scalar member.
    {"MaxPool", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 2, 8, 8, 8, "simd::poolScalarF32"},
    {"MaxPool", F16, 2, 2, 0, 0, 0, 0, 2, 2, 3, 1, 8, 8, 16, "simd::poolScalarF16"},
    {"AveragePool", F32, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2, 8, 8, 8, "simd::poolScalarF32"},
    {"AveragePool", F16Lane4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 2, 8, 8, 8, "simd::poolScalarF16"},
    // Average chain.
    {"AveragePool", F32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 8, 8, 8, "simd::avgPoolF32x8"},
    {"AveragePool", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 12, "simd::avgPoolF32x4"},
    {"AveragePool", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 6, "simd::poolScalarF32"},
    {"AveragePool", F16, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 32, "simd::avgPoolF16x16"},
    {"AveragePool", F16, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 8, "simd::avgPoolF16x8"},
    {"AveragePool", F16, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 4, "simd::avgPoolF16x4"},
    {"AveragePool", F16, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 6, "simd::poolScalarF16"},
    {"AveragePool", F16Lane4, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 16, "simd::avgPoolF16x8Lane4"},
    {"AveragePool", F16Lane4, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 20, "simd::avgPoolF16x4"},
    {"AveragePool", F16Lane4, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 5, "simd::poolScalarF16"},
    // An average never takes the max tile.
    {"AveragePool", F32, 3, 3, 1, 1, 1, 1, 2, 2, 1, 1, 32, 32, 8, "simd::avgPoolF32x8"},
    // Type names are compared whole and case-sensitive: anything else is max pooling.
    {"averagepool", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 8, "simd::maxPoolF32x8"},
    {"AveragePool2", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 8, "simd::maxPoolF32x8"},
    {"GlobalAveragePoo", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 8, "simd::maxPoolF32x8"},
    {"", F32, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 4, "simd::maxPoolF32x4"},
    // Global averages (the shape rule has made the window the whole input).
    {"GlobalAveragePool", F32, 7, 5, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 40, "arm::globalAvgPoolF32"},
    {"GlobalAveragePool", F32, 7, 5, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 16, "arm::globalAvgPoolF32"},
    {"GlobalAveragePool", F32, 7, 5, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 6, "simd::globalAvgPoolF32"},
    {"GlobalAveragePool", F32, 7, 5, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 3, "simd::poolScalarF32"},
    {"GlobalAveragePool", F16, 7, 5, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 12, "simd::globalAvgPoolF16"},
    {"GlobalAveragePool", F16, 7, 5, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 40, "simd::globalAvgPoolF16"},
    {"GlobalAveragePool", F16, 7, 5, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, "simd::poolScalarF16"},
    {"GlobalAveragePool", F16Lane4, 7, 5, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 12, "simd::globalAvgPoolF16Lane4"},
    {"GlobalAveragePool", F16Lane4, 7, 5, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 3, "simd::poolScalarF16"},
};

TEST(PoolingRules, EveryRowChoosesItsMember) {
  for (const Row& r : kRows) {
    const PoolingCase c = caseOf(r);
    EXPECT_STREQ(poolingKernelName(selectPoolingKernel(c)), r.want)
        << "type '" << r.type << "' run " << r.run << " kernel " << r.kw << "x" << r.kh << " pads " << r.pl
        << "," << r.pr << "," << r.pt << "," << r.pb << " strides " << r.sw << "," << r.sh << " dilations "
        << r.dw << "," << r.dh << " out " << r.outH << "x" << r.outW << "x" << r.c;
  }
}

TEST(PoolingRules, TheArmLevelTakesOnlyFp32GlobalAveragesOfMultiplesOfFour) {
  for (const Row& r : kRows) {
    const PoolingCase c = caseOf(r);
    const bool arm = std::string(r.want) == "arm::globalAvgPoolF32";
    EXPECT_EQ(selectArmPooling(c), arm ? PoolingKernel::ArmGlobalAvgPoolF32 : PoolingKernel::None) << r.want;
    // Everything else is the vector level's choice.
    if (!arm) {
      EXPECT_EQ(selectSimdPooling(c), selectPoolingKernel(c)) << r.want;
    }
  }
}

TEST(PoolingRules, TheMaxDispatchersFollowOnlyThePrecision) {
  // The max dispatchers are what the vector level runs for max pooling, in each precision.
  for (const Row& r : kRows) {
    const PoolingCase c = caseOf(r);
    if (c.kind != PoolKind::Max) continue;
    EXPECT_EQ(selectMaxPooling(c), selectPoolingKernel(c)) << r.want;
  }
}

}  // namespace
}  // namespace face_roi::pooling
