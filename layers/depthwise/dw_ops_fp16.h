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
#include "runtime/core_layers.h"

namespace face_roi::dw {
namespace {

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

// The activation's float bound and slope, rounded to half to nearest even.
inline float16_t toHalf(float v) { return static_cast<float16_t>(v); }

struct F16x8 {
  using T = uint16_t;
  using V = float16x8_t;
  static constexpr int kLanes = 8;
  static V load(const T* p) { return vld1q_f16(reinterpret_cast<const float16_t*>(p)); }
  static void store(T* p, V v) { vst1q_f16(reinterpret_cast<float16_t*>(p), v); }
  static V zero() { return vdupq_n_f16(0); }
  static V madd(V acc, V a, V b) { return vfmaq_f16(acc, a, b); }
  static V maddScalar(V acc, V a, T b) { return vfmaq_f16(acc, a, vdupq_n_f16(halfOf(b))); }
  struct Act {
    int32_t kind;
    V upper, slope;
  };
  static Act actOf(const simd::Activation* a) {
    if (a == nullptr) return Act{0, zero(), zero()};
    return Act{a->kind, vdupq_n_f16(toHalf(a->upper)), vdupq_n_f16(toHalf(a->slope))};
  }
  static V apply(V v, const Act& a) {
    switch (a.kind) {
      case ActivationKind::ReLU:
        return vmaxq_f16(v, zero());
      case ActivationKind::BoundedReLU:
        return vminq_f16(vmaxq_f16(v, zero()), a.upper);
      case ActivationKind::LeakyReLU:
        return vfmaq_f16(vmaxq_f16(v, zero()), vminq_f16(v, zero()), a.slope);
      default:
        return v;
    }
  }
  static T applyScalar(T v, const Act& a) {
    return bitsOf(vgetq_lane_f16(apply(vdupq_n_f16(halfOf(v)), a), 0));
  }
  static T add(T a, T b) { return bitsOf(vaddh_f16(halfOf(a), halfOf(b))); }
  template <int kLane>
  static T lane(V v) {
    return bitsOf(vgetq_lane_f16(v, kLane));
  }
};

struct F16x4 {
  using T = uint16_t;
  using V = float16x4_t;
  static constexpr int kLanes = 4;
  static V load(const T* p) { return vld1_f16(reinterpret_cast<const float16_t*>(p)); }
  static void store(T* p, V v) { vst1_f16(reinterpret_cast<float16_t*>(p), v); }
  static V zero() { return vdup_n_f16(0); }
  static V madd(V acc, V a, V b) { return vfma_f16(acc, a, b); }
  static V maddScalar(V acc, V a, T b) { return vfma_f16(acc, a, vdup_n_f16(halfOf(b))); }
  struct Act {
    int32_t kind;
    V upper, slope;
  };
  static Act actOf(const simd::Activation* a) {
    if (a == nullptr) return Act{0, zero(), zero()};
    return Act{a->kind, vdup_n_f16(toHalf(a->upper)), vdup_n_f16(toHalf(a->slope))};
  }
  static V apply(V v, const Act& a) {
    switch (a.kind) {
      case ActivationKind::ReLU:
        return vmax_f16(v, zero());
      case ActivationKind::BoundedReLU:
        return vmin_f16(vmax_f16(v, zero()), a.upper);
      case ActivationKind::LeakyReLU:
        return vfma_f16(vmax_f16(v, zero()), vmin_f16(v, zero()), a.slope);
      default:
        return v;
    }
  }
  static T applyScalar(T v, const Act& a) {
    return bitsOf(vget_lane_f16(apply(vdup_n_f16(halfOf(v)), a), 0));
  }
  static T add(T a, T b) { return bitsOf(vaddh_f16(halfOf(a), halfOf(b))); }
  template <int kLane>
  static T lane(V v) {
    return bitsOf(vget_lane_f16(v, kLane));
  }
};

}  // namespace
}  // namespace face_roi::dw
