// Building blocks of the ARM-level fp32 kernels (conv_arm.h): the layer's tensors opened after the
// layer checks, the fused ReLU, block loads and stores, and the zero-padded load of a pixel's last
// channel group. Internal linkage, like conv_row_scheme.h.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "layers/activation.h"
#include "layers/conv/conv.h"
#include "layers/conv/conv_row_scheme.h"
#include "runtime/core_layers.h"
#include "runtime/fused_activation.h"
#include "runtime/tensor.h"

#define CADENO_ARM_INLINE inline __attribute__((always_inline))
#define CADENO_ARM_LAMBDA_INLINE __attribute__((always_inline))

namespace face_roi::arm {
namespace {

// The fused ReLU of the ARM kernels: postOps[0] when it is a simd::Activation of kind 1, marked
// skipped at once. Any other activation is left to run by itself.
inline bool takeFusedRelu(core::Conv* layer) {
  simd::Activation* act = fusablePostOp<simd::Activation>(*layer, kArmFusableKinds);
  markFused(act, FusedMark::Skipped);
  return act != nullptr;
}

// IEEE maximum with +0: NaN stays NaN, -0 becomes +0.
CADENO_ARM_INLINE float32x4_t reluIf(float32x4_t v, bool relu) { return relu ? vmaxq_f32(v, vdupq_n_f32(0.0f)) : v; }

// Whether the layer is one the kernels are defined for (convLayerError), a missing bias tensor counting
// as zeros: it is checked with a stand-in of C_out values that holds no data.
inline bool armLayerFits(core::Conv* layer) {
  if (layer == nullptr) return false;
  if (layer->bias != nullptr) return convLayerError(*layer) == nullptr;
  Tensor zeros;
  zeros.setDims(1, 1, 1, layer->weight == nullptr ? 0 : layer->weight->dims[0]);
  layer->bias = &zeros;
  const bool fits = convLayerError(*layer) == nullptr;
  layer->bias = nullptr;
  return fits;
}

// The bias of a kernel whose blocks of B lanes all lie within C_out (C_out >= B, or no block at all):
// the bias tensor's values in place when it holds C_out of them, else a zeroed copy of roundup(C_out, B)
// values (no bias tensor, or a shorter one). data() is null only when neither could be had.
class ArmBias {
 public:
  ArmBias(Tensor* bias, int32_t cOut, int32_t blockWidth) {
    if (bias != nullptr && cOut >= blockWidth) {
      const float* p = bias->dataFp32(kFormatChannelsLast, false, false, false);
      const uint64_t held = bias->bufferCounts[kDataFp32];
      if (p != nullptr && bias->elementCount() >= cOut && (held == 0 || held >= static_cast<uint64_t>(cOut))) {
        data_ = p;
        return;
      }
    }
    copy_.emplace(bias, cOut, blockWidth);
    data_ = copy_->data();
  }
  const float* data() const { return data_; }

 private:
  const float* data_ = nullptr;
  std::optional<simd::BiasBuffer<float>> copy_;
};

// The layer's geometry and buffers: input and output in layout 0, the weight in the kernel's layout.
struct ArmLayer {
  simd::WindowGeometry g;
  const float* in = nullptr;
  float* out = nullptr;
  const float* weights = nullptr;
};

// For a layer the caller has found to fit (armLayerFits, and its own conditions, before anything is
// converted); false when a buffer cannot be obtained. The input is read through the accessor only when
// readInput.
inline bool openArmLayer(core::Conv* layer, TensorFormat weightFormat, bool roundChannelsTo4, ArmLayer* a,
                         bool readInput = true) {
  Tensor* in = layer->inputs[0];
  Tensor* out = layer->outputs[0];
  a->g = simd::windowGeometry(*layer, *in, *out);
  if (readInput) {
    a->in = in->dataFp32(kFormatChannelsLast, false, false, false);
    if (a->in == nullptr) return false;
  }
  a->out = out->dataFp32(kFormatChannelsLast, false, false, false);
  a->weights = layer->weight->dataFp32(weightFormat, false, false, roundChannelsTo4);
  return a->out != nullptr && a->weights != nullptr;
}

inline int32_t roundUp4(int32_t n) { return (n + 3) / 4 * 4; }

// NV vectors of a channel block.
template <int NV>
CADENO_ARM_INLINE void loadBlock(float32x4_t (&v)[NV], const float* p) {
  for (int i = 0; i < NV; ++i) v[i] = vld1q_f32(p + 4 * i);
}

// Stores a block after the optional ReLU: all 4 * NV lanes, or only the first `lanes` when the block is
// wider than the layer's channels, so that the next pixel's channels are never written.
template <int NV>
CADENO_ARM_INLINE void storeBlock(float* p, const float32x4_t (&v)[NV], bool relu, int32_t lanes) {
  if (lanes == 4 * NV) {
    for (int i = 0; i < NV; ++i) vst1q_f32(p + 4 * i, reluIf(v[i], relu));
    return;
  }
  float tmp[4 * NV];
  for (int i = 0; i < NV; ++i) vst1q_f32(tmp + 4 * i, reluIf(v[i], relu));
  std::memcpy(p, tmp, static_cast<size_t>(lanes) * sizeof(float));
}

// Four consecutive channels of a pixel from p, of which only the first n (1 to 4) belong to it: the
// others are zero, never loaded.
CADENO_ARM_INLINE float32x4_t loadChannels(const float* p, int32_t n) {
  if (n >= 4) return vld1q_f32(p);
  float tmp[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < n; ++i) tmp[i] = p[i];
  return vld1q_f32(tmp);
}

// f(std::integral_constant<int, 0>{}) ... f(std::integral_constant<int, N - 1>{}) in order, so that f may
// use its argument as a lane index of the by-element multiply-adds.
template <class F, int... I>
CADENO_ARM_INLINE void forEachIndexImpl(F&& f, std::integer_sequence<int, I...>) {
  (f(std::integral_constant<int, I>{}), ...);
}
template <int N, class F>
CADENO_ARM_INLINE void forEachIndex(F&& f) {
  forEachIndexImpl(f, std::make_integer_sequence<int, N>{});
}

// acc += w * x[lane], one fused multiply-add per lane.
template <int L>
CADENO_ARM_INLINE float32x4_t fmaLane(float32x4_t acc, float32x4_t w, float32x4_t x) {
  return vfmaq_laneq_f32(acc, w, x, L);
}

// Every pixel of a T x (4 NV) tile starts at the block's bias.
template <int NV, int T>
CADENO_ARM_INLINE void startTile(float32x4_t (&acc)[T][NV], const float* bias) {
  float32x4_t b[NV];
  loadBlock(b, bias);
#pragma GCC unroll 16
  for (int t = 0; t < T; ++t)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) acc[t][v] = b[v];
}

// One group of four input channels into a tile: xv[t] holds pixel t's four channels, w the weight
// vectors of the group's first channel (the next channel's B lanes later; B is 4 NV unless the block
// computes only its first NV vectors). Channel by channel,
// every pixel's sums receive a fused multiply-add of its lane and the channel's weight vectors.
template <int NV, int T, int B = 4 * NV>
CADENO_ARM_INLINE void multiplyGroup(float32x4_t (&acc)[T][NV], const float32x4_t (&xv)[T], const float* w) {
  forEachIndex<4>([&](auto lc) CADENO_ARM_LAMBDA_INLINE {
    constexpr int L = decltype(lc)::value;
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      const float32x4_t wv = vld1q_f32(w + L * B + 4 * v);
#pragma GCC unroll 16
      for (int t = 0; t < T; ++t) acc[t][v] = fmaLane<L>(acc[t][v], wv, xv[t]);
    }
  });
}

}  // namespace
}  // namespace face_roi::arm
