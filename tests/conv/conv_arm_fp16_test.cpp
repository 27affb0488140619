// The half-precision ARM kernels (pointwise, stem, 3x3) against the scalar reference in their order: the
// bias, then one half-precision fused multiply-add per term (pointwise: input channels ascending; stem
// and 3x3 stride-1 pad-1: kernel row, input channel, kernel column; general 3x3: kernel row, kernel
// column, channel in its border pixels, kernel row, channel group, kernel column, channel in its tiles).
// Every pixel remainder of the tiles, moved-back last
// blocks and tiles, rows narrower than a tile, input channels that are not a multiple of 4 next to
// infinities, the fused ReLU and the activations left to run themselves, canaries after the output,
// NaN after the input; the layers the kernels refuse; the stem from half and from 8-bit input; every
// convolution of the embedded network that these kernels take.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "layers/conv/conv.h"
#include "layers/conv/conv_arm_fp16.h"
#include "runtime/convert.h"
#include "tests/conv/support/conv_arm_fp16_reference.h"
#include "tests/conv/support/conv_arm_reference.h"
#include "tests/conv/support/conv_network_shapes.h"

namespace face_roi::testing {
namespace {

using K = arm::ArmConvKernelId;

std::string caseName(int h, int w, int cIn, int cOut) {
  return std::to_string(h) + "x" + std::to_string(w) + " cIn " + std::to_string(cIn) + " cOut " + std::to_string(cOut);
}

struct PwCase {
  K id;
  int h, w, cIn, cOut;
};

TEST(ArmF16Pointwise, TilesBlocksAndChannels) {
  SKIP_WITHOUT_FP16();
  const PwCase cases[] = {
      // x16: tiles of 8, then single pixels (P = 1, 7, 8, 9, 15, 17, 24); steps of 8 channels and a
      // last step of 4 (C_in 4, 12, 20); C_out 24 and 20 move the last block back
      {K::Conv1x1F16x16, 1, 1, 4, 16},   {K::Conv1x1F16x16, 1, 7, 8, 16},   {K::Conv1x1F16x16, 2, 4, 12, 24},
      {K::Conv1x1F16x16, 3, 3, 16, 32},  {K::Conv1x1F16x16, 3, 5, 20, 20},  {K::Conv1x1F16x16, 1, 17, 24, 48},
      {K::Conv1x1F16x16, 4, 6, 40, 24},
      // x8: tiles of 8, then 4, then single pixels (P = 1, 3, 4, 5, 12, 13, 15); C_out 12, 9, 13 shift
      {K::Conv1x1F16x8, 1, 1, 4, 8},     {K::Conv1x1F16x8, 1, 3, 8, 12},    {K::Conv1x1F16x8, 2, 2, 12, 8},
      {K::Conv1x1F16x8, 1, 5, 4, 9},     {K::Conv1x1F16x8, 3, 4, 16, 12},   {K::Conv1x1F16x8, 1, 13, 40, 13},
      {K::Conv1x1F16x8, 3, 5, 24, 15},
      // x4: tiles of 8 then 4 over channels rounded to 4; C_out 6 and 7 shift back
      {K::Conv1x1F16x4, 1, 4, 8, 4},     {K::Conv1x1F16x4, 2, 4, 1, 4},     {K::Conv1x1F16x4, 3, 4, 3, 6},
      {K::Conv1x1F16x4, 4, 5, 5, 7},     {K::Conv1x1F16x4, 2, 6, 6, 4},     {K::Conv1x1F16x4, 4, 4, 12, 10},
      // a pixel count that is not a multiple of 4 (the tree does not send it): the rest pixel by pixel
      {K::Conv1x1F16x4, 3, 3, 7, 5},
  };
  uint32_t seed = 1;
  for (const PwCase& c : cases) {
    SCOPED_TRACE(caseName(c.h, c.w, c.cIn, c.cOut));
    checkArmKernelF16(ConvTester().input(c.h, c.w, c.cIn).outputChannels(c.cOut).seed(seed++), c.id);
    checkArmKernelF16(ConvTester().input(c.h, c.w, c.cIn).outputChannels(c.cOut).relu().seed(seed++), c.id);
    checkArmKernelF16(ConvTester().input(c.h, c.w, c.cIn).outputChannels(c.cOut).noBias().seed(seed++), c.id);
  }
}

// With C_in 3 the pixel's fourth lane would be the next pixel's first channel: an infinity there must
// not reach this pixel (0 x Inf = NaN); after the last pixel the harness's NaN canaries stand.
TEST(ArmF16Pointwise, LanesBeyondInputChannelsStayZero) {
  SKIP_WITHOUT_FP16();
  const float inf = std::numeric_limits<float>::infinity();
  for (int cIn : {1, 2, 3, 5, 7}) {
    SCOPED_TRACE("cIn " + std::to_string(cIn));
    std::vector<std::pair<size_t, float>> values;
    for (int p = 1; p < 12; p += 2) values.push_back({static_cast<size_t>(p * cIn), inf});
    checkArmKernelF16(ConvTester().input(3, 4, cIn).outputChannels(6).seed(cIn), K::Conv1x1F16x4, false, values);
  }
}

TEST(ArmF16Pointwise, OnlyReluIsFused) {
  SKIP_WITHOUT_FP16();
  for (K id : {K::Conv1x1F16x16, K::Conv1x1F16x8, K::Conv1x1F16x4}) {
    const int cOut = id == K::Conv1x1F16x16 ? 24 : 12;
    checkArmKernelF16(ConvTester().input(2, 4, 8).outputChannels(cOut).boundedRelu(0.25f), id);
    checkArmKernelF16(ConvTester().input(2, 4, 8).outputChannels(cOut).leakyRelu(0.1f), id);
    checkArmKernelF16(ConvTester().input(2, 4, 8).outputChannels(cOut).activation(5), id);
    checkArmKernelF16(ConvTester().input(2, 4, 8).outputChannels(cOut).foreignActivation(), id);
  }
}

// NaN sums stay NaN under the fused ReLU, negative ones become +0; sums past the half range are
// infinities (the ReLU keeps +Inf).
TEST(ArmF16Pointwise, NanAndOverflowUnderRelu) {
  SKIP_WITHOUT_FP16();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (K id : {K::Conv1x1F16x16, K::Conv1x1F16x8, K::Conv1x1F16x4}) {
    checkArmKernelF16(ConvTester().input(2, 8, 8).outputChannels(16).relu(), id, false,
                      {{3, nan}, {17, 60000.0f}, {18, 60000.0f}, {19, -60000.0f}, {40, 65504.0f}});
  }
}

struct StemCase {
  K id;
  int h, w, cIn, cOut;
  int pl, pr, pt, pb;
};

TEST(ArmF16Stem, TilesRowsAndBlocks) {
  SKIP_WITHOUT_FP16();
  const StemCase cases[] = {
      // x8 (tiles of 24): W_out 64 (tiles 0, 24, moved back 40), 30 (0, 6), 24 (one tile), 5 and 1
      // (narrower than a tile); C_out 12 and 20 move the last block back; one input channel
      {K::ConvStemF16x8, 9, 128, 3, 8, 1, 1, 1, 1},  {K::ConvStemF16x8, 5, 60, 3, 12, 1, 1, 1, 1},
      {K::ConvStemF16x8, 6, 48, 3, 8, 1, 0, 1, 0},   {K::ConvStemF16x8, 7, 10, 3, 20, 1, 1, 1, 1},
      {K::ConvStemF16x8, 3, 3, 1, 8, 1, 1, 1, 1},    {K::ConvStemF16x8, 8, 49, 1, 16, 0, 0, 0, 0},
      {K::ConvStemF16x8, 4, 47, 3, 9, 0, 1, 0, 1},
      // x16 (tiles of 12): W_out 20 (0, moved back 8), 12, 7
      {K::ConvStemF16x16, 6, 40, 3, 16, 1, 1, 1, 1}, {K::ConvStemF16x16, 5, 24, 1, 32, 1, 1, 1, 0},
      {K::ConvStemF16x16, 4, 14, 3, 48, 1, 1, 1, 1}, {K::ConvStemF16x16, 7, 41, 3, 16, 0, 0, 1, 1},
      // x24 (tiles of 8): W_out 10 (0, moved back 2), 8, 3; C_in 1
      {K::ConvStemF16x24, 5, 20, 3, 24, 1, 1, 1, 1}, {K::ConvStemF16x24, 4, 16, 1, 24, 1, 1, 1, 1},
      {K::ConvStemF16x24, 6, 6, 3, 48, 1, 1, 0, 1},  {K::ConvStemF16x24, 5, 33, 1, 24, 0, 0, 0, 0},
  };
  uint32_t seed = 40;
  for (const StemCase& c : cases) {
    SCOPED_TRACE(caseName(c.h, c.w, c.cIn, c.cOut));
    auto t = [&]() {
      return ConvTester().input(c.h, c.w, c.cIn).outputChannels(c.cOut).kernel(3, 3).stride(2)
          .pads(c.pl, c.pr, c.pt, c.pb).seed(seed++);
    };
    checkArmKernelF16(t(), c.id);
    checkArmKernelF16(t().relu(), c.id);
    checkArmKernelF16(t().noBias(), c.id);
  }
}

TEST(ArmF16Stem, OnlyReluIsFused) {
  SKIP_WITHOUT_FP16();
  auto t = [] { return ConvTester().input(6, 30, 3).outputChannels(8).kernel(3, 3).stride(2).pad(1); };
  checkArmKernelF16(t().boundedRelu(0.25f), K::ConvStemF16x8);
  checkArmKernelF16(t().leakyRelu(0.1f), K::ConvStemF16x8);
  checkArmKernelF16(t().activation(5), K::ConvStemF16x8);
  checkArmKernelF16(t().foreignActivation(), K::ConvStemF16x8);
  checkArmKernelF16(t().relu(), K::ConvStemF16x8, false, {{7, std::numeric_limits<float>::quiet_NaN()}});
}

struct K3Case {
  K id;
  int h, w, cIn, cOut;
  int stride;
  int pl, pr, pt, pb;
  int dilation;
};

TEST(ArmF16Conv3x3, BordersTilesAndBlocks) {
  SKIP_WITHOUT_FP16();
  const K3Case cases[] = {
      // x8: the network's stride-2 layers; stride 1 with border, two tiles and a right border; a row
      // of one tile and leftovers; dilation 2; a first row without any kernel row (pad_top 3); a row
      // narrower than its left border
      {K::Conv3x3F16x8, 64, 64, 4, 8, 2, 1, 1, 1, 1, 1},   {K::Conv3x3F16x8, 16, 16, 24, 24, 2, 1, 1, 1, 1, 1},
      {K::Conv3x3F16x8, 8, 8, 24, 24, 2, 1, 1, 1, 1, 1},   {K::Conv3x3F16x8, 5, 20, 8, 16, 1, 1, 1, 1, 1, 1},
      {K::Conv3x3F16x8, 4, 13, 4, 8, 1, 0, 0, 0, 0, 1},    {K::Conv3x3F16x8, 9, 21, 8, 16, 1, 2, 2, 2, 2, 2},
      {K::Conv3x3F16x8, 6, 12, 4, 8, 1, 1, 1, 3, 0, 1},    {K::Conv3x3F16x8, 3, 1, 4, 8, 1, 5, 0, 1, 1, 1},
      {K::Conv3x3F16x8, 7, 30, 12, 8, 3, 2, 1, 0, 2, 1},
      // x16: C_out 12 as one block of 12 lanes; 16 and 32; dilation 2
      {K::Conv3x3F16x16, 10, 19, 4, 12, 1, 1, 1, 1, 1, 1}, {K::Conv3x3F16x16, 17, 33, 8, 32, 2, 1, 1, 1, 1, 1},
      {K::Conv3x3F16x16, 8, 22, 12, 16, 1, 2, 2, 2, 2, 2}, {K::Conv3x3F16x16, 5, 9, 4, 12, 2, 0, 1, 1, 0, 1},
      // x4: C_in not a multiple of 4; C_out 2, 3 (stored as such), 6 (blocks at 0 and 2), 8
      {K::Conv3x3F16x4, 9, 35, 3, 8, 2, 1, 1, 1, 1, 1},    {K::Conv3x3F16x4, 6, 20, 5, 2, 1, 1, 1, 1, 1, 1},
      {K::Conv3x3F16x4, 7, 11, 3, 3, 1, 1, 1, 0, 1, 1},    {K::Conv3x3F16x4, 8, 26, 6, 6, 1, 2, 2, 2, 2, 2},
      {K::Conv3x3F16x4, 4, 18, 1, 4, 2, 1, 0, 1, 0, 1},
      // stride-1 pad-1 x8: the network's 12 to 12; W 8 (two runs of 4), 4 (single columns), 12 (8 and
      // 4), 1, 17; C_out 6 and 7 below the block; stride_h 2; no top and bottom pads
      {K::Conv3x3S1P1F16x8, 16, 16, 12, 12, 1, 1, 1, 1, 1, 1}, {K::Conv3x3S1P1F16x8, 5, 8, 12, 12, 1, 1, 1, 1, 1, 1},
      {K::Conv3x3S1P1F16x8, 4, 4, 2, 8, 1, 1, 1, 1, 1, 1},     {K::Conv3x3S1P1F16x8, 6, 12, 4, 13, 1, 1, 1, 1, 1, 1},
      {K::Conv3x3S1P1F16x8, 3, 1, 6, 6, 1, 1, 1, 1, 1, 1},     {K::Conv3x3S1P1F16x8, 7, 17, 2, 7, 1, 1, 1, 0, 0, 1},
      // x16: channels four at a time
      {K::Conv3x3S1P1F16x16, 6, 16, 4, 16, 1, 1, 1, 1, 1, 1},  {K::Conv3x3S1P1F16x16, 5, 8, 8, 32, 1, 1, 1, 1, 1, 1},
      {K::Conv3x3S1P1F16x16, 4, 13, 12, 16, 1, 1, 1, 0, 1, 1}, {K::Conv3x3S1P1F16x16, 3, 1, 4, 16, 1, 1, 1, 1, 1, 1},
      // x4: runs of 8 then single columns; C_out 2, 3, 6
      {K::Conv3x3S1P1F16x4, 5, 8, 3, 2, 1, 1, 1, 1, 1, 1},     {K::Conv3x3S1P1F16x4, 6, 19, 5, 6, 1, 1, 1, 1, 1, 1},
      {K::Conv3x3S1P1F16x4, 4, 3, 3, 3, 1, 1, 1, 0, 0, 1},     {K::Conv3x3S1P1F16x4, 5, 16, 7, 4, 1, 1, 1, 1, 1, 1},
  };
  uint32_t seed = 200;
  for (const K3Case& c : cases) {
    SCOPED_TRACE(caseName(c.h, c.w, c.cIn, c.cOut) + " stride " + std::to_string(c.stride) + " dilation " +
                 std::to_string(c.dilation));
    auto t = [&]() {
      ConvTester tester;
      tester.input(c.h, c.w, c.cIn).outputChannels(c.cOut).kernel(3, 3).pads(c.pl, c.pr, c.pt, c.pb)
          .dilation(c.dilation).seed(seed++);
      // The stride-1 pad-1 family: stride_w 1, any stride_h.
      if (c.id == K::Conv3x3S1P1F16x16 || c.id == K::Conv3x3S1P1F16x8 || c.id == K::Conv3x3S1P1F16x4) {
        tester.stride(c.stride, 1);
      } else {
        tester.stride(c.stride);
      }
      return tester;
    };
    checkArmKernelF16(t(), c.id);
    checkArmKernelF16(t().relu(), c.id);
    checkArmKernelF16(t().noBias(), c.id);
  }
}

TEST(ArmF16Conv3x3, OnlyReluIsFused) {
  SKIP_WITHOUT_FP16();
  for (K id : {K::Conv3x3F16x8, K::Conv3x3S1P1F16x8}) {
    auto t = [] { return ConvTester().input(6, 12, 4).outputChannels(8).kernel(3, 3).pad(1); };
    checkArmKernelF16(t().boundedRelu(0.25f), id);
    checkArmKernelF16(t().leakyRelu(0.1f), id);
    checkArmKernelF16(t().activation(5), id);
    checkArmKernelF16(t().foreignActivation(), id);
  }
}

// With 3 or 5 input channels the last group of 4 would reach into the next pixel: infinities there
// must not meet the zero weights of the rounded layout.
TEST(ArmF16Conv3x3, LanesBeyondInputChannelsStayZero) {
  SKIP_WITHOUT_FP16();
  const float inf = std::numeric_limits<float>::infinity();
  for (int cIn : {3, 5}) {
    for (K id : {K::Conv3x3F16x4, K::Conv3x3S1P1F16x4}) {
      std::vector<std::pair<size_t, float>> values;
      for (int p = 1; p < 6 * 20; p += 7) values.push_back({static_cast<size_t>(p * cIn), inf});
      checkArmKernelF16(ConvTester().input(6, 20, cIn).outputChannels(6).kernel(3, 3).pad(1).seed(cIn), id, false,
                        values);
    }
  }
}

struct SmallCase {
  K id;
  int h, w, kh;
  int pl, pr, pt, pb;
  int sh, sw;
};

// Three channels into one and four into three: W_out 16 (both neighbours of the step zero), 17 (a
// step and a clipped single column), below 16 (single columns only), 40; padded rows; and layers
// whose pads or stride the 16-column steps do not stand for (single columns throughout), kernel
// heights other than 3.
TEST(ArmF16SmallChannels, StepsAndSingleColumns) {
  SKIP_WITHOUT_FP16();
  const SmallCase shapes[] = {
      {K::Conv3x3C3to1F16, 5, 16, 3, 1, 1, 1, 1, 1, 1}, {K::Conv3x3C3to1F16, 4, 17, 3, 1, 1, 1, 1, 1, 1},
      {K::Conv3x3C3to1F16, 3, 9, 3, 1, 1, 0, 1, 1, 1},  {K::Conv3x3C3to1F16, 6, 40, 3, 1, 1, 1, 0, 2, 1},
      {K::Conv3x3C3to1F16, 5, 33, 3, 0, 0, 1, 1, 1, 1}, {K::Conv3x3C3to1F16, 5, 34, 3, 2, 0, 1, 1, 1, 1},
      {K::Conv3x3C3to1F16, 6, 35, 3, 1, 1, 1, 1, 1, 2}, {K::Conv3x3C3to1F16, 7, 20, 5, 1, 1, 2, 2, 1, 1},
      {K::Conv3x3C3to1F16, 4, 18, 1, 1, 1, 0, 0, 1, 1},
      {K::Conv3x3C4to3F16, 5, 16, 3, 1, 1, 1, 1, 1, 1}, {K::Conv3x3C4to3F16, 4, 17, 3, 1, 1, 1, 1, 1, 1},
      {K::Conv3x3C4to3F16, 3, 7, 3, 1, 1, 1, 1, 1, 1},  {K::Conv3x3C4to3F16, 6, 48, 3, 1, 1, 0, 1, 1, 1},
      {K::Conv3x3C4to3F16, 5, 30, 3, 0, 2, 1, 1, 1, 1}, {K::Conv3x3C4to3F16, 7, 22, 5, 1, 1, 2, 2, 1, 1},
      {K::Conv3x3C4to3F16, 4, 19, 1, 1, 1, 0, 0, 1, 1},
  };
  uint32_t seed = 300;
  for (const SmallCase& c : shapes) {
    const int cIn = c.id == K::Conv3x3C3to1F16 ? 3 : 4, cOut = c.id == K::Conv3x3C3to1F16 ? 1 : 3;
    SCOPED_TRACE(caseName(c.h, c.w, cIn, cOut) + " kh " + std::to_string(c.kh) + " pads " + std::to_string(c.pl) +
                 std::to_string(c.pr) + std::to_string(c.pt) + std::to_string(c.pb));
    auto t = [&]() {
      return ConvTester().input(c.h, c.w, cIn).outputChannels(cOut).kernel(c.kh, 3).stride(c.sh, c.sw)
          .pads(c.pl, c.pr, c.pt, c.pb).seed(seed++);
    };
    checkArmKernelF16(t(), c.id);
    checkArmKernelF16(t().noBias(), c.id);
    checkArmKernelF16(t().relu(), c.id);  // not fused: the ReLU runs by itself
  }
}

// A layer built by hand, for the cases the tester cannot express: refusals and 8-bit input.
struct HandLayer {
  Maps m;
  core::Conv* conv = nullptr;
  size_t outCount = 0;

  // Weights (layout 1) and bias from ramps, input 0 shaped h x w x cIn without data; output preset to
  // sentinels after reshape.
  HandLayer(int h, int w, int cIn, int cOut, int k, int stride, int pad, int dilation = 1) {
    NodeBuilder nb("Conv", {"x", "y"}, {"w", "b"});
    const int32_t params[10] = {k, k, pad, pad, pad, pad, stride, stride, dilation, dilation};
    for (int i = 0; i < 10; ++i) nb.param(i, params[i]);
    Tensor& wt = m.constants["w"];
    wt.name = "w";
    wt.setDims(cOut, k, k, cIn);
    wt.format = 1;
    const std::vector<float> wv = ramp(static_cast<size_t>(cOut) * k * k * cIn, -0.5f, 0.5f, 3);
    // The ramp in (co, ky, kx, ci) order, stored as the embedded network holds weights: (o, i, kh, kw).
    auto* wb = static_cast<uint16_t*>(wt.allocateBuffer(kDataFp16, wv.size()));
    for (int o = 0; o < cOut; ++o)
      for (int i = 0; i < cIn; ++i)
        for (int ky = 0; ky < k; ++ky)
          for (int kx = 0; kx < k; ++kx)
            wb[((static_cast<size_t>(o) * cIn + i) * k + ky) * k + kx] =
                toHalf(wv[((static_cast<size_t>(o) * k + ky) * k + kx) * cIn + i]);
    Tensor& b = m.constants["b"];
    b.name = "b";
    fillF16(&b, 1, 1, cOut, ramp(static_cast<size_t>(cOut), -0.5f, 0.5f, 4));
    m.env.fp16 = true;
    conv = m.keep<core::Conv>(createArmConv(nb.node(), &m.tensors, &m.constants));
    m.t("x").setDims(1, h, w, cIn);
  }
  bool reshapeAndPreset() {
    if (conv == nullptr || !conv->reshape()) return false;
    const Tensor& y = m.t("y");
    outCount = static_cast<size_t>(y.dims[1]) * y.dims[2] * y.dims[3];
    presetAs(true, &m.t("y"), outCount, 16);
    return true;
  }
  bool outputUntouched() const { return sentinelsIntact(m.tensors.at("y"), kDataFp16, 0, outCount + 16); }
};

TEST(ArmF16Kernels, RefuseLayersOutsideTheirLoops) {
  SKIP_WITHOUT_FP16();
  struct Refusal {
    const char* what;
    K id;
    int h, w, cIn, cOut, k, stride, pad, dilation;
  };
  const Refusal cases[] = {
      {"pointwise with pads (more output pixels than input)", K::Conv1x1F16x16, 4, 4, 8, 16, 1, 1, 1, 1},
      {"x8 pointwise with pads", K::Conv1x1F16x8, 4, 4, 8, 8, 1, 1, 1, 1},
      {"x4 pointwise with pads", K::Conv1x1F16x4, 4, 4, 3, 4, 1, 1, 1, 1},
      {"pointwise stride 2", K::Conv1x1F16x8, 4, 4, 8, 8, 1, 2, 0, 1},
      {"x16 pointwise, C_in not a multiple of 4", K::Conv1x1F16x16, 4, 4, 6, 16, 1, 1, 0, 1},
      {"x16 pointwise, C_out below 16", K::Conv1x1F16x16, 4, 4, 8, 12, 1, 1, 0, 1},
      {"x4 pointwise, C_out below 4", K::Conv1x1F16x4, 4, 4, 8, 3, 1, 1, 0, 1},
      {"stem with dilation 2", K::ConvStemF16x8, 16, 16, 3, 8, 3, 2, 1, 2},
      {"stem with pads 2", K::ConvStemF16x8, 16, 16, 3, 8, 3, 2, 2, 1},
      {"stem with stride 1", K::ConvStemF16x8, 16, 16, 3, 8, 3, 1, 1, 1},
      {"stem with 4 input channels", K::ConvStemF16x8, 16, 16, 4, 8, 3, 2, 1, 1},
      {"x24 stem, C_out not a multiple of 24", K::ConvStemF16x24, 16, 16, 3, 16, 3, 2, 1, 1},
      {"x8 stem, C_out below 8", K::ConvStemF16x8, 16, 16, 3, 4, 3, 2, 1, 1},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.what);
    HandLayer l(r.h, r.w, r.cIn, r.cOut, r.k, r.stride, r.pad, r.dilation);
    fillF16(&l.m.t("x"), r.h, r.w, r.cIn, ramp(static_cast<size_t>(r.h) * r.w * r.cIn, -1.0f, 1.0f, 5), 16);
    ASSERT_TRUE(l.reshapeAndPreset());
    EXPECT_EQ(arm::armConvKernelF16(r.id)(l.conv), 0);
    EXPECT_TRUE(l.outputUntouched());
  }
}

// An input holding neither half nor 8-bit data: nothing computed, 0, and the layer reports it.
TEST(ArmF16Stem, InputWithoutDataIsRefused) {
  SKIP_WITHOUT_FP16();
  HandLayer l(16, 16, 3, 8, 3, 2, 1);
  ASSERT_TRUE(l.reshapeAndPreset());
  EXPECT_EQ(arm::convStemF16x8(l.conv), 0);
  EXPECT_TRUE(l.outputUntouched());
  l.m.t("x").allocateBuffer(kDataFp32, 16 * 16 * 3);  // float data is not the stem's in half mode
  EXPECT_EQ(arm::convStemF16x8(l.conv), 0);
  EXPECT_TRUE(l.outputUntouched());
  if (arm::armConvKernelFunction(K::ConvStemF16x8) != nullptr) {
    l.m.t("x").releaseBuffers();
    EXPECT_EQ(l.conv->forward(&l.m.env), 0) << "the layer passes the stem's refusal on";
    EXPECT_TRUE(l.outputUntouched());
  }
}

// The network's first layer (and a one-channel stem) from 8-bit pixels equals the same layer from the
// halves that the row normalisers make of those pixels, and both equal the reference.
TEST(ArmF16Stem, EightBitInputEqualsHalfInput) {
  SKIP_WITHOUT_FP16();
  struct Img {
    int h, w, cIn, cOut;
    float mean, scale;
  };
  for (const Img& img : {Img{128, 128, 3, 8, 0.0f, 1.0f / 255.0f}, Img{20, 40, 1, 16, 127.5f, 1.0f / 128.0f}}) {
    SCOPED_TRACE(caseName(img.h, img.w, img.cIn, img.cOut));
    const size_t n = static_cast<size_t>(img.h) * img.w * img.cIn;
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 37 + i / 7) % 256);
    // What the stem's ring receives, row by row.
    std::vector<uint16_t> halves(n);
    const size_t row = static_cast<size_t>(img.w) * img.cIn;
    for (int y = 0; y < img.h; ++y) normalizeU8ToFp16(bytes.data() + y * row, halves.data() + y * row, row, img.mean, img.scale);
    std::vector<float> asFloats(n);
    for (size_t i = 0; i < n; ++i) asFloats[i] = fromHalf(halves[i]);

    const K id = img.cOut == 8 ? K::ConvStemF16x8 : K::ConvStemF16x16;
    HandLayer fromBytes(img.h, img.w, img.cIn, img.cOut, 3, 2, 1);
    Tensor& x = fromBytes.m.t("x");
    std::memcpy(x.allocateBuffer(kDataU8, n), bytes.data(), n);
    for (int c = 0; c < 3; ++c) {
      x.mean[c] = img.mean;
      x.scale[c] = img.scale;
    }
    ASSERT_TRUE(fromBytes.reshapeAndPreset());
    ASSERT_EQ(arm::armConvKernelF16(id)(fromBytes.conv), 1);

    HandLayer fromHalves(img.h, img.w, img.cIn, img.cOut, 3, 2, 1);
    fillF16(&fromHalves.m.t("x"), img.h, img.w, img.cIn, asFloats, 16);
    ASSERT_TRUE(fromHalves.reshapeAndPreset());
    ASSERT_EQ(arm::armConvKernelF16(id)(fromHalves.conv), 1);

    const std::vector<uint16_t> a = readF16(fromBytes.m.t("y"), fromBytes.outCount);
    const std::vector<uint16_t> b = readF16(fromHalves.m.t("y"), fromHalves.outCount);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(sentinelsIntact(fromBytes.m.t("y"), kDataFp16, fromBytes.outCount, 16));

    ConvCase c;
    c.hIn = img.h, c.wIn = img.w, c.cIn = img.cIn, c.cOut = img.cOut;
    c.kh = c.kw = 3, c.sh = c.sw = 2, c.pl = c.pr = c.pt = c.pb = 1, c.fp16 = true;
    const std::vector<float> wv = ramp(static_cast<size_t>(img.cOut) * 9 * img.cIn, -0.5f, 0.5f, 3);
    const std::vector<float> bv = ramp(static_cast<size_t>(img.cOut), -0.5f, 0.5f, 4);
    const std::vector<float> expected = armReferenceConvF16(c, id, asFloats, wv, bv, false);
    ASSERT_EQ(expected.size(), a.size());
    int bad = 0;
    for (size_t i = 0; i < a.size() && bad < 8; ++i) {
      if (!sameValue(fromHalf(a[i]), expected[i])) {
        ADD_FAILURE() << "output " << i << ": got " << fromHalf(a[i]) << ", expected " << expected[i];
        ++bad;
      }
    }
  }
}

// Every convolution of the embedded network that the half-precision ARM tree gives to a kernel built
// here: the kernel itself, and the layer's forward once the tree reaches it.
TEST(ArmF16Kernels, NetworkShapes) {
  SKIP_WITHOUT_FP16();
  uint32_t seed = 70;
  int covered = 0;
  for (const NetworkConv& n : networkConvShapes()) {
    ConvTester t;
    t.input(n.hIn, n.wIn, n.cIn).outputChannels(n.cOut).kernel(n.k, n.k).stride(n.stride).pad(n.pad).relu().seed(seed++);
    const K id = arm::selectArmConvF16(convShapeOfCase(t.spec()));
    if (arm::armConvKernelF16(id) == nullptr) continue;
    SCOPED_TRACE(std::string(n.firstNode) + " on " + arm::armConvKernelName(id));
    checkArmKernelF16(t, id);
    if (arm::armConvKernelFunction(id) != nullptr) checkArmKernelF16(t, id, true);
    covered += n.count;
  }
  EXPECT_EQ(covered, 66) << "the 58 pointwise convolutions, the stem, three stride-2 and four stride-1 3x3";
}

}  // namespace
}  // namespace face_roi::testing
