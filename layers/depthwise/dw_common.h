// Shared pieces of the depthwise and grouped kernels: the layer geometry as the kernels read it, the
// clipped kernel ranges, channel blocks with the last block moved back, and the single-precision
// vector operations.
//
// Everything here has internal linkage: the half-precision sources include this header too, and an
// out-of-line copy they compiled must never serve a plain ARMv8 caller.
#pragma once

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>

#include "layers/activation.h"
#include "layers/depthwise/depthwise_conv.h"
#include "layers/neon_math.h"
#include "runtime/fused_activation.h"
#include "runtime/tensor.h"

namespace face_roi::dw {
namespace {

// The layer's window and the two tensors' dims (n is 1 and not read).
struct Geometry {
  int32_t hIn, wIn, cIn, hOut, wOut, cOut;
  int32_t kw, kh, pl, pr, pt, sw, sh, dw, dh;
  int32_t group;
};

inline Geometry geometryOf(const core::DepthwiseConv& l) {
  const Tensor* in = l.inputs[0];
  const Tensor* out = l.outputs[0];
  return Geometry{in->dims[1],  in->dims[2],  in->dims[3],  out->dims[1], out->dims[2], out->dims[3],
                  l.kernelW,    l.kernelH,    l.padLeft,    l.padRight,   l.padTop,     l.strideW,
                  l.strideH,    l.dilationW,  l.dilationH,  l.group};
}

inline const core::DepthwiseConv& layerOf(const Layer* layer) {
  return *static_cast<const core::DepthwiseConv*>(layer);
}

// Kernel taps [begin, end) of a window starting at input index start whose taps lie `dilation` apart,
// clipped to an input of `extent`: begin is the first tap at index >= 0, end - 1 the last below extent.
// The divisions truncate toward zero; an empty range has end <= begin.
struct Range {
  int32_t begin, end;
  bool empty() const { return end <= begin; }
};

inline Range clippedRange(int32_t start, int32_t taps, int32_t dilation, int32_t extent) {
  const int32_t begin = std::max(0, (dilation - 1 - start) / dilation);
  const int32_t end = std::min(taps, (extent + dilation - 1 - start) / dilation);
  return Range{begin, end};
}

// First channel of the block with nominal start co: a last block that would run past count is moved
// back to end at it (it overlaps its predecessor and recomputes the shared channels identically).
inline int32_t blockFirst(int32_t co, int32_t width, int32_t count) {
  return co > 0 && co + width > count ? count - width : co;
}

// Columns of one output row: left border [0, min(L, W_out)), interior tiles of `tile` columns
// [L, E), right border [E or the cursor, W_out). L and R count the columns whose windows can reach into
// the left and right pads.
struct RowSplit {
  int32_t left, interiorEnd;
};

inline RowSplit rowSplit(const Geometry& g, int32_t tile) {
  const int32_t left = (g.pl + g.sw - 1) / g.sw;
  const int32_t right = (g.pr + g.sw - 1) / g.sw;
  const int32_t span = g.wOut - left - right;
  const int32_t end = span >= tile ? left + span / tile * tile : left;
  return RowSplit{left, end};
}

// The fused activation of the vector-level kernels, or null; marked skipped before anything is
// computed.
inline simd::Activation* takeFusedActivation(Layer* layer, uint32_t kinds) {
  simd::Activation* act = fusablePostOp<simd::Activation>(*layer, kinds);
  markFused(act, FusedMark::Skipped);
  return act;
}

// Single-precision 4-lane operations. Products are rounded before they are added unless Fused.
template <bool Fused>
struct F32x4 {
  using T = float;
  using V = float32x4_t;
  static constexpr int kLanes = 4;
  static V load(const T* p) { return vld1q_f32(p); }
  static void store(T* p, V v) { vst1q_f32(p, v); }
  static V zero() { return vdupq_n_f32(0.0f); }
  static V madd(V acc, V a, V b) {
    if constexpr (Fused) {
      return vfmaq_f32(acc, a, b);
    } else {
      return vaddq_f32(acc, vmulq_f32(a, b));
    }
  }
  static V maddScalar(V acc, V a, T b) { return madd(acc, a, vdupq_n_f32(b)); }

  // Epilogue constants of the fused activation (kind 0: none).
  struct Act {
    int32_t kind;
    V upper, slope;
  };
  static Act actOf(const simd::Activation* a) {
    if (a == nullptr) return Act{0, zero(), zero()};
    return Act{a->kind, vdupq_n_f32(a->upper), vdupq_n_f32(a->slope)};
  }
  // max and min propagate NaN (FMAX, FMIN).
  static V apply(V v, const Act& a) {
    switch (a.kind) {
      case ActivationKind::ReLU:
        return vmaxq_f32(v, zero());
      case ActivationKind::BoundedReLU:
        return vminq_f32(vmaxq_f32(v, zero()), a.upper);
      case ActivationKind::LeakyReLU:
        return vaddq_f32(vmaxq_f32(v, zero()), vmulq_f32(vminq_f32(v, zero()), a.slope));
      default:
        return v;
    }
  }
  // One value through the same epilogue (lane 0 of a vector), for the one-channel-at-a-time kernels.
  static T applyScalar(T v, const Act& a) { return vgetq_lane_f32(apply(vdupq_n_f32(v), a), 0); }
  static T add(T a, T b) { return a + b; }
  template <int kLane>
  static T lane(V v) {
    return vgetq_lane_f32(v, kLane);
  }
};

// The plain channels-last data of a tensor in the precision of T, and the weights in a layout.
template <typename T>
inline T* plainData(Tensor* t) {
  if constexpr (sizeof(T) == 4) {
    return t->dataFp32(kFormatChannelsLast, false, false, false);
  } else {
    return t->dataFp16(kFormatChannelsLast, false, false, false);
  }
}

template <typename T>
inline T* dataIn(Tensor* t, TensorFormat format) {
  if constexpr (sizeof(T) == 4) {
    return t->dataFp32(format, false, false, false);
  } else {
    return t->dataFp16(format, false, false, false);
  }
}

// The bias tensor's plain data, or null for a layer without one (the kernels then start from zero).
// ok is cleared when the tensor exists but its data could not be had.
template <typename T>
inline const T* biasData(const core::DepthwiseConv& l, bool* ok) {
  if (l.bias == nullptr) return nullptr;
  const T* p = plainData<T>(l.bias);
  if (p == nullptr) *ok = false;
  return p;
}

// The blocked weight layout of a channel block of B: kind-0 blocks of 16, 12, 8 or 4.
constexpr TensorFormat blockedFormat(int b) { return b == 16 ? 9 : b == 12 ? 10 : b == 8 ? 11 : 12; }

// Exact widening of a stored value, and the one rounding of a single-precision result to the stored
// precision (to nearest even); conversions only, no half-precision arithmetic.
template <typename T>
float widen(T v) {
  if constexpr (sizeof(T) == 4) {
    return v;
  } else {
    return neon::halfToFloat(v);
  }
}

template <typename T>
T narrow(float v) {
  if constexpr (sizeof(T) == 4) {
    return v;
  } else {
    return neon::floatToHalf(v);
  }
}

// A zero-filled scratch block from alignedCalloc, released on scope exit.
template <typename T>
class Scratch {
 public:
  explicit Scratch(size_t count) : p_(static_cast<T*>(alignedCalloc(count * sizeof(T), 64, -1))) {}
  ~Scratch() { alignedFree(p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* get() const { return p_; }

 private:
  T* p_;
};

// The bias buffer of the row-scheme kernels: roundup(count, b) elements, the first count copied from
// the bias data (zeros without it). Null when the allocation fails.
template <typename T>
inline T* fillBiasBuffer(Scratch<T>& buffer, const T* bias, int32_t count) {
  T* p = buffer.get();
  if (p == nullptr) return nullptr;
  if (bias != nullptr) {
    for (int32_t i = 0; i < count; ++i) p[i] = bias[i];
  }
  return p;
}

inline size_t roundUp(int32_t n, int32_t b) {
  const int64_t v = n <= 0 ? 0 : (static_cast<int64_t>(n) + b - 1) / b * b;
  return static_cast<size_t>(v > 0 ? v : b);
}

}  // namespace
}  // namespace face_roi::dw
