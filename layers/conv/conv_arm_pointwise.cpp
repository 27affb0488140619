// ARM-level pointwise kernels: a 1x1 stride-1 convolution without pads is a matrix product over the
// flat list of H x W pixels. A tile of T consecutive pixels times one block of B output channels keeps
// its T x B sums in registers while the whole weight matrix of the block streams past: for every group
// of four input channels, T input vectors are loaded once and each of their lanes is multiplied into
// the block's weight vectors by one fused multiply-add, channel by channel in ascending order. The
// pixel tile is the outer loop and the block the inner one, so no partial sum leaves the registers.
// The last block of a C_out that is not a multiple of B is moved back to end at C_out (the weight
// layout moves it the same way); the channels it shares with its predecessor are written twice with
// equal values.
#include <algorithm>
#include <cstdint>

#include "layers/conv/conv_arm.h"
#include "layers/conv/conv_arm_impl.h"

namespace face_roi::arm {

namespace {

// T pixels from x (C_in apart) into one block: sums from the bias, one fused multiply-add per input
// channel 0 .. I' - 1; a last group of fewer than four channels is loaded with zeros in the lanes
// beyond C_in, which meet the zero weights of the rounded layout.
// B is the weight layout's block; NV vectors of it are computed (all of it, or one half of a block of
// 16, see below).
template <int NV, int T, int B = 4 * NV>
CADENO_ARM_INLINE void pointwiseTile(const float* x, int32_t cIn, int32_t groups, int32_t tail, const float* w,
                                     const float* bias, float* y, int32_t cOut, bool relu, int32_t lanes) {
  float32x4_t acc[T][NV];
  startTile(acc, bias);
  for (int32_t g = 0; g < groups; ++g) {
    float32x4_t xv[T];
#pragma GCC unroll 16
    for (int t = 0; t < T; ++t) xv[t] = vld1q_f32(x + static_cast<ptrdiff_t>(t) * cIn + 4 * g);
    multiplyGroup<NV, T, B>(acc, xv, w + static_cast<ptrdiff_t>(g) * 4 * B);
  }
  if (tail > 0) {
    float32x4_t xv[T];
    for (int t = 0; t < T; ++t) xv[t] = loadChannels(x + static_cast<ptrdiff_t>(t) * cIn + 4 * groups, tail);
    multiplyGroup<NV, T, B>(acc, xv, w + static_cast<ptrdiff_t>(groups) * 4 * B);
  }
#pragma GCC unroll 16
  for (int t = 0; t < T; ++t) storeBlock<NV>(y + static_cast<ptrdiff_t>(t) * cOut, acc[t], relu, lanes);
}

// Whether the member's loops fit the layer: 1x1, strides 1, no pads (so output pixel p is input pixel
// p), and the member's channel conditions.
bool pointwiseLayer(const core::Conv* layer) {
  return layer != nullptr && layer->kernelW == 1 && layer->kernelH == 1 && layer->strideW == 1 &&
         layer->strideH == 1 && layer->padLeft == 0 && layer->padRight == 0 && layer->padTop == 0 &&
         layer->padBottom == 0;
}

template <int NV, int T>
int pointwise(core::Conv* layer, TensorFormat weightFormat, bool roundChannels, bool (*channelsFit)(int32_t, int32_t)) {
  constexpr int B = 4 * NV;
  if (!pointwiseLayer(layer) || !armLayerFits(layer)) return 0;
  const int32_t cIn = layer->inputs[0]->dims[3];
  const int32_t cOut = layer->outputs[0]->dims[3];
  if (!channelsFit(cIn, cOut)) return 0;
  ArmLayer a;
  if (!openArmLayer(layer, weightFormat, roundChannels, &a)) return 0;
  // In place for the 16- and 8-channel members, whose blocks never pass C_out; copied for the
  // 4-channel member, whose weights are rounded and whose C_out may be below a block elsewhere.
  const ArmBias bias(layer->bias, cOut, roundChannels ? cOut + 1 : B);
  if (bias.data() == nullptr) return 0;
  const bool relu = takeFusedRelu(layer);

  const int32_t groups = cIn / 4;
  const int32_t tail = cIn % 4;  // 0 for the members whose C_in is a multiple of 4
  const int32_t cInRounded = roundChannels ? roundUp4(cIn) : cIn;
  const int32_t last = std::max(cOut, B) - B;
  const int32_t lanes = std::min(cOut, B);
  const int64_t pixels = static_cast<int64_t>(a.g.outH) * a.g.outW;

  auto blocks = [&](auto tile, int64_t p) CADENO_ARM_LAMBDA_INLINE {
    constexpr int TT = decltype(tile)::value;
    const float* x = a.in + p * cIn;
    float* y = a.out + p * cOut;
    for (int32_t c = 0, k = 0; c < cOut; c += B, ++k) {
      const int32_t s = std::min(c, last);
      const float* w = a.weights + static_cast<ptrdiff_t>(k) * cInRounded * B;
      if constexpr (NV == 4) {
        // A block of 16 in two passes of 8 channels: 6 x 4 sums beside 6 input vectors and the weights
        // overflow the 32 registers, 6 x 2 do not. Each sum is formed as before (bias, then the input
        // channels in ascending order); only the input is loaded twice.
        pointwiseTile<2, TT, B>(x, cIn, groups, tail, w, bias.data() + s, y + s, cOut, relu, 8);
        pointwiseTile<2, TT, B>(x, cIn, groups, tail, w + 8, bias.data() + s + 8, y + s + 8, cOut, relu, 8);
      } else {
        pointwiseTile<NV, TT>(x, cIn, groups, tail, w, bias.data() + s, y + s, cOut, relu, lanes);
      }
    }
  };
  int64_t p = 0;
  for (; p + T <= pixels; p += T) blocks(std::integral_constant<int, T>{}, p);
  for (; p < pixels; ++p) blocks(std::integral_constant<int, 1>{}, p);
  return 1;
}

bool fitsX16(int32_t cIn, int32_t cOut) { return cOut % 16 == 0 && cIn % 4 == 0; }
bool fitsX8(int32_t cIn, int32_t cOut) { return cOut >= 8 && cIn % 4 == 0; }
bool fitsX4(int32_t cIn, int32_t cOut) { return cOut >= 4; }

}  // namespace

// 24 accumulators (6 pixels x 4 vectors).
int conv1x1F32x16(core::Conv* layer) { return pointwise<4, 6>(layer, 9, false, fitsX16); }
// 16 accumulators (8 pixels x 2 vectors).
int conv1x1F32x8(core::Conv* layer) { return pointwise<2, 8>(layer, 11, false, fitsX8); }
// 8 accumulators (8 pixels x 1 vector), any C_in over weights rounded to 4 input channels. The tree
// gives it only pixel counts that are a multiple of 8; other counts finish with single pixels.
int conv1x1F32x4(core::Conv* layer) { return pointwise<1, 8>(layer, 12, true, fitsX4); }

}  // namespace face_roi::arm
