// The ARM-level K x K kernel (tiles of 5 and 2 columns, ky, kx, channel group, lane with fused
// multiply-adds; border columns ky, kx, ci, multiply then add) and the three-to-one-channel kernel
// (groups of 8 columns only with a 3-wide kernel, stride_w 1 and pads 1 left and right; every other
// column one value at a time, multiply then add), against the scalar reference in those orders.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "layers/conv/conv_arm.h"
#include "tests/conv/support/conv_arm_reference.h"

namespace face_roi::testing {
namespace {

using K = arm::ArmConvKernelId;

TEST(ArmConvKxK, TilesOfFiveAndTwoAndTheBorders) {
  struct Geometry {
    const char* what;
    int hIn, wIn, kh, kw, sh, sw, pl, pr, pt, pb, dh, dw;
  } geometries[] = {
      {"5x5 p2 W 20 (three 5-tiles, column 17 by the border)", 6, 20, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1},
      {"5x5 p2 W 10 (one 5-tile, column 7 by the border)", 6, 10, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1},
      {"5x5 p2 n 9 (one 5-tile, two 2-tiles)", 5, 13, 5, 5, 1, 1, 2, 2, 1, 1, 1, 1},
      {"1x1 s2 no pads (every column interior)", 5, 11, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1},
      {"1x1 pads 1 (padded pointwise)", 4, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {"1x3 s(1,2)", 4, 15, 1, 3, 1, 2, 1, 1, 0, 0, 1, 1},
      {"3x1 d2", 9, 8, 3, 1, 1, 1, 0, 0, 2, 2, 2, 1},
      {"5x5 pad 6 (windows in the padding)", 3, 4, 5, 5, 1, 1, 6, 6, 6, 6, 1, 1},
      {"3x3 s3 d2", 12, 19, 3, 3, 3, 3, 1, 2, 1, 0, 2, 2},
  };
  uint32_t seed = 1;
  for (const auto& g : geometries) {
    for (int cOut : {12, 16, 32}) {
      for (int cIn : {4, 8}) {
        SCOPED_TRACE(std::string(g.what) + " cIn " + std::to_string(cIn) + " cOut " + std::to_string(cOut));
        ConvTester t;
        t.input(g.hIn, g.wIn, cIn).outputChannels(cOut).kernel(g.kh, g.kw).stride(g.sh, g.sw);
        t.pads(g.pl, g.pr, g.pt, g.pb).dilation(g.dh, g.dw).seed(seed++);
        if (seed % 2 == 0) t.relu();
        checkArmKernel(t, K::ConvKxKF32x16);
      }
    }
  }
}

TEST(ArmConvKxK, ActivationsAndTheLayer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  checkArmKernel(ConvTester().input(6, 12, 8).outputChannels(16).kernel(5, 5).pad(2).relu(), K::ConvKxKF32x16, false,
                 {{8 * 30, nan}});
  checkArmKernel(ConvTester().input(6, 12, 8).outputChannels(16).kernel(5, 5).pad(2).leakyRelu(0.1f), K::ConvKxKF32x16);
  checkArmKernel(ConvTester().input(6, 12, 4).outputChannels(12).kernel(5, 5).pad(2).relu(), K::ConvKxKF32x16, true);
  // A padded 1x1 layer: K x K, not the pointwise kernels.
  checkArmKernel(ConvTester().input(5, 7, 8).outputChannels(16).kernel(1, 1).pad(1).relu(), K::ConvKxKF32x16, true);
}

TEST(ArmConv3x3C3to1, VectorGroupsAndColumns) {
  struct Geometry {
    const char* what;
    int hIn, wIn, kh, kw, sh, sw, pl, pr, pt, pb;
  } geometries[] = {
      {"W 20 pads 1: groups 0..7, 8..15, columns 16..19", 5, 20, 3, 3, 1, 1, 1, 1, 1, 1},
      {"W 16 pads 1: the second group ends the row", 4, 16, 3, 3, 1, 1, 1, 1, 1, 1},
      {"W 8 pads 1: one group, both ends zero", 3, 8, 3, 3, 1, 1, 1, 1, 1, 1},
      {"W 7: columns only", 3, 7, 3, 3, 1, 1, 1, 1, 1, 1},
      {"5 high, top pad 2", 6, 9, 5, 3, 1, 1, 1, 1, 2, 2},
      {"pads 0: columns only", 5, 20, 3, 3, 1, 1, 0, 0, 0, 0},
      {"pad left 2: columns only", 5, 20, 3, 3, 1, 1, 2, 0, 1, 1},
      {"pads 1 and 2: columns only", 5, 20, 3, 3, 1, 1, 1, 2, 1, 1},
      {"pad top 4: rows in the padding", 2, 10, 3, 3, 1, 1, 1, 1, 4, 4},
      {"stride_w 2 (kernel called directly): columns only", 4, 21, 3, 3, 1, 2, 1, 1, 1, 1},
  };
  uint32_t seed = 1;
  for (const auto& g : geometries) {
    for (bool bias : {true, false}) {
      SCOPED_TRACE(std::string(g.what) + (bias ? "" : ", no bias"));
      ConvTester t;
      t.input(g.hIn, g.wIn, 3).outputChannels(1).kernel(g.kh, g.kw).stride(g.sh, g.sw);
      t.pads(g.pl, g.pr, g.pt, g.pb).seed(seed++).relu();  // never fused: the ReLU runs by itself
      if (!bias) t.noBias();
      checkArmKernel(t, K::Conv3x3C3to1F32, g.sw == 1);
    }
  }
}

}  // namespace
}  // namespace face_roi::testing
