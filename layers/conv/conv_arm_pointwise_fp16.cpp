// ARM-level pointwise kernels in half precision: a 1x1 stride-1 convolution without pads is a matrix
// product over the flat list of H x W pixels. A tile of T consecutive pixels times one block of output
// channels keeps its sums in registers while the block's weights stream past: per step of 8 (or 4)
// input channels, each pixel's channels are loaded once as one vector and every lane is multiplied
// into the block's weight vectors by one half-precision fused multiply-add, channel by channel in
// ascending order. So a sum is the bias, then one rounding to half per input channel, whichever tile
// computes the pixel. The pixel tile is the outer loop and the block the inner one. The last block of
// a C_out that is not a multiple of the block is moved back to end at C_out (the weight layout moves it
// the same way); the channels it shares with its predecessor are written twice with equal values.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "layers/conv/conv_arm_fp16.h"
#include "layers/conv/conv_arm_fp16_impl.h"

namespace face_roi::arm {

namespace {


// Channels ch .. ch + S - 1 (S = 8 or 4 from one loaded vector per pixel) into the tile; w points at
// the weight vectors of channel ch.
template <class Blk, int T, class XV>
CADENO_ARM_INLINE void multiplyStep(typename Blk::V (&a0)[T], typename Blk::V (&a1)[Blk::kVectors > 1 ? T : 1],
                                    const XV (&xv)[T], const Half* w) {
  constexpr int B = Blk::kWidth;
  constexpr int S = sizeof(XV) / sizeof(Half);
  forEachIndex<S>([&](auto lc) CADENO_ARM_LAMBDA_INLINE {
    constexpr int L = decltype(lc)::value;
    const typename Blk::V w0 = Blk::load(w + L * B);
    if constexpr (T == 8) {
      fmla8<L>(a0[0], a0[1], a0[2], a0[3], a0[4], a0[5], a0[6], a0[7], w0, xv);
    } else {
#pragma GCC unroll 8
      for (int t = 0; t < T; ++t) a0[t] = fmaLaneF16<L>(a0[t], w0, xv[t]);
    }
    if constexpr (Blk::kVectors > 1) {
      const typename Blk::V w1 = Blk::load(w + L * B + 8);
      if constexpr (T == 8) {
        fmla8<L>(a1[0], a1[1], a1[2], a1[3], a1[4], a1[5], a1[6], a1[7], w1, xv);
      } else {
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) a1[t] = fmaLaneF16<L>(a1[t], w1, xv[t]);
      }
    }
  });
}

// The channel plan of a member: `eights` steps of 8 channels, then `fours` steps of 4, then a last
// group of `tail` (1 to 3) channels loaded with zeros beyond C_in (over weights rounded to 4).
struct ChannelPlan {
  int32_t eights = 0, fours = 0, tail = 0;
};

// Tiles of fewer than 8 pixels (the pixel stages after the 8-pixel one): intrinsics on arrays.
template <class Blk, int T>
CADENO_ARM_INLINE void pointwiseTileF16(const Half* x, int32_t cIn, const ChannelPlan& plan, const Half* w,
                                        const Half* bias, Half* y, int32_t cOut, bool relu) {
  static_assert(Blk::kVectors <= 2, "blocks of at most two vectors");
  constexpr int B = Blk::kWidth;
  using V = typename Blk::V;
  V a0[T];
  V a1[Blk::kVectors > 1 ? T : 1];
  {
    const V b0 = Blk::load(bias);
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) a0[t] = b0;
    if constexpr (Blk::kVectors > 1) {
      const V b1 = Blk::load(bias + 8);
#pragma GCC unroll 8
      for (int t = 0; t < T; ++t) a1[t] = b1;
    }
  }
  int32_t ch = 0;
  for (int32_t s = 0; s < plan.eights; ++s, ch += 8) {
    float16x8_t xv[T];
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) xv[t] = vld1q_f16(x + static_cast<ptrdiff_t>(t) * cIn + ch);
    multiplyStep<Blk, T>(a0, a1, xv, w + static_cast<ptrdiff_t>(ch) * B);
  }
  for (int32_t s = 0; s < plan.fours; ++s, ch += 4) {
    float16x4_t xv[T];
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) xv[t] = vld1_f16(x + static_cast<ptrdiff_t>(t) * cIn + ch);
    multiplyStep<Blk, T>(a0, a1, xv, w + static_cast<ptrdiff_t>(ch) * B);
  }
  if (plan.tail > 0) {
    float16x4_t xv[T];
    for (int t = 0; t < T; ++t) xv[t] = loadChannelsF16(x + static_cast<ptrdiff_t>(t) * cIn + ch, plan.tail);
    multiplyStep<Blk, T>(a0, a1, xv, w + static_cast<ptrdiff_t>(ch) * B);
  }
#pragma GCC unroll 8
  for (int t = 0; t < T; ++t) {
    Half* p = y + static_cast<ptrdiff_t>(t) * cOut;
    Blk::store(p, reluIfF16(a0[t], relu));
    if constexpr (Blk::kVectors > 1) Blk::store(p + 8, reluIfF16(a1[t], relu));
  }
}

// The 8-pixel tile, the members' main stage: the sums as sixteen (or eight) named vectors, which the
// compiler keeps in registers across the channel loop (as arrays of 8 x 2 it keeps a copy in memory
// and stores it after every channel). Same terms in the same order as the tile above.
template <class Blk>
CADENO_ARM_INLINE void pointwiseTile8F16(const Half* x, int32_t cIn, const ChannelPlan& plan, const Half* w,
                                         const Half* bias, Half* y, int32_t cOut, bool relu) {
  constexpr int B = Blk::kWidth;
  constexpr bool kTwo = Blk::kVectors > 1;
  using V = typename Blk::V;
  V a0 = Blk::load(bias), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  V b0 = kTwo ? Blk::load(bias + 8) : a0, b1 = b0, b2 = b0, b3 = b0, b4 = b0, b5 = b0, b6 = b0, b7 = b0;
  auto step = [&](const auto& xv, const Half* wc) CADENO_ARM_LAMBDA_INLINE {
    constexpr int S = sizeof(xv[0]) / sizeof(Half);
    forEachIndex<S>([&](auto lc) CADENO_ARM_LAMBDA_INLINE {
      constexpr int L = decltype(lc)::value;
      fmla8<L>(a0, a1, a2, a3, a4, a5, a6, a7, Blk::load(wc + L * B), xv);
      if constexpr (kTwo) fmla8<L>(b0, b1, b2, b3, b4, b5, b6, b7, Blk::load(wc + L * B + 8), xv);
    });
  };
  int32_t ch = 0;
  for (int32_t s = 0; s < plan.eights; ++s, ch += 8) {
    float16x8_t xv[8];
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) xv[t] = vld1q_f16(x + static_cast<ptrdiff_t>(t) * cIn + ch);
    step(xv, w + static_cast<ptrdiff_t>(ch) * B);
  }
  for (int32_t s = 0; s < plan.fours; ++s, ch += 4) {
    float16x4_t xv[8];
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) xv[t] = vld1_f16(x + static_cast<ptrdiff_t>(t) * cIn + ch);
    step(xv, w + static_cast<ptrdiff_t>(ch) * B);
  }
  if (plan.tail > 0) {
    float16x4_t xv[8];
    for (int t = 0; t < 8; ++t) xv[t] = loadChannelsF16(x + static_cast<ptrdiff_t>(t) * cIn + ch, plan.tail);
    step(xv, w + static_cast<ptrdiff_t>(ch) * B);
  }
  const V first[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  const V second[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
#pragma GCC unroll 8
  for (int t = 0; t < 8; ++t) {
    Half* p = y + static_cast<ptrdiff_t>(t) * cOut;
    Blk::store(p, reluIfF16(first[t], relu));
    if constexpr (kTwo) Blk::store(p + 8, reluIfF16(second[t], relu));
  }
}

// Whether the member's loops fit the layer: 1x1, strides 1, no pads (output pixel p is input pixel p).
bool pointwiseLayer(const core::Conv* layer) {
  return layer != nullptr && layer->kernelW == 1 && layer->kernelH == 1 && layer->strideW == 1 &&
         layer->strideH == 1 && layer->padLeft == 0 && layer->padRight == 0 && layer->padTop == 0 &&
         layer->padBottom == 0;
}

enum class Member { X16, X8, X4 };

// Pixel stages: T1 from pixel 0, then T2, then single pixels (0 marks a stage the member lacks).
template <Member M, class Blk, int T1, int T2>
int pointwiseF16(core::Conv* layer, TensorFormat weightFormat) {
  constexpr int B = Blk::kWidth;
  constexpr bool kRound = M == Member::X4;
  if (!pointwiseLayer(layer) || !armLayerFits(layer)) return 0;
  const int32_t cIn = layer->inputs[0]->dims[3];
  const int32_t cOut = layer->outputs[0]->dims[3];
  if (cOut < B || (M != Member::X4 && cIn % 4 != 0)) return 0;
  ArmLayerF16 a;
  if (!openFittedLayerF16(layer, weightFormat, kRound, &a)) return 0;
  simd::BiasBuffer<uint16_t> biasBuf(layer->bias, cOut, B);
  if (biasBuf.data() == nullptr) return 0;
  const Half* bias = reinterpret_cast<const Half*>(biasBuf.data());
  const bool relu = takeFusedRelu(layer);

  ChannelPlan plan;
  if (M == Member::X16) {
    plan.eights = cIn / 8;
    plan.fours = (cIn % 8) / 4;
  } else {
    plan.fours = cIn / 4;
    plan.tail = cIn % 4;  // 0 unless x4
  }
  const int32_t cInRounded = kRound ? roundUp4(cIn) : cIn;
  const int32_t last = cOut - B;
  const int64_t pixels = static_cast<int64_t>(a.g.outH) * a.g.outW;

  auto blocks = [&](auto tile, int64_t p) CADENO_ARM_LAMBDA_INLINE {
    constexpr int TT = decltype(tile)::value;
    const Half* x = a.in + p * cIn;
    Half* y = a.out + p * cOut;
    for (int32_t c = 0, k = 0; c < cOut; c += B, ++k) {
      const int32_t s = std::min(c, last);
      const Half* wk = a.weights + static_cast<ptrdiff_t>(k) * cInRounded * B;
      if constexpr (TT == 8) {
        pointwiseTile8F16<Blk>(x, cIn, plan, wk, bias + s, y + s, cOut, relu);
      } else {
        pointwiseTileF16<Blk, TT>(x, cIn, plan, wk, bias + s, y + s, cOut, relu);
      }
    }
  };
  int64_t p = 0;
  for (; p + T1 <= pixels; p += T1) blocks(std::integral_constant<int, T1>{}, p);
  if constexpr (T2 > 0) {
    for (; p + T2 <= pixels; p += T2) blocks(std::integral_constant<int, T2>{}, p);
  }
  // Single pixels: the x16 and x8 members' last stage; for x4 only pixel counts that are not a
  // multiple of 4, which its rule does not give it (computed rather than left unwritten).
  for (; p < pixels; ++p) blocks(std::integral_constant<int, 1>{}, p);
  return 1;
}

}  // namespace

// 16 accumulators (8 pixels x 2 vectors of 8 halves).
int conv1x1F16x16(core::Conv* layer) { return pointwiseF16<Member::X16, HalfBlock<2>, 8, 0>(layer, 9); }
// 8 accumulators (8 pixels x 1 vector).
int conv1x1F16x8(core::Conv* layer) { return pointwiseF16<Member::X8, HalfBlock<1>, 8, 4>(layer, 11); }
// 8 accumulators of 4 halves (8 pixels x 1 vector), over weights rounded to 4 input channels.
int conv1x1F16x4(core::Conv* layer) { return pointwiseF16<Member::X4, HalfBlock<0>, 8, 4>(layer, 12); }

}  // namespace face_roi::arm
