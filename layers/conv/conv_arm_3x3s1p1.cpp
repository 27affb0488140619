// ARM-level 3x3 stride-1 pad-1 kernels. With one column of padding on each side the output row has
// the input row's width, and output column x is centred on input column x. A tile of T columns reads
// the T + 2 input columns x0 - 1 .. x0 + T of each visited input row; the one left of column 0 and the
// one right of the last column come from a zero pixel, so the first and last tiles run the same code
// as the others. The rows above and below the input are left out by clipping the kernel rows per
// output row (any top and bottom pads).
//
// Columns in tiles of 8 (none when the row is exactly 8 wide), then of 4 (none when it is exactly 4
// wide), then one at a time. Every sum adds, from the bias, for each visited kernel row, each input
// channel and kx = 0, 1, 2, one fused multiply-add of the input value and the weight vector (ky, ci,
// kx), in that order whatever the stage. Inputs are loaded four channels a column; a last group of
// fewer than four channels is loaded with zeros beyond C_in and only its own lanes are used.
// Weights in the kind-1 layout: (((block * 3 + ky) * C_in + ci) * 3 + kx) * B + lane.
#include <algorithm>
#include <cstdint>

#include "layers/conv/conv_arm.h"
#include "layers/conv/conv_arm_impl.h"

namespace face_roi::arm {

namespace {

struct S1P1 {
  ArmLayer a;
  const float* bias;
  const float* zero;  // a zero pixel of C_in rounded up to 4 values
  int32_t cIn, cOut, last;
  bool relu;
};

template <int NV, int T>
CADENO_ARM_INLINE void s1p1Tile(const S1P1& k, const simd::TapRange& rows, float* outRow, int32_t x0) {
  constexpr int B = 4 * NV;
  const simd::WindowGeometry& g = k.a.g;
  const int32_t lanes = simd::storedLanes(B, k.cOut);
  const int32_t groups = (k.cIn + 3) / 4;
  const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(B) * 9 * k.cIn;
  for (int32_t c = 0, b = 0; c < k.cOut; c += B, ++b) {
    const int32_t s = std::min(c, k.last);
    float32x4_t acc[T][NV];
    startTile(acc, k.bias + s);
    const float* wb = k.a.weights + b * blockWeights;
    for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
      const float* rowp = k.a.in + (static_cast<ptrdiff_t>(rows.origin) + ky) * g.inW * k.cIn;
      const float* col[T + 2];
#pragma GCC unroll 10
      for (int j = 0; j < T + 2; ++j) {
        const int32_t xc = x0 - 1 + j;
        col[j] = (xc < 0 || xc >= g.inW) ? k.zero : rowp + static_cast<ptrdiff_t>(xc) * k.cIn;
      }
      const float* wRow = wb + static_cast<ptrdiff_t>(ky) * k.cIn * 3 * B;
      for (int32_t gi = 0; gi < groups; ++gi) {
        const int32_t n = std::min(4, k.cIn - 4 * gi);
        float32x4_t xv[T + 2];
#pragma GCC unroll 10
        for (int j = 0; j < T + 2; ++j) xv[j] = n >= 4 ? vld1q_f32(col[j] + 4 * gi) : loadChannels(col[j] + 4 * gi, n);
        forEachIndex<4>([&](auto lc) CADENO_ARM_LAMBDA_INLINE {
          constexpr int L = decltype(lc)::value;
          if (L >= n) return;
          const float* wc = wRow + static_cast<ptrdiff_t>(4 * gi + L) * 3 * B;
          forEachIndex<3>([&](auto kc) CADENO_ARM_LAMBDA_INLINE {
            constexpr int kx = decltype(kc)::value;
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) {
              const float32x4_t wv = vld1q_f32(wc + kx * B + 4 * v);
#pragma GCC unroll 8
              for (int t = 0; t < T; ++t) acc[t][v] = fmaLane<L>(acc[t][v], wv, xv[t + kx]);
            }
          });
        });
      }
    }
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) storeBlock<NV>(outRow + static_cast<ptrdiff_t>(x0 + t) * k.cOut + s, acc[t], k.relu, lanes);
  }
}

template <int NV>
int s1p1(core::Conv* layer, TensorFormat weightFormat, bool (*channelsFit)(int32_t cIn, int32_t cOut)) {
  constexpr int B = 4 * NV;
  if (!armLayerFits(layer)) return 0;
  // W_out = W_in, output column x centred on input column x: what the zero pixels stand for.
  if (layer->kernelW != 3 || layer->kernelH != 3 || layer->strideW != 1 || layer->strideH != 1 ||
      layer->dilationW != 1 || layer->dilationH != 1 || layer->padLeft != 1 || layer->padRight != 1) {
    return 0;
  }
  const int32_t cIn = layer->inputs[0]->dims[3];
  const int32_t cOut = layer->outputs[0]->dims[3];
  if (!channelsFit(cIn, cOut)) return 0;
  S1P1 k;
  if (!openArmLayer(layer, weightFormat, false, &k.a)) return 0;
  const ArmBias bias(layer->bias, cOut, B);
  auto* zero = static_cast<float*>(alignedCalloc(static_cast<size_t>(roundUp4(std::max(cIn, 1))) * sizeof(float), 64, -1));
  if (bias.data() == nullptr || zero == nullptr) {
    alignedFree(zero);
    return 0;
  }
  k.bias = bias.data();
  k.zero = zero;
  k.cIn = cIn;
  k.cOut = cOut;
  k.last = std::max(cOut, B) - B;
  k.relu = takeFusedRelu(layer);
  const simd::WindowGeometry& g = k.a.g;
  const int32_t w8 = g.outW == 8 ? 0 : g.outW / 8 * 8;
  const int32_t w4 = g.outW == 4 ? 0 : g.outW / 4 * 4;
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const simd::TapRange rows = simd::rowRange(g, oy);
    float* outRow = k.a.out + static_cast<ptrdiff_t>(oy) * g.outW * cOut;
    int32_t x = 0;
    for (; x + 8 <= w8; x += 8) s1p1Tile<NV, 8>(k, rows, outRow, x);
    for (; x + 4 <= w4; x += 4) s1p1Tile<NV, 4>(k, rows, outRow, x);
    for (; x < g.outW; ++x) s1p1Tile<NV, 1>(k, rows, outRow, x);
  }
  alignedFree(zero);
  return 1;
}

bool fitsX8(int32_t cIn, int32_t cOut) { return cOut >= 8 && cIn % 4 == 0; }
bool fitsX4(int32_t cIn, int32_t cOut) { return cOut >= 2 && cIn >= 1; }

}  // namespace

int conv3x3S1P1F32x8(core::Conv* layer) { return s1p1<2>(layer, 24, fitsX8); }
int conv3x3S1P1F32x4(core::Conv* layer) { return s1p1<1>(layer, 25, fitsX4); }

}  // namespace face_roi::arm
