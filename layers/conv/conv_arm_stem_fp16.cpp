// ARM-level stem kernels in half precision: the first layer's 3x3 stride-2 convolution over a 1- or
// 3-channel image, every value, weight and sum a half.
//
// The ring of input rows the tiles read is conv_arm_stem_ring.h's.
//
// A tile is T adjacent output pixels times one block of B channels (24 vectors of sums). For every
// kernel row and input channel it loads the 2T + 1 halves of the channel row once (whole vectors) and
// adds, for kx = 0, 1, 2, the product of the value at 2t + kx and the block's weight vector for
// (ky, ci, kx) with one half-precision fused multiply-add per pixel t: the bias, then ky, ci, kx
// ascending, one rounding per term. The last tile of a row is moved back to end at W_out (its shared
// pixels are written twice with equal values); a row narrower than one tile is computed a pixel at a
// time in the same order, so it reads inside the ring and writes only its W_out pixels.
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "layers/conv/conv_arm_fp16.h"
#include "layers/conv/conv_arm_fp16_impl.h"
#include "layers/conv/conv_arm_stem_ring.h"

namespace face_roi::arm {

namespace {

template <int NV, int T>
CADENO_ARM_INLINE void stemTileF16(Half* const* rows, ptrdiff_t channelStride, int32_t cIn, int32_t pos0,
                                   const Half* w, const Half* bias, Half* y, int32_t cOut, bool relu) {
  using Blk = HalfBlock<NV>;
  constexpr int B = Blk::kWidth;
  constexpr int NX = (2 * T + 1 + 7) / 8;  // vectors holding the 2T + 1 values of one channel row
  float16x8_t acc[T][NV];
  startTileF16<Blk, T>(acc, bias);
  for (int ky = 0; ky < 3; ++ky) {
    for (int32_t ci = 0; ci < cIn; ++ci) {
      const Half* src = rows[ky] + ci * channelStride + pos0;
      float16x8_t xv[NX];
#pragma GCC unroll 8
      for (int i = 0; i < NX; ++i) xv[i] = vld1q_f16(src + 8 * i);
      const Half* wk = w + (static_cast<ptrdiff_t>(ky) * cIn + ci) * 3 * B;
      forEachIndex<3>([&](auto kxc) CADENO_ARM_LAMBDA_INLINE {
        constexpr int kx = decltype(kxc)::value;
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
          const float16x8_t wv = vld1q_f16(wk + kx * B + 8 * v);
          forEachIndex<T>([&](auto tc) CADENO_ARM_LAMBDA_INLINE {
            constexpr int t = decltype(tc)::value;
            constexpr int pos = 2 * t + kx;
            acc[t][v] = fmaLaneF16<pos % 8>(acc[t][v], wv, xv[pos / 8]);
          });
        }
      });
    }
  }
#pragma GCC unroll 24
  for (int t = 0; t < T; ++t) storeBlockF16<Blk>(y + static_cast<ptrdiff_t>(t) * cOut, acc[t], relu);
}

// Eight halves from p, as a load that keeps its place among the ordered multiply-add blocks.
CADENO_ARM_INLINE float16x8_t loadQOrdered(const Half* p) {
  float16x8_t x;
  asm volatile("ldr %q[x], [%[p]]" : [x] "=w"(x) : [p] "r"(p), "m"(*reinterpret_cast<const Half(*)[8]>(p)));
  return x;
}

// convStemF16x8's 24-pixel tile with its 24 sums as named vectors, each pixel's three terms as
// by-element multiply-adds at lanes 2t + kx of the channel row's vectors, which must sit in v0..v15
// (written out: from the intrinsics the compiler keeps the sums in memory and broadcasts every lane into
// a low register first). Pixels 0 .. 11 and 12 .. 23 in turn, each half with the four input vectors it
// reads (loads and blocks kept in this order), so that 24 sums, 4 inputs and a weight vector fit the
// 32 registers. Same terms, same order per
// sum as stemTileF16<1, 24>.
CADENO_ARM_INLINE void stemTile24F16(Half* const* rows, ptrdiff_t channelStride, int32_t cIn, int32_t pos0,
                                     const Half* w0, const Half* bias, Half* y, int32_t cOut, bool relu) {
  float16x8_t a0 = vld1q_f16(bias), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0,
              a8 = a0, a9 = a0, a10 = a0, a11 = a0, a12 = a0, a13 = a0, a14 = a0, a15 = a0,
              a16 = a0, a17 = a0, a18 = a0, a19 = a0, a20 = a0, a21 = a0, a22 = a0, a23 = a0;
  for (int ky = 0; ky < 3; ++ky) {
    for (int32_t ci = 0; ci < cIn; ++ci) {
      const Half* src = rows[ky] + ci * channelStride + pos0;
      const Half* wk = w0 + (static_cast<ptrdiff_t>(ky) * cIn + ci) * 3 * 8;
      {  // pixels 0 .. 11: input vectors 0 .. 3
        const float16x8_t x0 = loadQOrdered(src + 0), x1 = loadQOrdered(src + 8), x2 = loadQOrdered(src + 16), x3 = loadQOrdered(src + 24);
        {
          const float16x8_t w = vld1q_f16(wk + 0);
          asm volatile("fmla %[a0].8h, %[w].8h, %[x0].h[0]\n"
              "fmla %[a1].8h, %[w].8h, %[x0].h[2]\n"
              "fmla %[a2].8h, %[w].8h, %[x0].h[4]\n"
              "fmla %[a3].8h, %[w].8h, %[x0].h[6]\n"
              "fmla %[a4].8h, %[w].8h, %[x1].h[0]\n"
              "fmla %[a5].8h, %[w].8h, %[x1].h[2]\n"
              "fmla %[a6].8h, %[w].8h, %[x1].h[4]\n"
              "fmla %[a7].8h, %[w].8h, %[x1].h[6]\n"
              "fmla %[a8].8h, %[w].8h, %[x2].h[0]\n"
              "fmla %[a9].8h, %[w].8h, %[x2].h[2]\n"
              "fmla %[a10].8h, %[w].8h, %[x2].h[4]\n"
              "fmla %[a11].8h, %[w].8h, %[x2].h[6]\n"
              : [a0] "+w"(a0), [a1] "+w"(a1), [a2] "+w"(a2), [a3] "+w"(a3), [a4] "+w"(a4), [a5] "+w"(a5),
                [a6] "+w"(a6), [a7] "+w"(a7), [a8] "+w"(a8), [a9] "+w"(a9), [a10] "+w"(a10), [a11] "+w"(a11)
              : [w] "w"(w), [x0] "x"(x0), [x1] "x"(x1), [x2] "x"(x2));
        }
        {
          const float16x8_t w = vld1q_f16(wk + 8);
          asm volatile("fmla %[a0].8h, %[w].8h, %[x0].h[1]\n"
              "fmla %[a1].8h, %[w].8h, %[x0].h[3]\n"
              "fmla %[a2].8h, %[w].8h, %[x0].h[5]\n"
              "fmla %[a3].8h, %[w].8h, %[x0].h[7]\n"
              "fmla %[a4].8h, %[w].8h, %[x1].h[1]\n"
              "fmla %[a5].8h, %[w].8h, %[x1].h[3]\n"
              "fmla %[a6].8h, %[w].8h, %[x1].h[5]\n"
              "fmla %[a7].8h, %[w].8h, %[x1].h[7]\n"
              "fmla %[a8].8h, %[w].8h, %[x2].h[1]\n"
              "fmla %[a9].8h, %[w].8h, %[x2].h[3]\n"
              "fmla %[a10].8h, %[w].8h, %[x2].h[5]\n"
              "fmla %[a11].8h, %[w].8h, %[x2].h[7]\n"
              : [a0] "+w"(a0), [a1] "+w"(a1), [a2] "+w"(a2), [a3] "+w"(a3), [a4] "+w"(a4), [a5] "+w"(a5),
                [a6] "+w"(a6), [a7] "+w"(a7), [a8] "+w"(a8), [a9] "+w"(a9), [a10] "+w"(a10), [a11] "+w"(a11)
              : [w] "w"(w), [x0] "x"(x0), [x1] "x"(x1), [x2] "x"(x2));
        }
        {
          const float16x8_t w = vld1q_f16(wk + 16);
          asm volatile("fmla %[a0].8h, %[w].8h, %[x0].h[2]\n"
              "fmla %[a1].8h, %[w].8h, %[x0].h[4]\n"
              "fmla %[a2].8h, %[w].8h, %[x0].h[6]\n"
              "fmla %[a3].8h, %[w].8h, %[x1].h[0]\n"
              "fmla %[a4].8h, %[w].8h, %[x1].h[2]\n"
              "fmla %[a5].8h, %[w].8h, %[x1].h[4]\n"
              "fmla %[a6].8h, %[w].8h, %[x1].h[6]\n"
              "fmla %[a7].8h, %[w].8h, %[x2].h[0]\n"
              "fmla %[a8].8h, %[w].8h, %[x2].h[2]\n"
              "fmla %[a9].8h, %[w].8h, %[x2].h[4]\n"
              "fmla %[a10].8h, %[w].8h, %[x2].h[6]\n"
              "fmla %[a11].8h, %[w].8h, %[x3].h[0]\n"
              : [a0] "+w"(a0), [a1] "+w"(a1), [a2] "+w"(a2), [a3] "+w"(a3), [a4] "+w"(a4), [a5] "+w"(a5),
                [a6] "+w"(a6), [a7] "+w"(a7), [a8] "+w"(a8), [a9] "+w"(a9), [a10] "+w"(a10), [a11] "+w"(a11)
              : [w] "w"(w), [x0] "x"(x0), [x1] "x"(x1), [x2] "x"(x2), [x3] "x"(x3));
        }
      }
      {  // pixels 12 .. 23: input vectors 3 .. 6
        const float16x8_t x3 = loadQOrdered(src + 24), x4 = loadQOrdered(src + 32), x5 = loadQOrdered(src + 40), x6 = loadQOrdered(src + 48);
        {
          const float16x8_t w = vld1q_f16(wk + 0);
          asm volatile("fmla %[a12].8h, %[w].8h, %[x3].h[0]\n"
              "fmla %[a13].8h, %[w].8h, %[x3].h[2]\n"
              "fmla %[a14].8h, %[w].8h, %[x3].h[4]\n"
              "fmla %[a15].8h, %[w].8h, %[x3].h[6]\n"
              "fmla %[a16].8h, %[w].8h, %[x4].h[0]\n"
              "fmla %[a17].8h, %[w].8h, %[x4].h[2]\n"
              "fmla %[a18].8h, %[w].8h, %[x4].h[4]\n"
              "fmla %[a19].8h, %[w].8h, %[x4].h[6]\n"
              "fmla %[a20].8h, %[w].8h, %[x5].h[0]\n"
              "fmla %[a21].8h, %[w].8h, %[x5].h[2]\n"
              "fmla %[a22].8h, %[w].8h, %[x5].h[4]\n"
              "fmla %[a23].8h, %[w].8h, %[x5].h[6]\n"
              : [a12] "+w"(a12), [a13] "+w"(a13), [a14] "+w"(a14), [a15] "+w"(a15), [a16] "+w"(a16), [a17] "+w"(a17),
                [a18] "+w"(a18), [a19] "+w"(a19), [a20] "+w"(a20), [a21] "+w"(a21), [a22] "+w"(a22), [a23] "+w"(a23)
              : [w] "w"(w), [x3] "x"(x3), [x4] "x"(x4), [x5] "x"(x5));
        }
        {
          const float16x8_t w = vld1q_f16(wk + 8);
          asm volatile("fmla %[a12].8h, %[w].8h, %[x3].h[1]\n"
              "fmla %[a13].8h, %[w].8h, %[x3].h[3]\n"
              "fmla %[a14].8h, %[w].8h, %[x3].h[5]\n"
              "fmla %[a15].8h, %[w].8h, %[x3].h[7]\n"
              "fmla %[a16].8h, %[w].8h, %[x4].h[1]\n"
              "fmla %[a17].8h, %[w].8h, %[x4].h[3]\n"
              "fmla %[a18].8h, %[w].8h, %[x4].h[5]\n"
              "fmla %[a19].8h, %[w].8h, %[x4].h[7]\n"
              "fmla %[a20].8h, %[w].8h, %[x5].h[1]\n"
              "fmla %[a21].8h, %[w].8h, %[x5].h[3]\n"
              "fmla %[a22].8h, %[w].8h, %[x5].h[5]\n"
              "fmla %[a23].8h, %[w].8h, %[x5].h[7]\n"
              : [a12] "+w"(a12), [a13] "+w"(a13), [a14] "+w"(a14), [a15] "+w"(a15), [a16] "+w"(a16), [a17] "+w"(a17),
                [a18] "+w"(a18), [a19] "+w"(a19), [a20] "+w"(a20), [a21] "+w"(a21), [a22] "+w"(a22), [a23] "+w"(a23)
              : [w] "w"(w), [x3] "x"(x3), [x4] "x"(x4), [x5] "x"(x5));
        }
        {
          const float16x8_t w = vld1q_f16(wk + 16);
          asm volatile("fmla %[a12].8h, %[w].8h, %[x3].h[2]\n"
              "fmla %[a13].8h, %[w].8h, %[x3].h[4]\n"
              "fmla %[a14].8h, %[w].8h, %[x3].h[6]\n"
              "fmla %[a15].8h, %[w].8h, %[x4].h[0]\n"
              "fmla %[a16].8h, %[w].8h, %[x4].h[2]\n"
              "fmla %[a17].8h, %[w].8h, %[x4].h[4]\n"
              "fmla %[a18].8h, %[w].8h, %[x4].h[6]\n"
              "fmla %[a19].8h, %[w].8h, %[x5].h[0]\n"
              "fmla %[a20].8h, %[w].8h, %[x5].h[2]\n"
              "fmla %[a21].8h, %[w].8h, %[x5].h[4]\n"
              "fmla %[a22].8h, %[w].8h, %[x5].h[6]\n"
              "fmla %[a23].8h, %[w].8h, %[x6].h[0]\n"
              : [a12] "+w"(a12), [a13] "+w"(a13), [a14] "+w"(a14), [a15] "+w"(a15), [a16] "+w"(a16), [a17] "+w"(a17),
                [a18] "+w"(a18), [a19] "+w"(a19), [a20] "+w"(a20), [a21] "+w"(a21), [a22] "+w"(a22), [a23] "+w"(a23)
              : [w] "w"(w), [x3] "x"(x3), [x4] "x"(x4), [x5] "x"(x5), [x6] "x"(x6));
        }
      }
    }
  }
  vst1q_f16(y + 0 * cOut, reluIfF16(a0, relu));
  vst1q_f16(y + 1 * cOut, reluIfF16(a1, relu));
  vst1q_f16(y + 2 * cOut, reluIfF16(a2, relu));
  vst1q_f16(y + 3 * cOut, reluIfF16(a3, relu));
  vst1q_f16(y + 4 * cOut, reluIfF16(a4, relu));
  vst1q_f16(y + 5 * cOut, reluIfF16(a5, relu));
  vst1q_f16(y + 6 * cOut, reluIfF16(a6, relu));
  vst1q_f16(y + 7 * cOut, reluIfF16(a7, relu));
  vst1q_f16(y + 8 * cOut, reluIfF16(a8, relu));
  vst1q_f16(y + 9 * cOut, reluIfF16(a9, relu));
  vst1q_f16(y + 10 * cOut, reluIfF16(a10, relu));
  vst1q_f16(y + 11 * cOut, reluIfF16(a11, relu));
  vst1q_f16(y + 12 * cOut, reluIfF16(a12, relu));
  vst1q_f16(y + 13 * cOut, reluIfF16(a13, relu));
  vst1q_f16(y + 14 * cOut, reluIfF16(a14, relu));
  vst1q_f16(y + 15 * cOut, reluIfF16(a15, relu));
  vst1q_f16(y + 16 * cOut, reluIfF16(a16, relu));
  vst1q_f16(y + 17 * cOut, reluIfF16(a17, relu));
  vst1q_f16(y + 18 * cOut, reluIfF16(a18, relu));
  vst1q_f16(y + 19 * cOut, reluIfF16(a19, relu));
  vst1q_f16(y + 20 * cOut, reluIfF16(a20, relu));
  vst1q_f16(y + 21 * cOut, reluIfF16(a21, relu));
  vst1q_f16(y + 22 * cOut, reluIfF16(a22, relu));
  vst1q_f16(y + 23 * cOut, reluIfF16(a23, relu));
}

template <int NV, int T>
int stemF16(core::Conv* layer, TensorFormat weightFormat) {
  constexpr int B = 8 * NV;
  if (!armLayerFits(layer)) return 0;
  const Tensor& inT = *layer->inputs[0];
  const int32_t cIn = inT.dims[3];
  const int32_t cOut = layer->outputs[0]->dims[3];
  // The ring's contract: one zero column a side, stride 2 both ways, undilated taps; C_out a multiple
  // of the block, or (blocks of 8) at least one block with the last moved back.
  const bool channelsFit = B == 8 ? cOut >= 8 : cOut % B == 0;
  if (layer->kernelW != 3 || layer->kernelH != 3 || layer->strideW != 2 || layer->strideH != 2 ||
      layer->dilationW != 1 || layer->dilationH != 1 || (cIn != 1 && cIn != 3) || !channelsFit ||
      (layer->padLeft != 0 && layer->padLeft != 1) || (layer->padRight != 0 && layer->padRight != 1)) {
    return 0;
  }
  const StemSource<Half> src = stemSource<Half>(inT, kDataFp16);
  if (src.values == nullptr && src.bytes == nullptr) return 0;  // no image: nothing computed
  ArmLayerF16 a;
  if (!openFittedLayerF16(layer, weightFormat, false, &a, false)) return 0;
  simd::BiasBuffer<uint16_t> biasBuf(layer->bias, cOut, B);
  const simd::WindowGeometry& g = a.g;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(g.inW) + 2;
  const ptrdiff_t rowValues = stride * cIn;
  // Three ring rows and a few zeros past the last: a tile loads whole vectors, up to 8 halves past the
  // 2T + 1 it uses (the rightmost value used is at 2 W_out <= W_in + 1, inside its channel row).
  auto* ring = static_cast<Half*>(alignedCalloc(static_cast<size_t>(3 * rowValues + 16) * sizeof(Half), 64, -1));
  if (ring == nullptr || biasBuf.data() == nullptr) {
    alignedFree(ring);
    return 0;
  }
  const Half* bias = reinterpret_cast<const Half*>(biasBuf.data());
  const bool relu = takeFusedRelu(layer);
  Half* rows[3] = {ring, ring + rowValues, ring + 2 * rowValues};
  const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(B) * 9 * cIn;
  const int32_t last = cOut - B;

  for (int32_t oy = 0; oy < g.outH; ++oy) {
    advanceRing(rows, src, oy, g, cIn);
    Half* outRow = a.out + static_cast<ptrdiff_t>(oy) * g.outW * cOut;
    auto tile = [&](auto tc, int32_t x0) CADENO_ARM_LAMBDA_INLINE {
      constexpr int TT = decltype(tc)::value;
      for (int32_t c = 0, b = 0; c < cOut; c += B, ++b) {
        const int32_t s = std::min(c, last);
        if constexpr (NV == 1 && TT == 24) {
          stemTile24F16(rows, stride, cIn, 2 * x0, a.weights + b * blockWeights, bias + s,
                        outRow + static_cast<ptrdiff_t>(x0) * cOut + s, cOut, relu);
        } else {
          stemTileF16<NV, TT>(rows, stride, cIn, 2 * x0, a.weights + b * blockWeights, bias + s,
                              outRow + static_cast<ptrdiff_t>(x0) * cOut + s, cOut, relu);
        }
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

int convStemF16x24(core::Conv* layer) { return stemF16<3, 8>(layer, 21); }
int convStemF16x16(core::Conv* layer) { return stemF16<2, 12>(layer, 22); }
int convStemF16x8(core::Conv* layer) { return stemF16<1, 24>(layer, 24); }

}  // namespace face_roi::arm
