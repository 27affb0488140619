// ARM-level stem kernels: the first layer's 3x3 stride-2 convolution over a 1- or 3-channel image.
//
// The ring of input rows the tiles read is conv_arm_stem_ring.h's.
//
// A tile is T adjacent output pixels times one block of B channels (24 vectors of sums). For every
// kernel row and input channel it loads the 2T + 1 values of the channel row once and adds, for
// kx = 0, 1, 2, the product of the value at 2t + kx and the block's weight vector for (ky, ci, kx)
// with one fused multiply-add per pixel t. The last tile of a row is moved back to end at W_out (its
// shared pixels are written twice with equal values); a row narrower than one tile is computed a pixel
// at a time in the same order, so it reads inside the ring and writes only its W_out pixels.
#include <algorithm>
#include <cstdint>

#include "layers/conv/conv_arm.h"
#include "layers/conv/conv_arm_impl.h"
#include "layers/conv/conv_arm_stem_ring.h"

namespace face_roi::arm {

namespace {

template <int NV, int T>
CADENO_ARM_INLINE void stemTile(const float* const* rows, ptrdiff_t channelStride, int32_t cIn, int32_t pos0,
                                const float* w, const float* bias, float* y, int32_t cOut, bool relu) {
  constexpr int B = 4 * NV;
  constexpr int NX = (2 * T + 1 + 3) / 4;  // vectors holding the 2T + 1 values of one channel row
  float32x4_t acc[T][NV];
  startTile(acc, bias);
  for (int ky = 0; ky < 3; ++ky) {
    for (int32_t ci = 0; ci < cIn; ++ci) {
      const float* src = rows[ky] + ci * channelStride + pos0;
      float32x4_t xv[NX];
#pragma GCC unroll 8
      for (int i = 0; i < NX; ++i) xv[i] = vld1q_f32(src + 4 * i);
      const float* wk = w + (static_cast<ptrdiff_t>(ky) * cIn + ci) * 3 * B;
      forEachIndex<3>([&](auto kxc) CADENO_ARM_LAMBDA_INLINE {
        constexpr int kx = decltype(kxc)::value;
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
          const float32x4_t wv = vld1q_f32(wk + kx * B + 4 * v);
          forEachIndex<T>([&](auto tc) CADENO_ARM_LAMBDA_INLINE {
            constexpr int t = decltype(tc)::value;
            constexpr int pos = 2 * t + kx;
            acc[t][v] = fmaLane<pos % 4>(acc[t][v], wv, xv[pos / 4]);
          });
        }
      });
    }
  }
#pragma GCC unroll 16
  for (int t = 0; t < T; ++t) storeBlock<NV>(y + static_cast<ptrdiff_t>(t) * cOut, acc[t], relu, B);
}

template <int NV, int T>
int stem(core::Conv* layer, TensorFormat weightFormat) {
  constexpr int B = 4 * NV;
  if (!armLayerFits(layer)) return 0;
  const Tensor& inT = *layer->inputs[0];
  const int32_t cIn = inT.dims[3];
  const int32_t cOut = layer->outputs[0]->dims[3];
  // The ring's contract: one zero column a side, stride 2 both ways, undilated taps.
  if (layer->kernelW != 3 || layer->kernelH != 3 || layer->strideW != 2 || layer->strideH != 2 ||
      layer->dilationW != 1 || layer->dilationH != 1 || (cIn != 1 && cIn != 3) || cOut % B != 0 ||
      (layer->padLeft != 0 && layer->padLeft != 1) || (layer->padRight != 0 && layer->padRight != 1)) {
    return 0;
  }
  const StemSource<float> src = stemSource<float>(inT, kDataFp32);
  if (src.values == nullptr && src.bytes == nullptr) return 0;  // no image: nothing computed
  ArmLayer a;
  if (!openArmLayer(layer, weightFormat, false, &a, false)) return 0;
  const ArmBias bias(layer->bias, cOut, B);
  const simd::WindowGeometry& g = a.g;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(g.inW) + 2;
  const ptrdiff_t rowValues = stride * cIn;
  // Three ring rows, and a few zeros past the last: a tile loads whole vectors, up to three values
  // past the 2T + 1 it uses.
  auto* ring = static_cast<float*>(alignedCalloc(static_cast<size_t>(3 * rowValues + 4) * sizeof(float), 64, -1));
  if (ring == nullptr || bias.data() == nullptr) {
    alignedFree(ring);
    return 0;
  }
  const bool relu = takeFusedRelu(layer);
  float* rows[3] = {ring, ring + rowValues, ring + 2 * rowValues};
  const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(B) * 9 * cIn;
  const int32_t blocks = cOut / B;

  for (int32_t oy = 0; oy < g.outH; ++oy) {
    advanceRing(rows, src, oy, g, cIn);
    float* outRow = a.out + static_cast<ptrdiff_t>(oy) * g.outW * cOut;
    auto tile = [&](auto tc, int32_t x0) CADENO_ARM_LAMBDA_INLINE {
      constexpr int TT = decltype(tc)::value;
      for (int32_t b = 0; b < blocks; ++b) {
        stemTile<NV, TT>(rows, stride, cIn, 2 * x0, a.weights + b * blockWeights, bias.data() + b * B,
                         outRow + static_cast<ptrdiff_t>(x0) * cOut + b * B, cOut, relu);
      }
    };
    if (g.outW >= T) {
      for (int32_t x0 = 0; x0 < g.outW; x0 += T) tile(std::integral_constant<int, T>{}, std::min(x0, g.outW - T));
    } else {
      for (int32_t x = 0; x < g.outW; ++x) tile(std::integral_constant<int, 1>{}, x);
    }
  }
  alignedFree(ring);
  return 1;
}

}  // namespace

int convStemF32x16(core::Conv* layer) { return stem<4, 6>(layer, 22); }
int convStemF32x12(core::Conv* layer) { return stem<3, 8>(layer, 23); }
int convStemF32x8(core::Conv* layer) { return stem<2, 12>(layer, 24); }

}  // namespace face_roi::arm
