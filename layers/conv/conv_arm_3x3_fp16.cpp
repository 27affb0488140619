// ARM-level 3x3 kernels in half precision, two families.
//
// conv3x3F16x16/x8/x4 (any stride, pads, dilation; kind-0 weights ky, kx, ci, lane): per output row the
// columns whose window the padding cuts (left border), and the columns after the last whole tile, are
// computed one pixel at a time over the clipped window, terms ky, kx, ci ascending; the columns between
// them in tiles of 8, terms ky, then groups of 4 input channels, then kx, then the channel within the
// group (the order in which the tile reads its weights). So a border pixel and a tile pixel round their
// sums in different orders, each fixed.
//
// conv3x3S1P1F16x16/x8/x4 (stride_w 1, dilations 1, pad_left = pad_right = 1, so W_out = W_in; kind-1
// weights ky, ci, kx, lane): every column in runs of 8, 4 (not the x4 member) or 1 adjacent columns
// that share their input loads; the column left of 0 and right of W_in - 1 is a zero pixel. Terms ky,
// ci, kx over all three kernel columns (a zero column adds w x 0), whatever run computes the column.
//
// Every term is one half-precision fused multiply-add of a weight vector and one input value (the
// by-element form), starting from the bias; a kernel row outside the input adds nothing.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "layers/conv/conv_arm_fp16.h"
#include "layers/conv/conv_arm_fp16_impl.h"

namespace face_roi::arm {

namespace {

// G consecutive input channels (4, 2 or 1) of a pixel as the low lanes of a 4-lane vector (the kernels
// use lanes 0 .. G - 1 only).
template <int G>
CADENO_ARM_INLINE float16x4_t loadGroup(const Half* p) {
  if constexpr (G == 4) {
    return vld1_f16(p);
  } else if constexpr (G == 2) {
    // One 32-bit load of the pair, its halves in lanes 0 and 1.
    return vreinterpret_f16_u32(vld1_dup_u32(reinterpret_cast<const uint32_t*>(p)));
  } else {
    return vld1_dup_f16(p);
  }
}

// Four halves from p, as a load that stays in program order among the ordered multiply-adds.
CADENO_ARM_INLINE float16x4_t loadOrdered(const Half* p) {
  float16x4_t x;
  asm volatile("ldr %d[x], [%[p]]" : [x] "=w"(x) : [p] "r"(p), "m"(*reinterpret_cast<const Half(*)[4]>(p)));
  return x;
}

// --- the general family ------------------------------------------------------------------------------

enum class General { X16, X8, X4 };

template <General M, class Blk>
int conv3x3F16(core::Conv* layer, TensorFormat weightFormat) {
  constexpr int P = Blk::kWidth;
  constexpr bool kRound = M == General::X4;
  if (!armLayerFits(layer) || layer->kernelW != 3 || layer->kernelH != 3) return 0;
  const int32_t cIn = layer->inputs[0]->dims[3];
  const int32_t cOut = layer->outputs[0]->dims[3];
  const bool fits = M == General::X16  ? (cOut == 12 || cOut % 16 == 0) && cIn % 4 == 0
                    : M == General::X8 ? cOut % 8 == 0 && cIn % 4 == 0
                                       : cOut >= 1 && cIn >= 1;
  if (!fits) return 0;
  ArmLayerF16 a;
  if (!openFittedLayerF16(layer, weightFormat, kRound, &a)) return 0;
  simd::BiasBuffer<uint16_t> biasBuf(layer->bias, cOut, P);
  if (biasBuf.data() == nullptr) return 0;
  const Half* bias = reinterpret_cast<const Half*>(biasBuf.data());
  const bool relu = takeFusedRelu(layer);
  const simd::WindowGeometry& g = a.g;
  const int32_t ci4 = roundUp4(cIn);  // channel groups; the last one of x4 may be partly beyond C_in
  const int32_t cInW = kRound ? ci4 : cIn;
  const int32_t groups = ci4 / 4;
  const int32_t tail = cIn % 4;  // channels of a last partial group (x4 only)
  const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(P) * 9 * cInW;
  const int32_t lanes = std::min(cOut, P);
  const ptrdiff_t inRow = static_cast<ptrdiff_t>(g.inW) * cIn;

  // Four channels of group gi at input pixel (iy, ix); zeros beyond C_in.
  auto group = [&](const Half* px, int32_t gi) CADENO_ARM_LAMBDA_INLINE {
    if (kRound && tail != 0 && gi == groups - 1) return loadChannelsF16(px + 4 * gi, tail);
    return vld1_f16(px + 4 * gi);
  };
  auto blockStart = [&](int32_t c) { return (M == General::X4 && c + P > cOut && c > 0) ? cOut - P : c; };

  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const int32_t iy0 = oy * g.strideH - g.padTop;
    const simd::TapRange rows = simd::tapRange(iy0, g.kernelH, g.dilationH, g.inH);
    const int32_t ky0 = rows.begin, ky1 = std::max(rows.begin, rows.end);
    Half* outRow = a.out + static_cast<ptrdiff_t>(oy) * g.outW * cOut;
    const int32_t left = (g.strideW - 1 + g.padLeft) / g.strideW;
    const int32_t right = (g.strideW - 1 + g.padRight) / g.strideW;
    const int32_t span = g.outW - left - right;
    const int32_t leftEnd = std::min(left, g.outW);
    // Tiles only when the row holds at least one whole tile between the borders (a row narrower
    // than its left border has none, and its cursor stops at W_out).
    const int32_t e = span >= 8 ? left + span / 8 * 8 : leftEnd;

    auto pixel = [&](int32_t ox) CADENO_ARM_LAMBDA_INLINE {
      const int32_t ix0 = ox * g.strideW - g.padLeft;
      const simd::TapRange cols = simd::tapRange(ix0, 3, g.dilationW, g.inW);
      for (int32_t c = 0, b = 0; c < cOut; c += P, ++b) {
        const int32_t s = blockStart(c);
        const Half* wb = a.weights + b * blockWeights;
        withSums<Blk, 1>(bias + s, outRow + static_cast<ptrdiff_t>(ox) * cOut + s, cOut, relu, lanes,
                         [&](auto& term) CADENO_ARM_LAMBDA_INLINE {
          for (int32_t ky = ky0; ky < ky1; ++ky) {
            const Half* inY = a.in + (iy0 + ky * g.dilationH) * inRow;
            for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
              const Half* px = inY + static_cast<ptrdiff_t>(ix0 + kx * g.dilationW) * cIn;
              const Half* w = wb + static_cast<ptrdiff_t>(ky * 3 + kx) * cInW * P;
#pragma GCC unroll 4
              for (int32_t gi = 0; gi < groups; ++gi, w += 4 * P) {
                const float16x4_t x[1] = {group(px, gi)};
                term(std::integral_constant<int, 0>{}, w, x);
                term(std::integral_constant<int, 1>{}, w + P, x);
                term(std::integral_constant<int, 2>{}, w + 2 * P, x);
                term(std::integral_constant<int, 3>{}, w + 3 * P, x);
              }
            }
          }
        });
      }
    };

    int32_t ox = 0;
    for (; ox < leftEnd; ++ox) pixel(ox);
    for (; ox < e; ox += 8) {
      const int32_t ixBase = ox * g.strideW - g.padLeft;
      const ptrdiff_t colStep = static_cast<ptrdiff_t>(g.strideW) * cIn;
      for (int32_t c = 0, b = 0; c < cOut; c += P, ++b) {
        const int32_t s = blockStart(c);
        const Half* wb = a.weights + b * blockWeights;
        withSums<Blk, 8, true>(bias + s, outRow + static_cast<ptrdiff_t>(ox) * cOut + s, cOut, relu, lanes,
                               [&](auto& term) CADENO_ARM_LAMBDA_INLINE {
          for (int32_t ky = ky0; ky < ky1; ++ky) {
            const Half* inY = a.in + (iy0 + ky * g.dilationH) * inRow;
            for (int32_t gi = 0; gi < groups; ++gi) {
              forEachIndex<3>([&](auto kxc) CADENO_ARM_LAMBDA_INLINE {
                constexpr int kx = decltype(kxc)::value;
                const Half* px = inY + static_cast<ptrdiff_t>(ixBase + kx * g.dilationW) * cIn;
                float16x4_t x[8];
                if (kRound && tail != 0 && gi == groups - 1) {
                  for (int t = 0; t < 8; ++t) x[t] = loadChannelsF16(px + t * colStep + 4 * gi, tail);
                } else {
                  // Ordered loads: each kernel column's eight stay beside their multiply-adds (all
                  // 24 hoisted together would need more input registers than v0..v15 hold).
#pragma GCC unroll 8
                  for (int t = 0; t < 8; ++t) x[t] = loadOrdered(px + t * colStep + 4 * gi);
                }
                const Half* w = wb + (static_cast<ptrdiff_t>(ky * 3 + kx) * cInW + 4 * gi) * P;
                term(std::integral_constant<int, 0>{}, w, x);
                term(std::integral_constant<int, 1>{}, w + P, x);
                term(std::integral_constant<int, 2>{}, w + 2 * P, x);
                term(std::integral_constant<int, 3>{}, w + 3 * P, x);
              });
            }
          }
        });
      }
    }
    for (; ox < g.outW; ++ox) pixel(ox);
  }
  return 1;
}

// --- the stride-1 pad-1 family -----------------------------------------------------------------------

enum class S1P1 { X16, X8, X4 };

template <S1P1 M, class Blk, int G>
int conv3x3S1P1F16(core::Conv* layer, TensorFormat weightFormat) {
  constexpr int P = Blk::kWidth;
  if (!armLayerFits(layer) || layer->kernelW != 3 || layer->kernelH != 3 || layer->strideW != 1 ||
      layer->dilationW != 1 || layer->dilationH != 1 || layer->padLeft != 1 || layer->padRight != 1) {
    return 0;
  }
  const int32_t cIn = layer->inputs[0]->dims[3];
  const int32_t cOut = layer->outputs[0]->dims[3];
  const bool fits = M == S1P1::X16  ? cOut % 16 == 0 && cIn % 4 == 0
                    : M == S1P1::X8 ? cOut >= 1 && cIn % 2 == 0
                                    : cOut >= 1 && cIn >= 1;
  if (!fits) return 0;
  ArmLayerF16 a;
  if (!openFittedLayerF16(layer, weightFormat, false, &a)) return 0;
  simd::BiasBuffer<uint16_t> biasBuf(layer->bias, cOut, P);
  // The zero pixel standing for the columns left of 0 and right of W_in - 1, whole groups of G.
  auto* zeros = static_cast<Half*>(alignedCalloc(static_cast<size_t>(cIn + 4) * sizeof(Half), 64, -1));
  if (biasBuf.data() == nullptr || zeros == nullptr) {
    alignedFree(zeros);
    return 0;
  }
  const Half* bias = reinterpret_cast<const Half*>(biasBuf.data());
  const bool relu = takeFusedRelu(layer);
  const simd::WindowGeometry& g = a.g;
  const int32_t W = g.outW;  // = W_in
  const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(P) * 9 * cIn;
  const int32_t lanes = std::min(cOut, P);
  const ptrdiff_t inRow = static_cast<ptrdiff_t>(g.inW) * cIn;
  auto blockStart = [&](int32_t c) { return c + P > cOut && c > 0 ? cOut - P : c; };
  // Runs: of 8 below end8 and of 4 below end4 (no run both first and last of its row), then single
  // columns; the x4 member has no runs of 4.
  const int32_t end8 = W == 8 ? 0 : W / 8 * 8;
  const int32_t end4 = M == S1P1::X4 ? 0 : (W == 4 ? 0 : W / 4 * 4);

  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const int32_t iy0 = oy * g.strideH - g.padTop;
    const int32_t ky0 = std::max(0, -iy0), ky1 = std::max(ky0, std::min(3, g.inH - iy0));
    Half* outRow = a.out + static_cast<ptrdiff_t>(oy) * W * cOut;
    // Input pixel of column x of input row iy, the zero pixel outside the row.
    auto column = [&](const Half* inY, int32_t x) -> const Half* {
      return x < 0 || x >= g.inW ? zeros : inY + static_cast<ptrdiff_t>(x) * cIn;
    };

    // A run of N adjacent columns from ox: N + 2 input columns loaded once per channel group, each
    // used by up to three kernel columns.
    auto run = [&](auto nc, int32_t ox) CADENO_ARM_LAMBDA_INLINE {
      constexpr int N = decltype(nc)::value;
      for (int32_t c = 0, b = 0; c < cOut; c += P, ++b) {
        const int32_t s = blockStart(c);
        const Half* wb = a.weights + b * blockWeights;
        withSums<Blk, N>(bias + s, outRow + static_cast<ptrdiff_t>(ox) * cOut + s, cOut, relu, lanes,
                         [&](auto& term) CADENO_ARM_LAMBDA_INLINE {
          for (int32_t ky = ky0; ky < ky1; ++ky) {
            const Half* inY = a.in + (iy0 + ky) * inRow;
            const Half* px[N + 2];
#pragma GCC unroll 10
            for (int q = 0; q < N + 2; ++q) px[q] = column(inY, ox - 1 + q);
            const Half* w = wb + static_cast<ptrdiff_t>(ky) * cIn * 3 * P;
#pragma GCC unroll 2
            for (int32_t ci = 0; ci < cIn; ci += G) {
              float16x4_t x[N + 2];
#pragma GCC unroll 10
              for (int q = 0; q < N + 2; ++q) x[q] = loadGroup<G>(px[q] + ci);
              forEachIndex<G>([&](auto gc) CADENO_ARM_LAMBDA_INLINE {
                constexpr int L = decltype(gc)::value;
                forEachIndex<3>([&](auto kxc) CADENO_ARM_LAMBDA_INLINE {
                  constexpr int kx = decltype(kxc)::value;
                  float16x4_t xs[N];
#pragma GCC unroll 8
                  for (int t = 0; t < N; ++t) xs[t] = x[t + kx];
                  term(gc, w + (static_cast<ptrdiff_t>(ci + L) * 3 + kx) * P, xs);
                });
              });
            }
          }
        });
      }
    };

    int32_t ox = 0;
    for (; ox < end8; ox += 8) run(std::integral_constant<int, 8>{}, ox);
    if constexpr (M != S1P1::X4) {
      for (; ox < end4; ox += 4) run(std::integral_constant<int, 4>{}, ox);
    }
    for (; ox < W; ++ox) run(std::integral_constant<int, 1>{}, ox);
  }
  alignedFree(zeros);
  return 1;
}

}  // namespace

int conv3x3F16x16(core::Conv* layer) { return conv3x3F16<General::X16, HalfBlock<2>>(layer, 9); }
int conv3x3F16x8(core::Conv* layer) { return conv3x3F16<General::X8, HalfBlock<1>>(layer, 11); }
int conv3x3F16x4(core::Conv* layer) { return conv3x3F16<General::X4, HalfBlock<0>>(layer, 12); }

int conv3x3S1P1F16x16(core::Conv* layer) { return conv3x3S1P1F16<S1P1::X16, HalfBlock<2>, 4>(layer, 22); }
int conv3x3S1P1F16x8(core::Conv* layer) { return conv3x3S1P1F16<S1P1::X8, HalfBlock<1>, 2>(layer, 24); }
int conv3x3S1P1F16x4(core::Conv* layer) { return conv3x3S1P1F16<S1P1::X4, HalfBlock<0>, 1>(layer, 25); }

}  // namespace face_roi::arm
