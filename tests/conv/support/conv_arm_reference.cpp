/*
 * Recomputes the fp32 ARM convolution kernels in scalar code and checks a kernel or the layer's
 * forward against the result. The kernel id maps to a family, and the family together with the
 * output column decides the order of the terms and whether a term is fused or rounded twice. The
 * comparison has no tolerance, so a different order or rounding can show up as a mismatch. The
 * check generates the data, computes the expected output and passes both to the tester.
 */
#include "tests/conv/support/conv_arm_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace face_roi::testing {

namespace {

using K = arm::ArmConvKernelId;

enum class Family { Pointwise, Stem, S1P1, Direct3x3, KxK, C3to1 };

// Any id without a case of its own lands in C3to1, whose loops read exactly three input channels.
// A new fp32 kernel of another family therefore needs a case here before it is checked.
Family familyOf(K id) {
  switch (id) {
    case K::Conv1x1F32x16:
    case K::Conv1x1F32x8:
    case K::Conv1x1F32x4:
      return Family::Pointwise;
    case K::ConvStemF32x16:
    case K::ConvStemF32x12:
    case K::ConvStemF32x8:
      return Family::Stem;
    case K::Conv3x3S1P1F32x8:
    case K::Conv3x3S1P1F32x4:
      return Family::S1P1;
    case K::Conv3x3F32x16:
      return Family::Direct3x3;
    case K::Conv3x3F32x8:
      return Family::Direct3x3;
    case K::Conv3x3F32x4:
      return Family::Direct3x3;
    case K::ConvKxKF32x16:
      return Family::KxK;
    default:
      return Family::C3to1;
  }
}

// Columns in one register tile of the general 3x3 kernels; interior asks for it only in the
// Direct3x3 family.
int tileOf(K id) {
  switch (id) {
    case K::Conv3x3F32x16:
      return 4;
    default:
      return 8;
  }
}

// Rounds up, so that a column whose window only starts in the padding still counts as border: pad
// 3 with stride 2 gives 2, for the windows starting at -3 and -1.
int ceilDiv(int a, int b) { return a <= 0 ? 0 : (a + b - 1) / b; }

}  // namespace

// The output extent is copied unclamped, so a window larger than the padded input can reach the
// selection as a zero or negative size.
simd::ConvShape convShapeOfCase(const ConvCase& c) {
  simd::ConvShape s;
  s.cIn = c.cIn;
  s.cOut = c.cOut;
  s.hIn = c.hIn;
  s.wIn = c.wIn;
  s.hOut = c.hOut();
  s.wOut = c.wOut();
  s.kernelH = c.kh;
  s.kernelW = c.kw;
  s.padLeft = c.pl;
  s.padRight = c.pr;
  s.padTop = c.pt;
  s.padBottom = c.pb;
  s.strideH = c.sh;
  s.strideW = c.sw;
  s.dilationH = c.dh;
  s.dilationW = c.dw;
  return s;
}

bool armKernelFuses(arm::ArmConvKernelId id) { return id != K::Conv3x3C3to1F32; }

std::vector<float> armReferenceConv(const ConvCase& c, arm::ArmConvKernelId id, const std::vector<float>& input,
                                    const std::vector<float>& weight, const std::vector<float>& bias, bool fused) {
  const int H = std::max(c.hOut(), 0), W = std::max(c.wOut(), 0);
  std::vector<float> out(static_cast<size_t>(H) * W * c.cOut);
  const Family f = familyOf(id);
  // Input value, zero outside the image.
  auto in = [&](int y, int x, int ci) {
    if (y < 0 || y >= c.hIn || x < 0 || x >= c.wIn) return 0.0f;
    return input[(static_cast<size_t>(y) * c.wIn + x) * c.cIn + ci];
  };
  auto wt = [&](int co, int ky, int kx, int ci) {
    return weight[((static_cast<size_t>(co) * c.kh + ky) * c.kw + kx) * c.cIn + ci];
  };
  // Border columns of the direct families, and the interior columns their tiles take.
  const int L = ceilDiv(c.pl, c.sw), R = ceilDiv(c.pr, c.sw);
  // Can be zero or negative for a narrow image; then no column is interior and all of them take
  // the clipped loops.
  const int n = W - L - R;
  auto interior = [&](int x) {
    if (n <= 0 || x < L) return false;
    if (f == Family::Direct3x3) {
      const int T = tileOf(id);
      return n >= T && x < L + n / T * T;
    }
    // The KxK family takes tiles of 5 and then pairs. With L 1 and n 18, end5 is 16 and three
    // columns remain: one pair takes 16 and 17, and column 18 is computed like a border column.
    const int end5 = L + n / 5 * 5;
    if (x < end5) return true;
    return x < end5 + (L + n - end5) / 2 * 2;
  };
  // Where this holds, the three-to-one kernel works in steps of 8 columns. W 20 gives fused terms
  // in columns 0 to 15 and separately rounded ones in 16 to 19.
  const bool c3to1Vector = c.kw == 3 && c.sw == 1 && c.pl == 1 && c.pr == 1 && W >= 8;

  for (int oy = 0; oy < H; ++oy) {
    const int iy0 = oy * c.sh - c.pt;
    int ky0 = 0, ky1 = c.kh;
    while (ky0 < c.kh && iy0 + ky0 * c.dh < 0) ++ky0;
    while (ky1 > ky0 && iy0 + (ky1 - 1) * c.dh >= c.hIn) --ky1;
    for (int ox = 0; ox < W; ++ox) {
      const int ix0 = ox * c.sw - c.pl;
      int kx0 = 0, kx1 = c.kw;
      while (kx0 < c.kw && ix0 + kx0 * c.dw < 0) ++kx0;
      while (kx1 > kx0 && ix0 + (kx1 - 1) * c.dw >= c.wIn) --kx1;
      for (int co = 0; co < c.cOut; ++co) {
        float acc = bias[co];
        // Both helpers update acc in place, so the order of the calls is the order of the sum.
        // This one rounds once per term.
        auto fma = [&](int ky, int kx, int ci) {
          acc = std::fma(wt(co, ky, kx, ci), in(iy0 + ky * c.dh, ix0 + kx * c.dw, ci), acc);
        };
        // The product has its own variable and statement because a compiler may contract a single
        // expression into a fused operation, which would drop the rounding of the product.
        auto mulAdd = [&](int ky, int kx, int ci) {
          const float p = wt(co, ky, kx, ci) * in(iy0 + ky * c.dh, ix0 + kx * c.dw, ci);
          acc = acc + p;
        };
        switch (f) {
          case Family::Pointwise:
            for (int ci = 0; ci < c.cIn; ++ci) fma(0, 0, ci);
            break;
          case Family::Stem:
            // Every tap, the padding zeros included.
            for (int ky = 0; ky < 3; ++ky)
              for (int ci = 0; ci < c.cIn; ++ci)
                for (int kx = 0; kx < 3; ++kx) fma(ky, kx, ci);
            break;
          case Family::S1P1:
            // Rows are clipped but columns are not: at the left and right edge the missing column
            // enters as a zero pixel supplied by in.
            for (int ky = ky0; ky < ky1; ++ky)
              for (int ci = 0; ci < c.cIn; ++ci)
                for (int kx = 0; kx < 3; ++kx) fma(ky, kx, ci);
            break;
          case Family::Direct3x3:
          case Family::KxK:
            if (interior(ox)) {
              const int groups = (c.cIn + 3) / 4;
              for (int ky = ky0; ky < ky1; ++ky) {
                if (f == Family::Direct3x3) {
                  // Differs from the KxK order below only when cIn is above 4; up to four channels
                  // form a single group and both loops visit the same sequence.
                  for (int g = 0; g < groups; ++g)
                    for (int kx = 0; kx < c.kw; ++kx)
                      for (int ci = 4 * g; ci < std::min(4 * g + 4, c.cIn); ++ci) fma(ky, kx, ci);
                } else {
                  for (int kx = 0; kx < c.kw; ++kx)
                    for (int ci = 0; ci < c.cIn; ++ci) fma(ky, kx, ci);
                }
              }
            } else {
              for (int ky = ky0; ky < ky1; ++ky)
                for (int kx = kx0; kx < kx1; ++kx)
                  for (int ci = 0; ci < c.cIn; ++ci) mulAdd(ky, kx, ci);
            }
            break;
          case Family::C3to1:
            if (c3to1Vector && ox < W / 8 * 8) {
              for (int ky = ky0; ky < ky1; ++ky)
                for (int kx = 0; kx < 3; ++kx)
                  for (int ci = 0; ci < 3; ++ci) fma(ky, kx, ci);
            } else {
              for (int ky = ky0; ky < ky1; ++ky)
                for (int kx = kx0; kx < kx1; ++kx)
                  for (int ci = 0; ci < 3; ++ci) mulAdd(ky, kx, ci);
            }
            break;
        }
        // A NaN passes through the ReLU unchanged, and the tester counts two NaNs as equal.
        if (fused) acc = std::isnan(acc) ? acc : std::max(acc, 0.0f);
        out[(static_cast<size_t>(oy) * W + ox) * c.cOut + co] = acc;
      }
    }
  }
  return out;
}

void checkArmKernel(ConvTester t, arm::ArmConvKernelId id, bool throughForward,
                    const std::vector<std::pair<size_t, float>>& inputValues) {
  const ConvCase& c = t.spec();
  // Input, weights and bias use different seeds derived from the case, so a failure can be
  // repeated from the case alone. The tester's own default data uses the same ranges and offsets.
  std::vector<float> input = ramp(static_cast<size_t>(c.hIn) * c.wIn * c.cIn, -1.0f, 1.0f, c.seed);
  for (const auto& v : inputValues) {
    if (v.first < input.size()) input[v.first] = v.second;
  }
  const std::vector<float> weight =
      ramp(static_cast<size_t>(c.cOut) * c.kh * c.kw * c.cIn, -0.5f, 0.5f, c.seed + 101);
  std::vector<float> bias = ramp(static_cast<size_t>(c.cOut), -0.5f, 0.5f, c.seed + 202);
  // The reference has no separate path for a missing bias; it starts its sums from these zeros.
  if (!c.hasBias) std::fill(bias.begin(), bias.end(), 0.0f);
  const bool fuses = armKernelFuses(id) && c.actKind == 1;
  const bool fused = fuses && !c.foreignActivation;
  // The tester compares with this result instead of its own reference, so the RefOrder passed
  // below does not affect the expected values.
  t.data(input, weight, bias).expect(armReferenceConv(c, id, input, weight, bias, fused));
  SCOPED_TRACE(arm::armConvKernelName(id));
  if (throughForward) {
    // The forward chooses its kernel itself, so id has to be the one the selection gives for this
    // case; otherwise the expected values follow another kernel's order.
    t.testForward(RefOrder::Direct, fuses);
  } else {
    t.test(arm::armConvKernelFunction(id), RefOrder::Direct, fuses);
  }
}

}  // namespace face_roi::testing
