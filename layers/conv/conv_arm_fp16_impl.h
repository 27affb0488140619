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

// False, touching nothing, when the layer is not one the kernels are defined for (armLayerFits);
// false when a buffer cannot be obtained.
inline bool openArmLayerF16(core::Conv* layer, TensorFormat weightFormat, bool roundChannelsTo4, ArmLayerF16* a,
                            bool readInput = true) {
  if (!armLayerFits(layer)) return false;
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
