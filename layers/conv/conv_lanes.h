// Lane kinds of the general, dilated and one-output-channel convolution kernels: one struct per vector
// kind, giving the element type, the loads and stores, the multiply-accumulate step in the arithmetic
// the kernels fix (fp32: multiply, round, add; fp16: one half-precision fused multiply-add), the
// epilogue and the buffer accessors.
//
// Internal linkage throughout (see conv_row_scheme.h). The half-precision kinds exist only in sources
// built for half-precision vector arithmetic (*_fp16.cpp).
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "layers/conv/conv_row_scheme.h"
#include "runtime/tensor.h"

namespace face_roi::simd {
namespace {

// fp32, 4 lanes.
struct LanesF32x4 {
  using E = float;         // arithmetic element
  using Storage = float;   // element of the tensor buffers
  using V = float32x4_t;   // one vector of lanes
  using X4 = float32x4_t;  // four consecutive input values
  using Epilogue = EpilogueF32;
  static constexpr int kLanes = 4;
  static constexpr int kSlot = kDataFp32;

  static V zero() { return vdupq_n_f32(0.0f); }
  static V load(const E* p) { return vld1q_f32(p); }
  static void store(E* p, V v) { vst1q_f32(p, v); }
  static X4 load4(const E* p) { return vld1q_f32(p); }
  static V mac(V acc, V w, E x) { return vaddq_f32(acc, vmulq_n_f32(w, x)); }
  template <int kLane>
  static V macLane(V acc, V w, X4 x) {
    return vaddq_f32(acc, vmulq_laneq_f32(w, x, kLane));
  }
  static E* data(Tensor* t, TensorFormat format) {
    return t == nullptr ? nullptr : t->dataFp32(format, false, false, false);
  }
  static E* raw(Tensor* t) { return t == nullptr ? nullptr : static_cast<E*>(t->buffers[kSlot]); }
  static const E* fromStorage(const Storage* p) { return p; }
};

#if defined(__ARM_FEATURE_FP16_VECTOR_ARITHMETIC)

// Shared by the two half-precision kinds: buffers hold half bits, arithmetic on float16_t.
struct HalfBuffers {
  using E = float16_t;
  using Storage = uint16_t;
  static constexpr int kSlot = kDataFp16;
  static E* data(Tensor* t, TensorFormat format) {
    return t == nullptr ? nullptr : reinterpret_cast<E*>(t->dataFp16(format, false, false, false));
  }
  static E* raw(Tensor* t) { return t == nullptr ? nullptr : static_cast<E*>(t->buffers[kSlot]); }
  static const E* fromStorage(const Storage* p) { return reinterpret_cast<const E*>(p); }
};

// fp16, 8 lanes.
struct LanesF16x8 : HalfBuffers {
  using V = float16x8_t;
  using X4 = float16x4_t;
  using Epilogue = EpilogueF16;
  static constexpr int kLanes = 8;

  static V zero() { return vdupq_n_f16(0); }
  static V load(const E* p) { return vld1q_f16(p); }
  static void store(E* p, V v) { vst1q_f16(p, v); }
  static X4 load4(const E* p) { return vld1_f16(p); }
  static V mac(V acc, V w, E x) { return vfmaq_f16(acc, w, vdupq_n_f16(x)); }
  template <int kLane>
  static V macLane(V acc, V w, X4 x) {
    return vfmaq_lane_f16(acc, w, x, kLane);
  }
};

// fp16, 4 lanes: the kind the 4-lane builds are made of.
struct LanesF16x4 : HalfBuffers {
  using V = float16x4_t;
  using X4 = float16x4_t;
  using Epilogue = EpilogueF16;
  static constexpr int kLanes = 4;

  static V zero() { return vdup_n_f16(0); }
  static V load(const E* p) { return vld1_f16(p); }
  static void store(E* p, V v) { vst1_f16(p, v); }
  static X4 load4(const E* p) { return vld1_f16(p); }
  static V mac(V acc, V w, E x) { return vfma_f16(acc, w, vdup_n_f16(x)); }
  template <int kLane>
  static V macLane(V acc, V w, X4 x) {
    return vfma_lane_f16(acc, w, x, kLane);
  }
};

#endif  // __ARM_FEATURE_FP16_VECTOR_ARITHMETIC

}  // namespace
}  // namespace face_roi::simd
