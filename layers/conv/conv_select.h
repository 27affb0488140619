// The vector level's kernel choice as a pure function: the shape, the window parameters and the run
// precision in, the kernel out. simd::Conv::forward and the three dispatchers call it and then run the
// kernel it names; the tests check it rule by rule.
#pragma once

#include <cstdint>

#include "runtime/core_layers.h"

namespace face_roi::simd {

// Which of the three vector-level trees: fp32; fp16 on a processor with half-precision arithmetic
// (8-lane half vectors); fp16 without it (only members built on 4-lane half vectors).
enum class ConvPrecision : int32_t { F32, F16, F16Lane4 };

// What the trees look at.
struct ConvShape {
  int32_t cIn = 0, cOut = 0;
  int32_t hIn = 0, wIn = 0, hOut = 0, wOut = 0;
  int32_t kernelW = 0, kernelH = 0;
  int32_t padLeft = 0, padRight = 0, padTop = 0, padBottom = 0;
  int32_t strideW = 1, strideH = 1;
  int32_t dilationW = 1, dilationH = 1;
};

// From a layer's fields and its input 0 and output 0 (dims 0 where a tensor is missing).
ConvShape convShapeOf(const core::Conv& layer);

enum class ConvKernelId : int32_t {
  // 5x5-and-friends direct convolution
  GeneralF32x8, GeneralF32x4, GeneralF16x16, GeneralF16x8, GeneralF16x8Lane4, GeneralF16x4,
  // dilated and scalar
  DilatedF32x8, DilatedF32x4, DilatedF16x16, DilatedF16x8, DilatedF16x8Lane4, DilatedF16x4,
  ScalarF32, ScalarF16,
  // one output channel
  C2to1F32, Out1F32, Out1DeepF16, Out1F16,
  Out1K1x3F32, Out1K3x1F32, Out1K1x3F16, Out1K3x1F16, Out1K1x3F16Lane4, Out1K3x1F16Lane4,
  // pointwise
  PointwiseF32x12, PointwiseF32x8, PointwiseF32x4,
  PointwiseF16x16, PointwiseF16x8, PointwiseF16x12, PointwiseF16x8Lane4, PointwiseF16x4,
  // 3x3, stride 1, pads 1
  K3S1P1F32x8, K3S1P1F32x4, K3S1P1F16x16, K3S1P1F16x8, K3S1P1F16x8Lane4, K3S1P1F16x4,
  // first layer (3x3, stride 2, one or three input channels)
  FirstLayerC3F32x8, FirstLayerC3F32x12, FirstLayerC3F32x4, FirstLayerC1F32x4,
  FirstLayerC3F16x8, FirstLayerC3F16x12, FirstLayerC3F16x8Lane4, FirstLayerC3F16x4,
  FirstLayerC1F16x8, FirstLayerC1F16x4,
  Count,
};

// The kernel's function name, e.g. "simd::convGeneralF32x8"; "?" for an id out of range.
const char* convKernelName(ConvKernelId id);

// The whole vector-level choice of simd::Conv::forward for one precision, the fp32 two-to-one-channel
// rule included. Never fails: the last alternative of every tree is the scalar kernel.
ConvKernelId selectConvKernel(const ConvShape& shape, ConvPrecision precision);

// Whether the first-layer kernels compute this shape: 3x3, strides 2, undilated, one or three input
// channels, pad_left and pad_top 1 (the left tap and the zero row stand for them), and the last window
// row and column inside the input (2 * H_out <= H_in, 2 * W_out <= W_in: nothing stands for rows or
// columns past it).
bool firstLayerFits(const ConvShape& shape);

}  // namespace face_roi::simd
