// Building blocks of the half-precision ARM kernels (conv_arm_fp16.h), for *_fp16.cpp sources only:
// the tensors opened as halves, block loads and stores with the fused ReLU, and the zero-filled load of
// a pixel's last channel group. Internal linkage, like conv_arm_impl.h, whose layer checks, fused-ReLU
// test and index helpers they share.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "layers/conv/conv_arm_impl.h"

#if !defined(__ARM_FEATURE_FP16_VECTOR_ARITHMETIC)
#error "half-precision ARM kernels need half-precision vector arithmetic (build as *_fp16.cpp)"
#endif

namespace face_roi::arm {
namespace {

using Half = float16_t;

// The layer's geometry and half buffers: output in layout 0, the weight in the kernel's layout, the
// input in layout 0 only when readInput (the stems read the input's buffers themselves).
struct ArmLayerF16 {
  simd::WindowGeometry g;
  const Half* in = nullptr;
  Half* out = nullptr;
  const Half* weights = nullptr;
};

// For a layer already found to fit (armLayerFits, which every kernel tests before anything else):
// false when a buffer cannot be obtained.
inline bool openFittedLayerF16(core::Conv* layer, TensorFormat weightFormat, bool roundChannelsTo4, ArmLayerF16* a,
                               bool readInput = true) {
  Tensor* in = layer->inputs[0];
  Tensor* out = layer->outputs[0];
  a->g = simd::windowGeometry(*layer, *in, *out);
  if (readInput) {
    a->in = reinterpret_cast<const Half*>(in->dataFp16(kFormatChannelsLast, false, false, false));
    if (a->in == nullptr) return false;
  }
  a->out = reinterpret_cast<Half*>(out->dataFp16(kFormatChannelsLast, false, false, false));
  a->weights = reinterpret_cast<const Half*>(layer->weight->dataFp16(weightFormat, false, false, roundChannelsTo4));
  return a->out != nullptr && a->weights != nullptr;
}

// IEEE maximum with +0: NaN stays NaN, -0 becomes +0.
CADENO_ARM_INLINE float16x8_t reluIfF16(float16x8_t v, bool relu) {
  return relu ? vmaxq_f16(v, vdupq_n_f16(0)) : v;
}
CADENO_ARM_INLINE float16x4_t reluIfF16(float16x4_t v, bool relu) { return relu ? vmax_f16(v, vdup_n_f16(0)) : v; }

// One block of 8 * NV lanes as NV 8-lane vectors, or one 4-lane vector (NV = 0 marks the 4-lane kind).
template <int NV>
struct HalfBlock {
  using V = float16x8_t;
  static constexpr int kWidth = 8 * NV;
  static constexpr int kVectors = NV;
  static V load(const Half* p) { return vld1q_f16(p); }
  static void store(Half* p, V v) { vst1q_f16(p, v); }
};
template <>
struct HalfBlock<0> {
  using V = float16x4_t;
  static constexpr int kWidth = 4;
  static constexpr int kVectors = 1;
  static V load(const Half* p) { return vld1_f16(p); }
  static void store(Half* p, V v) { vst1_f16(p, v); }
};

// Stores a block's vectors after the optional ReLU. Every kernel here keeps C_out >= its block, so
// whole blocks are always stored (a moved-back last block writes shared channels twice, equal).
template <class Blk>
CADENO_ARM_INLINE void storeBlockF16(Half* p, const typename Blk::V (&v)[Blk::kVectors], bool relu) {
#pragma GCC unroll 4
  for (int i = 0; i < Blk::kVectors; ++i) Blk::store(p + 8 * i, reluIfF16(v[i], relu));
}

// Four consecutive channels of a pixel from p, of which only the first n (1 to 4) belong to it: the
// other lanes are zero, never loaded (they may hold the next pixel's or another tensor's data, where
// a zero weight times Inf would be NaN).
CADENO_ARM_INLINE float16x4_t loadChannelsF16(const Half* p, int32_t n) {
  if (n >= 4) return vld1_f16(p);
  Half tmp[4] = {0, 0, 0, 0};
  for (int32_t i = 0; i < n; ++i) tmp[i] = p[i];
  return vld1_f16(tmp);
}

}  // namespace
}  // namespace face_roi::arm

namespace face_roi::arm {
namespace {

// acc + w * x[L], one half-precision fused multiply-add per lane, for each pairing of block vector and
// input vector widths.
template <int L>
CADENO_ARM_INLINE float16x8_t fmaLaneF16(float16x8_t acc, float16x8_t w, float16x8_t x) {
  return vfmaq_laneq_f16(acc, w, x, L);
}
template <int L>
CADENO_ARM_INLINE float16x8_t fmaLaneF16(float16x8_t acc, float16x8_t w, float16x4_t x) {
  return vfmaq_lane_f16(acc, w, x, L);
}
template <int L>
CADENO_ARM_INLINE float16x4_t fmaLaneF16(float16x4_t acc, float16x4_t w, float16x4_t x) {
  return vfma_lane_f16(acc, w, x, L);
}
template <int L>
CADENO_ARM_INLINE float16x4_t fmaLaneF16(float16x4_t acc, float16x4_t w, float16x8_t x) {
  return vfma_laneq_f16(acc, w, x, L);
}

// One weight vector times lane L of the eight input vectors into their eight accumulators, as
// one block of by-element multiply-adds. Written out because the by-element form needs its input
// vector in v0..v15 ("x"), which the compiler does not arrange on its own from the intrinsics: it
// loads the lanes one by one and spills them. Same terms, same order as fmaLaneF16. kOrdered makes
// the block volatile, so that it keeps its program order among other ordered blocks and loads.
#define CADENO_F16_FMLA8(QUAL, ARR, L)                                                                           \
  asm QUAL("fmla %[a0]." ARR ", %[w]." ARR ", %[x0].h[" #L "]\n"                                               \
      "fmla %[a1]." ARR ", %[w]." ARR ", %[x1].h[" #L "]\n"                                               \
      "fmla %[a2]." ARR ", %[w]." ARR ", %[x2].h[" #L "]\n"                                               \
      "fmla %[a3]." ARR ", %[w]." ARR ", %[x3].h[" #L "]\n"                                               \
      "fmla %[a4]." ARR ", %[w]." ARR ", %[x4].h[" #L "]\n"                                               \
      "fmla %[a5]." ARR ", %[w]." ARR ", %[x5].h[" #L "]\n"                                               \
      "fmla %[a6]." ARR ", %[w]." ARR ", %[x6].h[" #L "]\n"                                               \
      "fmla %[a7]." ARR ", %[w]." ARR ", %[x7].h[" #L "]\n"                                               \
      : [a0] "+w"(a0), [a1] "+w"(a1), [a2] "+w"(a2), [a3] "+w"(a3), [a4] "+w"(a4), [a5] "+w"(a5),         \
        [a6] "+w"(a6), [a7] "+w"(a7)                                                                      \
      : [w] "w"(w), [x0] "x"(x[0]), [x1] "x"(x[1]), [x2] "x"(x[2]), [x3] "x"(x[3]), [x4] "x"(x[4]),       \
        [x5] "x"(x[5]), [x6] "x"(x[6]), [x7] "x"(x[7]))

#define CADENO_F16_LANES8(QUAL, ARR) if constexpr (L == 0) CADENO_F16_FMLA8(QUAL, ARR, 0); if constexpr (L == 1) CADENO_F16_FMLA8(QUAL, ARR, 1); if constexpr (L == 2) CADENO_F16_FMLA8(QUAL, ARR, 2); if constexpr (L == 3) CADENO_F16_FMLA8(QUAL, ARR, 3); if constexpr (L == 4) CADENO_F16_FMLA8(QUAL, ARR, 4); if constexpr (L == 5) CADENO_F16_FMLA8(QUAL, ARR, 5); if constexpr (L == 6) CADENO_F16_FMLA8(QUAL, ARR, 6); if constexpr (L == 7) CADENO_F16_FMLA8(QUAL, ARR, 7);
#define CADENO_F16_FMLA8_ANY(QUAL)                       \
  if constexpr (sizeof(V) == 16) {                          \
    CADENO_F16_LANES8(QUAL, "8h")                           \
  } else {                                                  \
    CADENO_F16_LANES8(QUAL, "4h")                           \
  }

// a_t += w * x[t].h[L], t = 0 .. 7 (8-lane or 4-lane sums).
template <int L, bool kOrdered = false, class V, class XV>
CADENO_ARM_INLINE void fmla8(V& a0, V& a1, V& a2, V& a3, V& a4, V& a5, V& a6, V& a7, V w, const XV (&x)[8]) {
  if constexpr (kOrdered) {
    CADENO_F16_FMLA8_ANY(volatile)
  } else {
    CADENO_F16_FMLA8_ANY()
  }
}
#undef CADENO_F16_FMLA8
#undef CADENO_F16_FMLA8_ANY
#undef CADENO_F16_LANES8

// Stores the block's vectors after the optional ReLU: all lanes, or only the first `lanes` when the
// block is wider than the layer's channels (the next pixel's channels are never written).
template <class Blk>
CADENO_ARM_INLINE void storeLanesF16(Half* p, const typename Blk::V (&v)[Blk::kVectors], bool relu, int32_t lanes) {
  if (lanes >= Blk::kWidth) {
    storeBlockF16<Blk>(p, v, relu);
    return;
  }
  Half tmp[Blk::kWidth];
  storeBlockF16<Blk>(tmp, v, relu);
  std::memcpy(p, tmp, static_cast<size_t>(lanes) * sizeof(Half));
}

#define CADENO_F16_FMLA4(QUAL, ARR, L)                                                                           \
  asm QUAL("fmla %[a0]." ARR ", %[w]." ARR ", %[x0].h[" #L "]\n"                                               \
      "fmla %[a1]." ARR ", %[w]." ARR ", %[x1].h[" #L "]\n"                                               \
      "fmla %[a2]." ARR ", %[w]." ARR ", %[x2].h[" #L "]\n"                                               \
      "fmla %[a3]." ARR ", %[w]." ARR ", %[x3].h[" #L "]\n"                                               \
      : [a0] "+w"(a0), [a1] "+w"(a1), [a2] "+w"(a2), [a3] "+w"(a3)                                        \
      : [w] "w"(w), [x0] "x"(x[0]), [x1] "x"(x[1]), [x2] "x"(x[2]), [x3] "x"(x[3]))

#define CADENO_F16_LANES4(QUAL, ARR) if constexpr (L == 0) CADENO_F16_FMLA4(QUAL, ARR, 0); if constexpr (L == 1) CADENO_F16_FMLA4(QUAL, ARR, 1); if constexpr (L == 2) CADENO_F16_FMLA4(QUAL, ARR, 2); if constexpr (L == 3) CADENO_F16_FMLA4(QUAL, ARR, 3);
#define CADENO_F16_FMLA4_ANY(QUAL)                       \
  if constexpr (sizeof(V) == 16) {                          \
    CADENO_F16_LANES4(QUAL, "8h")                           \
  } else {                                                  \
    CADENO_F16_LANES4(QUAL, "4h")                           \
  }

// a_t += w * x[t].h[L], t = 0 .. 3, the four-accumulator form of fmla8.
template <int L, bool kOrdered = false, class V, class XV>
CADENO_ARM_INLINE void fmla4(V& a0, V& a1, V& a2, V& a3, V w, const XV (&x)[4]) {
  if constexpr (kOrdered) {
    CADENO_F16_FMLA4_ANY(volatile)
  } else {
    CADENO_F16_FMLA4_ANY()
  }
}
#undef CADENO_F16_FMLA4
#undef CADENO_F16_FMLA4_ANY
#undef CADENO_F16_LANES4

// a += w * x.h[L] for one accumulator, in the by-element form with x in v0..v15 (as intrinsics the
// compiler loads each lane of x by itself).
template <int L, class V>
CADENO_ARM_INLINE void fmla1(V& a, V w, float16x4_t x) {
  if constexpr (sizeof(V) == 16) {
    asm("fmla %[a].8h, %[w].8h, %[x].h[%c[l]]" : [a] "+w"(a) : [w] "w"(w), [x] "x"(x), [l] "i"(L));
  } else {
    asm("fmla %[a].4h, %[w].4h, %[x].h[%c[l]]" : [a] "+w"(a) : [w] "w"(w), [x] "x"(x), [l] "i"(L));
  }
}

// The sums of N (8, 4 or 1) adjacent output pixels times one block, as named vectors (a_t the block's
// first vector, b_t its second) that the compiler keeps in registers; as arrays, or as the fields of
// one record, it keeps a copy in memory and stores it after every term. body(term) adds the terms:
// term(std::integral_constant<int, L>{}, w, x) adds, for every pixel t, the block's weight vectors at
// w times lane L of x[t] (N 4-lane input vectors); kOrdered keeps the blocks in program order. Then the N pixels are stored pixelStride apart,
// `lanes` lanes each, after the optional ReLU.
template <class Blk, int N, bool kOrdered = false, class Body>
CADENO_ARM_INLINE void withSums(const Half* bias, Half* y, ptrdiff_t pixelStride, bool relu, int32_t lanes,
                                Body&& body) {
  static_assert(N == 8 || N == 4 || N == 1, "8, 4 or 1 pixels");
  static_assert(Blk::kVectors <= 2, "blocks of at most two vectors");
  using V = typename Blk::V;
  constexpr bool kTwo = Blk::kVectors > 1;
  V a0 = Blk::load(bias), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
  V b0 = kTwo ? Blk::load(bias + 8) : a0, b1 = b0, b2 = b0, b3 = b0, b4 = b0, b5 = b0, b6 = b0, b7 = b0;
  auto term = [&](auto lc, const Half* w, const float16x4_t (&x)[N]) CADENO_ARM_LAMBDA_INLINE {
    constexpr int L = decltype(lc)::value;
    if constexpr (N == 8) {
      fmla8<L, kOrdered>(a0, a1, a2, a3, a4, a5, a6, a7, Blk::load(w), x);
      if constexpr (kTwo) fmla8<L, kOrdered>(b0, b1, b2, b3, b4, b5, b6, b7, Blk::load(w + 8), x);
    } else if constexpr (N == 4) {
      fmla4<L, kOrdered>(a0, a1, a2, a3, Blk::load(w), x);
      if constexpr (kTwo) fmla4<L, kOrdered>(b0, b1, b2, b3, Blk::load(w + 8), x);
    } else {
      fmla1<L>(a0, Blk::load(w), x[0]);
      if constexpr (kTwo) fmla1<L>(b0, Blk::load(w + 8), x[0]);
    }
  };
  body(term);
  const V first[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  const V second[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
#pragma GCC unroll 8
  for (int t = 0; t < N; ++t) {
    V v[Blk::kVectors];
    v[0] = first[t];
    if constexpr (kTwo) v[1] = second[t];
    storeLanesF16<Blk>(y + t * pixelStride, v, relu, lanes);
  }
}

// Every pixel of a T-pixel tile starts at the block's bias.
template <class Blk, int T>
CADENO_ARM_INLINE void startTileF16(typename Blk::V (&acc)[T][Blk::kVectors], const Half* bias) {
  typename Blk::V b[Blk::kVectors];
#pragma GCC unroll 4
  for (int v = 0; v < Blk::kVectors; ++v) b[v] = Blk::load(bias + 8 * v);
#pragma GCC unroll 24
  for (int t = 0; t < T; ++t)
#pragma GCC unroll 4
    for (int v = 0; v < Blk::kVectors; ++v) acc[t][v] = b[v];
}

}  // namespace
}  // namespace face_roi::arm
