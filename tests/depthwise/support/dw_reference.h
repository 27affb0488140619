// Scalar references of the depthwise and grouped kernels, and a fixture that builds one
// "DepthwiseConv" layer with its tensors.
//
// The reference computes any grouped convolution (depthwise is group = channels) with both dilations,
// every window clipped to the input, the terms of one output added kernel row by kernel row, left to
// right, input channel by input channel, onto the bias. What differs between the kernel families is the
// arithmetic of one term, chosen by Order:
//   FusedF32      one fused multiply-add in single precision (ARM single-precision kernels)
//   SeparateF32   product rounded, then added (vector single-precision kernels, scalar fallbacks)
//   FusedF16      one fused multiply-add in half precision (ARM and vector half-precision kernels)
//   WidenedF16    single precision as SeparateF32 on the widened halves, rounded once at the end
//   LanesF32/F16  the input-channel kernels: lane ci % L collects its terms, then the lanes are added
//                 onto the bias in lane order (half: each addition rounded to half)
// Values are doubles holding floats or halves exactly; the fused half step is exact in double for the
// magnitudes the tests use, then rounded once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layers/activation.h"
#include "layers/depthwise/depthwise_conv.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi::testing {

enum class Order { FusedF32, SeparateF32, FusedF16, WidenedF16, LanesF32, LanesF16 };

struct DwShape {
  int32_t hIn = 6, wIn = 6, cIn = 8, cOut = 8, group = 8;
  int32_t kh = 3, kw = 3, sh = 1, sw = 1;
  int32_t pl = 1, pr = 1, pt = 1, pb = 1;
  int32_t dh = 1, dw = 1;
  int32_t hOut() const;
  int32_t wOut() const;
};

struct DwData {
  std::vector<float> input;   // h, w, c
  std::vector<float> weight;  // o, ky, kx, ci (ci per group)
  std::vector<float> bias;    // empty: none
};

// Activation of the stores: kind 0 none, else 1, 2 (upper), 6 (slope).
struct DwAct {
  int32_t kind = 0;
  float upper = 0.0f;
  float slope = 0.0f;
};

// How a kernel computes, for the reference: its precision, its order of arithmetic, the lane count of
// the input-channel members, and whether it applies an activation of this kind in its stores.
bool kernelIsHalf(DepthwiseKernel k);
Order kernelOrder(DepthwiseKernel k);
int kernelLanes(DepthwiseKernel k);
bool kernelFuses(DepthwiseKernel k, int32_t kind);

// The reference output (h, w, c). For half orders the data must already be half values.
std::vector<float> dwReference(const DwShape& s, const DwData& d, Order order, int lanes, const DwAct& act);

// Deterministic data of a shape; rounded to halves when fp16.
DwData dwData(const DwShape& s, bool fp16, bool withBias, uint32_t seed);

// One layer with its tensors. The weights are stored in the embedded tables' channel-major order
// (layout 1), the bias as 1 x 1 x 1 x C_out; the output is preset to sentinels with `extra` more
// elements past its end.
struct DwFixture {
  Maps m;
  Layer* layer = nullptr;
  simd::Activation* act = nullptr;
  bool fp16 = false;
  size_t outCount = 0;
  static constexpr size_t kExtra = 37;

  // Builds the node (group as stored, so 0 stays 0 for the factory to read) and the tensors; with
  // act.kind != 0 an activation layer is attached as the first post-op. reshape is run; false when it
  // refused.
  bool build(const DwShape& s, const DwData& d, bool fp16Mode, const DwAct& a = {}, int32_t nodeGroup = -1);
  std::vector<float> output() const;
  bool canariesIntact() const;
};

// Whether got equals want element by element, zeros compared without their sign and NaN equal to NaN;
// the first mismatch is described in *why.
bool sameValues(const std::vector<float>& got, const std::vector<float>& want, std::string* why);

}  // namespace face_roi::testing
