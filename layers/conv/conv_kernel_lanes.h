// Building blocks of the pointwise, 3x3 stride-1 and first-layer kernel families on top of the lane
// kinds of conv_lanes.h (LanesF32x4, LanesF16x8, LanesF16x4): a channel block of several vectors with
// its partial loads and stores, a compile-time lane walk for the by-element steps, and the shape checks
// those kernels share.
//
// Runs of input values: a kernel loads four consecutive input channels of one pixel as one vector
// (load4) and multiplies whole weight vectors by one lane of it at a time (macLane), which is exactly a
// broadcast of that value, minus the broadcast. A run is only loaded where all four values lie inside
// the pixel's channels; the last C_in mod 4 channels go one value at a time, so a pixel's missing
// channels (or another tensor's data past the last pixel) never reach a sum.
//
// The loops over a tile's pixels, a block's vectors and a window's taps carry `#pragma GCC unroll`:
// the build optimises at -O2, which leaves such loops rolled and the accumulator arrays in memory;
// unrolled, every accumulator is a register for the whole input-channel loop.
//
// Namespace kl (kernel lanes), internal linkage throughout, as in conv_row_scheme.h: plain and
// half-precision sources include it.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "layers/conv/conv_lanes.h"
#include "layers/conv/conv_row_scheme.h"
#include "runtime/tensor.h"

#define CADENO_KL_INLINE inline __attribute__((always_inline))
// The same for the lambdas of forEachLane, whose bodies are the kernels' inner loops.
#define CADENO_KL_LAMBDA_INLINE __attribute__((always_inline))

namespace face_roi::simd::kl {
namespace {

// Calls f(std::integral_constant<int, 0>{}) ... f(std::integral_constant<int, N - 1>{}) in order, so
// that f can use its argument as a lane index of the by-element intrinsics.
template <class F, int... I>
CADENO_KL_INLINE void forEachLaneImpl(F&& f, std::integer_sequence<int, I...>) {
  (f(std::integral_constant<int, I>{}), ...);
}
template <int N, class F>
CADENO_KL_INLINE void forEachLane(F&& f) {
  forEachLaneImpl(f, std::make_integer_sequence<int, N>{});
}

// Whether a lane kind takes its input values in runs (by-element steps) or one broadcast value at a
// time. fp32 gains from runs. The half-precision by-element multiply-add only takes its element from
// registers v0-v15, which a tile's accumulators, weights and runs overflow: the compiler then splits the
// runs into single loads and register moves, so fp16 broadcasts each value instead.
template <class Ln>
constexpr bool kUseRuns = sizeof(typename Ln::E) == 4;

// Whether a 4-pixel tile of NV-vector blocks takes four input channels at a time through the lane
// kind's hand-scheduled step (conv_lanes.h: the half kinds, blocks of one or two vectors), which puts
// the runs where the by-element form needs them.
template <class Ln, int NV>
constexpr bool kStep4 = Ln::kAsmStep && (NV == 1 || NV == 2);

// One channel block of NV vectors (B = NV * lanes channels).
template <class Ln, int NV>
struct ChannelBlock {
  using T = typename Ln::E;
  using V = typename Ln::V;
  static constexpr int kWidth = NV * Ln::kLanes;

  static CADENO_KL_INLINE void load(V (&v)[NV], const T* p) {
    #pragma GCC unroll 16
    for (int i = 0; i < NV; ++i) v[i] = Ln::load(p + i * Ln::kLanes);
  }
  // The first `lanes` values from p, the rest zero (never reads past p + lanes).
  static void loadPartial(V (&v)[NV], const T* p, int32_t lanes) {
    T tmp[kWidth] = {};
    if (p != nullptr && lanes > 0) std::memcpy(tmp, p, static_cast<size_t>(lanes) * sizeof(T));
    load(v, tmp);
  }
  // Whole block, or only the first `lanes` channels (a block wider than the layer's channels): the
  // lanes beyond are dropped so that the next pixel's channels are never written.
  static CADENO_KL_INLINE void store(T* p, const V (&v)[NV], int32_t lanes) {
    if (lanes == kWidth) {
      #pragma GCC unroll 16
      for (int i = 0; i < NV; ++i) Ln::store(p + i * Ln::kLanes, v[i]);
      return;
    }
    T tmp[kWidth];
    #pragma GCC unroll 16
    for (int i = 0; i < NV; ++i) Ln::store(tmp + i * Ln::kLanes, v[i]);
    std::memcpy(p, tmp, static_cast<size_t>(lanes) * sizeof(T));
  }
  static CADENO_KL_INLINE void storeWhole(T* p, const V (&v)[NV]) {
#pragma GCC unroll 16
    for (int i = 0; i < NV; ++i) Ln::store(p + i * Ln::kLanes, v[i]);
  }
  static CADENO_KL_INLINE void epilogue(V (&v)[NV], const typename Ln::Epilogue& epi) {
    #pragma GCC unroll 16
    for (int i = 0; i < NV; ++i) v[i] = epi.apply(v[i]);
  }
};

// Values a tensor's buffer of one slot holds: its element count, or fewer when the tensor knows its
// buffer to be shorter. 0 for a tensor without that buffer.
inline int64_t heldValues(const Tensor& t, int slot) {
  if (t.buffers[slot] == nullptr) return 0;
  int64_t have = t.elementCount();
  if (t.bufferCounts[slot] != 0 && static_cast<int64_t>(t.bufferCounts[slot]) < have) {
    have = static_cast<int64_t>(t.bufferCounts[slot]);
  }
  return have < 0 ? 0 : have;
}

// Whether a weight tensor has dims (cOut, kh, kw, cIn).
inline bool weightDimsAre(const Tensor* w, int32_t cOut, int32_t kh, int32_t kw, int32_t cIn) {
  return w != nullptr && w->dims[0] == cOut && w->dims[1] == kh && w->dims[2] == kw && w->dims[3] == cIn;
}

// Input 0, output 0 and the weight of a layer, null when one is missing.
struct ConvTensors {
  Tensor* in = nullptr;
  Tensor* out = nullptr;
  Tensor* weight = nullptr;
  bool complete() const { return in != nullptr && out != nullptr && weight != nullptr; }
};
inline ConvTensors convTensors(core::Conv* layer) {
  ConvTensors t;
  if (layer == nullptr) return t;
  if (!layer->inputs.empty()) t.in = layer->inputs[0];
  if (!layer->outputs.empty()) t.out = layer->outputs[0];
  t.weight = layer->weight;
  return t;
}

// A layer whose output has its input's pixels (pointwise; 3x3 with stride 1 and pads 1), opened for
// a kernel: its extents, buffers and fused activation.
template <class Ln>
struct SamePixelLayer {
  using E = typename Ln::E;
  const E* in = nullptr;
  E* out = nullptr;
  const E* weights = nullptr;
  int32_t h = 0, w = 0, cIn = 0, cOut = 0;
  Activation* act = nullptr;
};

// Checks that input 0 has output 0's pixels and the weight is (C_out, k, k, C_in), runs the fusion
// test (marking as asked), then fetches input and output in layout 0 and the weight in its blocked
// layout. True when everything is there; false without marking anything when the layer is not one of
// this shape, and false after marking when a buffer cannot be obtained.
template <class Ln>
bool openSamePixelLayer(core::Conv* layer, int32_t k, TensorFormat weightFormat, FusedMark mark,
                        SamePixelLayer<Ln>* s) {
  const ConvTensors t = convTensors(layer);
  if (!t.complete()) return false;
  s->h = t.out->dims[1];
  s->w = t.out->dims[2];
  s->cOut = t.out->dims[3];
  s->cIn = t.in->dims[3];
  if (s->h < 0 || s->w < 0 || s->cOut < 0 || s->cIn < 0 || t.in->dims[1] != s->h || t.in->dims[2] != s->w ||
      !weightDimsAre(t.weight, s->cOut, k, k, s->cIn)) {
    return false;
  }
  s->act = takeFusedActivation(layer, mark);
  s->in = Ln::data(t.in, kFormatChannelsLast);
  s->out = Ln::data(t.out, kFormatChannelsLast);
  s->weights = Ln::data(t.weight, weightFormat);
  return s->in != nullptr && s->out != nullptr && s->weights != nullptr;
}

}  // namespace
}  // namespace face_roi::simd::kl
