/*
 * Recomputes, one output value at a time, what a half-precision ARM convolution kernel should
 * produce, and checks a kernel or the layer's forward against it. The kernel id picks a loop nest,
 * because the sum is rounded at every step and the order of the terms therefore decides the last
 * bits. Values travel as floats that hold exact halves and are narrowed to bit patterns for the
 * arithmetic. The check builds input, weights and bias, computes the expected output from them and
 * hands both to the tester, which does the comparison.
 */
#include "tests/conv/support/conv_arm_fp16_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "layers/conv/conv_arm_fp16.h"

namespace face_roi::testing {

namespace {

using K = arm::ArmConvKernelId;

bool isStem(K id) { return id == K::ConvStemF16x24 || id == K::ConvStemF16x16 || id == K::ConvStemF16x8; }
bool isGeneral3x3(K id) { return id == K::Conv3x3F16x16 || id == K::Conv3x3F16x8 || id == K::Conv3x3F16x4; }
bool isSmall(K id) { return id == K::Conv3x3C3to1F16 || id == K::Conv3x3C4to3F16; }
bool isS1P1(K id) { return id == K::Conv3x3S1P1F16x16 || id == K::Conv3x3S1P1F16x8 || id == K::Conv3x3S1P1F16x4; }

// Takes each value through half and back, so that narrowing it again in the reference or the
// tester gives the same bits.
std::vector<float> asHalves(std::vector<float> v) {
  for (float& x : v) x = fromHalf(toHalf(x));
  return v;
}

}  // namespace

std::vector<float> armReferenceConvF16(const ConvCase& c, arm::ArmConvKernelId id, const std::vector<float>& input,
                                       const std::vector<float>& weight, const std::vector<float>& bias, bool fused) {
  // A negative extent counts as no output; cast to size_t unclamped it would ask for a huge
  // vector.
  const int H = std::max(c.hOut(), 0), W = std::max(c.wOut(), 0);
  std::vector<float> out(static_cast<size_t>(H) * W * c.cOut);
  // Pixels outside the image read as half zero. The loops that take all three kernel columns, and
  // the stem's full window, index past the edges and depend on this.
  auto in = [&](int y, int x, int ci) -> uint16_t {
    if (y < 0 || y >= c.hIn || x < 0 || x >= c.wIn) return 0;
    return toHalf(input[(static_cast<size_t>(y) * c.wIn + x) * c.cIn + ci]);
  };
  auto wt = [&](int co, int ky, int kx, int ci) {
    return toHalf(weight[((static_cast<size_t>(co) * c.kh + ky) * c.kw + kx) * c.cIn + ci]);
  };
  // The general 3x3 family's tile columns: between the border columns, whole tiles of 8.
  const int left = (c.sw - 1 + c.pl) / c.sw, right = (c.sw - 1 + c.pr) / c.sw;
  // Columns between the borders. With W 20 and one border column on each side span is 18, so the
  // tiles take columns 1 to 16, while 17 and 18 are leftovers and 19 is the right border.
  const int span = W - left - right;
  auto tileColumn = [&](int ox) { return span >= 8 && ox >= left && ox < left + span / 8 * 8; };
  // The small-channel kernels' 16-column steps: 3-wide window, stride_w 1, pads 1 left and right.
  const bool steps16 = c.kw == 3 && c.sw == 1 && c.pl == 1 && c.pr == 1 && W >= 16;
  // With W 20 the steps take columns 0 to 15, and 16 to 19 go through the clipped fp32 loop.
  auto stepColumn = [&](int ox) { return steps16 && ox < W / 16 * 16; };
  for (int oy = 0; oy < H; ++oy) {
    const int iy0 = oy * c.sh - c.pt;
    // The range is half-open and clipped at both ends: pad 1 and dilation 1 give ky0 1 for output
    // row 0. If no row lies inside the input, ky0 equals ky1 and the clipped loops add nothing to
    // the bias.
    int ky0 = 0, ky1 = c.kh;  // kernel rows inside the input
    while (ky0 < c.kh && iy0 + ky0 * c.dh < 0) ++ky0;
    while (ky1 > ky0 && iy0 + (ky1 - 1) * c.dh >= c.hIn) --ky1;
    for (int ox = 0; ox < W; ++ox) {
      const int ix0 = ox * c.sw - c.pl;
      int kx0 = 0, kx1 = c.kw;
      while (kx0 < c.kw && ix0 + kx0 * c.dw < 0) ++kx0;
      while (kx1 > kx0 && ix0 + (kx1 - 1) * c.dw >= c.wIn) --kx1;
      for (int co = 0; co < c.cOut; ++co) {
        // The sum starts from the bias; adding it last would round differently.
        uint16_t acc = toHalf(bias[co]);
        auto term = [&](int ky, int kx, int ci) {
          acc = refHalfFma(acc, wt(co, ky, kx, ci), in(iy0 + ky * c.dh, ix0 + kx * c.dw, ci));
        };
        if (isSmall(id) && stepColumn(ox)) {
          for (int ky = ky0; ky < ky1; ++ky)
            for (int kx = 0; kx < 3; ++kx)
              for (int ci = 0; ci < c.cIn; ++ci) term(ky, kx, ci);
        } else if (isSmall(id)) {
          // fp32 products and sums of the half operands, the sum rounded to half after every addition.
          float sum = fromHalf(acc);
          for (int ky = ky0; ky < ky1; ++ky)
            for (int kx = kx0; kx < kx1; ++kx)
              for (int ci = 0; ci < c.cIn; ++ci) {
                // Two halves have 11 significant bits each, so their product fits fp32 exactly and
                // rounding comes only from the addition and the narrowing after it.
                const float p = fromHalf(wt(co, ky, kx, ci)) * fromHalf(in(iy0 + ky, ix0 + kx, ci));
                sum = fromHalf(toHalf(sum + p));
              }
          acc = toHalf(sum);
        } else if (isGeneral3x3(id) && tileColumn(ox)) {
          // Channels go in groups of four, with the kernel columns inside each group. With cIn 6 a
          // row adds channels 0 to 3 for kx 0, 1, 2 and then channels 4 and 5 for kx 0, 1, 2.
          for (int ky = ky0; ky < ky1; ++ky)
            for (int g = 0; g < (c.cIn + 3) / 4; ++g)
              for (int kx = 0; kx < 3; ++kx)
                for (int ci = 4 * g; ci < std::min(4 * g + 4, c.cIn); ++ci) term(ky, kx, ci);
        } else if (isGeneral3x3(id)) {
          for (int ky = ky0; ky < ky1; ++ky)
            for (int kx = kx0; kx < kx1; ++kx)
              for (int ci = 0; ci < c.cIn; ++ci) term(ky, kx, ci);
        } else if (isS1P1(id)) {
          // All three kernel columns, the zero pixel beyond the row included.
          for (int ky = ky0; ky < ky1; ++ky)
            for (int ci = 0; ci < c.cIn; ++ci)
              for (int kx = 0; kx < 3; ++kx) term(ky, kx, ci);
        } else if (isStem(id)) {
          for (int ky = 0; ky < 3; ++ky)
            for (int ci = 0; ci < c.cIn; ++ci)
              for (int kx = 0; kx < 3; ++kx) term(ky, kx, ci);
        } else {
          for (int ci = 0; ci < c.cIn; ++ci) term(0, 0, ci);
        }
        // Kind 1 is the ReLU, which uses neither the bound nor the slope, so both are passed as
        // zero.
        if (fused) acc = refHalfEpilogue(acc, 1, 0.0f, 0.0f);
        out[(static_cast<size_t>(oy) * W + ox) * c.cOut + co] = fromHalf(acc);
      }
    }
  }
  return out;
}

void checkArmKernelF16(ConvTester t, arm::ArmConvKernelId id, bool throughForward,
                       const std::vector<std::pair<size_t, float>>& inputValues) {
  if (!processorHasFp16()) return;  // the kernels and the reference need half arithmetic
  t.fp16();
  const ConvCase& c = t.spec();
  std::vector<float> input = asHalves(ramp(static_cast<size_t>(c.hIn) * c.wIn * c.cIn, -1.0f, 1.0f, c.seed));
  for (const auto& v : inputValues) {
    // The replacements are rounded to half like the rest of the data; an index past the input is
    // ignored.
    if (v.first < input.size()) input[v.first] = fromHalf(toHalf(v.second));
  }
  const std::vector<float> weight =
      asHalves(ramp(static_cast<size_t>(c.cOut) * c.kh * c.kw * c.cIn, -0.5f, 0.5f, c.seed + 101));
  std::vector<float> bias = asHalves(ramp(static_cast<size_t>(c.cOut), -0.5f, 0.5f, c.seed + 202));
  if (!c.hasBias) std::fill(bias.begin(), bias.end(), 0.0f);
  // The ARM kernels fuse a ReLU only, the small-channel ones nothing.
  const bool fuses = c.actKind == 1 && id != K::Conv3x3C3to1F16 && id != K::Conv3x3C4to3F16;
  // The tester gets fuses and rules out a foreign activation itself, but the expected values are
  // computed here, so the same condition has to be applied to them.
  const bool fused = fuses && !c.foreignActivation;
  t.data(input, weight, bias).expect(armReferenceConvF16(c, id, input, weight, bias, fused));
  SCOPED_TRACE(arm::armConvKernelName(id));
  if (throughForward) {
    t.testForward(RefOrder::Direct, fuses);
  } else {
    t.test(arm::armConvKernelF16(id), RefOrder::Direct, fuses);
  }
}

}  // namespace face_roi::testing
