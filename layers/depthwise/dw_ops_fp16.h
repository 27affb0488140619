// Half-precision vector operations of the depthwise and grouped kernels: 8-lane and 4-lane vectors,
// every product added by one fused multiply-add in half precision. Only *_fp16.cpp sources include
// this header.
#pragma once

#if !defined(__ARM_FEATURE_FP16_VECTOR_ARITHMETIC)
#error "dw_ops_fp16.h needs half-precision vector arithmetic (*_fp16.cpp sources only)"
#endif

#include <arm_fp16.h>
#include <arm_neon.h>

#include <cstdint>

#include "layers/activation.h"
#include "layers/conv/conv_row_scheme.h"
#include "runtime/core_layers.h"

namespace face_roi::dw {
namespace {

// Gives the kernel templates one set of vector operations over half-precision values that tensors
// hold as uint16_t bit patterns. Vector loads and stores only reinterpret the pointer, while
// scalars pass through halfOf and bitsOf around each arithmetic step. Both copy bits and convert
// nothing: 0x3C00 becomes 1.0, where a numeric cast would give 15360.0.
inline float16_t halfOf(uint16_t bits) {
  float16_t h;
  __builtin_memcpy(&h, &bits, sizeof h);
  return h;
}

inline uint16_t bitsOf(float16_t h) {
  uint16_t bits;
  __builtin_memcpy(&bits, &h, sizeof bits);
  return bits;
}

struct F16x8 {
  using T = uint16_t;
  using V = float16x8_t;
  static constexpr int kLanes = 8;
  static V load(const T* p) { return vld1q_f16(reinterpret_cast<const float16_t*>(p)); }
  static void store(T* p, V v) { vst1q_f16(reinterpret_cast<float16_t*>(p), v); }
  static V zero() { return vdupq_n_f16(0); }
  static V madd(V acc, V a, V b) { return vfmaq_f16(acc, a, b); }
  // b is a bit pattern, so it must be decoded before it is spread over the lanes.
  static V maddScalar(V acc, V a, T b) { return vfmaq_f16(acc, a, vdupq_n_f16(halfOf(b))); }
  using Act = simd::EpilogueF16;
  static Act actOf(const simd::Activation* a) { return Act(a); }
  static V apply(V v, const Act& a) { return a.apply(v); }
  static T applyScalar(T v, const Act& a) { return bitsOf(a.apply(halfOf(v))); }
  // Integer addition of the patterns would be wrong: 1.0 + 1.0 is 0x3C00 + 0x3C00 = 0x7800, which
  // reads as 32768, not 2.0.
  static T add(T a, T b) { return bitsOf(vaddh_f16(halfOf(a), halfOf(b))); }
  // The lane is a template argument because the intrinsic accepts only a compile-time constant.
  template <int kLane>
  static T lane(V v) {
    return bitsOf(vgetq_lane_f16(v, kLane));
  }
};

// The 64-bit counterpart of F16x8, which allows blocks that are no multiple of 8: three vectors
// make the 12-channel block.
struct F16x4 {
  using T = uint16_t;
  using V = float16x4_t;
  static constexpr int kLanes = 4;
  static V load(const T* p) { return vld1_f16(reinterpret_cast<const float16_t*>(p)); }
  static void store(T* p, V v) { vst1_f16(reinterpret_cast<float16_t*>(p), v); }
  static V zero() { return vdup_n_f16(0); }
  static V madd(V acc, V a, V b) { return vfma_f16(acc, a, b); }
  static V maddScalar(V acc, V a, T b) { return vfma_f16(acc, a, vdup_n_f16(halfOf(b))); }
  using Act = simd::EpilogueF16;
  static Act actOf(const simd::Activation* a) { return Act(a); }
  static V apply(V v, const Act& a) { return a.apply(v); }
  static T applyScalar(T v, const Act& a) { return bitsOf(a.apply(halfOf(v))); }
  static T add(T a, T b) { return bitsOf(vaddh_f16(halfOf(a), halfOf(b))); }
  template <int kLane>
  static T lane(V v) {
    return bitsOf(vget_lane_f16(v, kLane));
  }
};

}  // namespace
}  // namespace face_roi::dw
