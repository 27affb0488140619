// Shared pieces of the depthwise and grouped kernels on top of the row scheme of the window kernels
// (layers/conv/conv_row_scheme.h: tap ranges, row split, channel blocks, bias buffer, fusion test and
// epilogue): the layer geometry with its group count, the data accessors, and the single-precision
// vector operations.
//
// Everything here has internal linkage: the half-precision sources include this header too, and an
// out-of-line copy they compiled must never serve a plain ARMv8 caller.
#pragma once

#include <arm_neon.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "layers/activation.h"
#include "layers/conv/conv_row_scheme.h"
#include "layers/depthwise/depthwise_conv.h"
#include "layers/neon_math.h"
#include "runtime/fused_activation.h"
#include "runtime/tensor.h"

namespace face_roi::dw {
namespace {

// The layer's window and the two tensors' dims (n is 1 and not read), with the group count.
struct Geometry : simd::WindowGeometry {
  int32_t group = 1;
};

inline Geometry geometryOf(const core::DepthwiseConv& l) {
  Geometry g;
  static_cast<simd::WindowGeometry&>(g) = simd::windowGeometry(l, *l.inputs[0], *l.outputs[0]);
  g.group = l.group;
  return g;
}

// Channel c of input pixel (iy, ix) and of output pixel (oy, ox), channels last.
template <typename T>
inline const T* inputAt(const T* in, const Geometry& g, int32_t iy, int32_t ix, int32_t c) {
  return in + (static_cast<ptrdiff_t>(iy) * g.inW + ix) * g.inC + c;
}
template <typename T>
inline T* outputAt(T* out, const Geometry& g, int32_t oy, int32_t ox, int32_t c) {
  return out + (static_cast<ptrdiff_t>(oy) * g.outW + ox) * g.outC + c;
}

inline const core::DepthwiseConv& layerOf(const Layer* layer) {
  return *static_cast<const core::DepthwiseConv*>(layer);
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

  using Act = simd::EpilogueF32;
  static Act actOf(const simd::Activation* a) { return Act(a); }
  static V apply(V v, const Act& a) { return a.apply(v); }
  static T applyScalar(T v, const Act& a) { return a.apply(v); }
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

// Whether the plain buffers of the run precision hold what the shapes say: input and output their
// dims, the bias C_out values. A tensor that records no length for a buffer is taken at its dims (the
// accessors allocate that much). A kernel given shorter buffers writes nothing and reports 0.
template <typename T>
inline bool buffersHoldShapes(const core::DepthwiseConv& l) {
  constexpr int slot = sizeof(T) == 4 ? kDataFp32 : kDataFp16;
  const auto holds = [](const Tensor* t, int64_t n) {
    return t == nullptr || t->bufferCounts[slot] == 0 || t->bufferCounts[slot] >= static_cast<uint64_t>(n);
  };
  const Tensor* in = l.inputs[0];
  const Tensor* out = l.outputs[0];
  const int64_t inCount = static_cast<int64_t>(in->dims[1]) * in->dims[2] * in->dims[3];
  const int64_t outCount = static_cast<int64_t>(out->dims[1]) * out->dims[2] * out->dims[3];
  return holds(in, inCount) && holds(out, outCount) && holds(l.bias, out->dims[3]);
}

// What a member takes for granted of its layer, checked on entry because every member is also callable
// on its own: a layer the layer's checks accept and, for the depthwise members, one input channel per
// output channel (group = C_in = C_out), at least one whole channel block (the last block is moved
// back, which needs C_out >= B) and, unless the member walks dilated windows, dilation 1. A member
// handed anything else writes nothing and reports 0 instead of reading or writing past a pixel.
inline bool depthwiseFits(const core::DepthwiseConv& l, int32_t block, bool anyDilation) {
  if (depthwiseLayerError(l) != nullptr) return false;
  const int32_t cIn = l.inputs[0]->dims[3];
  const int32_t cOut = l.outputs[0]->dims[3];
  if (l.group != cOut || cIn != cOut) return false;
  if (!anyDilation && (l.dilationW != 1 || l.dilationH != 1)) return false;
  return cOut == 0 || cOut >= block;
}

// The grouped members: blocks of outBlock output channels never span two groups, vectors of inLanes
// input channels never reach into the next group (1 for a member without either).
inline bool groupFits(const core::DepthwiseConv& l, int32_t outBlock, int32_t inLanes) {
  if (depthwiseLayerError(l) != nullptr) return false;
  const int32_t ocg = l.outputs[0]->dims[3] / l.group;
  const int32_t icg = l.inputs[0]->dims[3] / l.group;
  return ocg % outBlock == 0 && icg % inLanes == 0;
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

// Zeros for the ARM kernels (the single-precision zero column, the bias of a layer without one):
// count zeros from alignedCalloc, released on scope exit; null for a count of 0 or a failed allocation.
template <typename T>
class ZeroColumn {
 public:
  explicit ZeroColumn(int32_t count)
      : p_(count > 0 ? static_cast<T*>(alignedCalloc(static_cast<size_t>(count) * sizeof(T), 64, -1)) : nullptr) {}
  ~ZeroColumn() { alignedFree(p_); }
  ZeroColumn(const ZeroColumn&) = delete;
  ZeroColumn& operator=(const ZeroColumn&) = delete;
  const T* get() const { return p_; }

 private:
  T* p_;
};

}  // namespace
}  // namespace face_roi::dw
