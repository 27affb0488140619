// The ARM-level convolution kernels in single precision, tuned to the 32 NEON registers: pointwise
// (conv1x1), 3x3 stride-1 pad-1 (conv3x3S1P1), the first layer's 3x3 stride-2 stem (convStem), the
// general 3x3 (conv3x3), any kernel size (convKxK) and three input channels into one (conv3x3C3to1).
// arm::tryConvKernelF32 (conv_arm_select.h) chooses among them before the vector level.
//
// Arithmetic: the tiles that keep their sums in registers add every product with one fused
// multiply-add (vfmaq), in the order each family fixes; the clipped border columns of the general
// 3x3, K x K and 3-to-1 kernels multiply, round, then add. So these kernels do not give the vector
// level's values bit for bit, but each gives one value per output whatever tile computed it.
//
// Fusion: a ReLU (kind 1) in postOps[0] that is a simd::Activation is applied in the stores and marked
// skipped; every other activation runs by itself (conv3x3C3to1F32 fuses nothing).
//
// Every kernel takes the layer and returns 1 after writing all of output 0, exactly C_out channels of
// each pixel. It returns 0 and writes nothing for a layer outside its contract (missing tensors, dims
// that do not follow the shape rule, channel counts or window parameters its loops are not built
// for), so that no kernel can read or write past a buffer whoever calls it; and 0 when a buffer cannot
// be obtained. The stems return 0 for an input that holds neither float nor 8-bit data.
//
// Input channels beyond C_in: members whose weights are rounded up to a multiple of 4 input channels
// load a pixel's last channel group into a zeroed vector, so the zero weights only ever meet zeros
// (never the next pixel's or another tensor's data, where 0 x Inf would be NaN).
#pragma once

#include <cstdint>

#include "runtime/core_layers.h"

namespace face_roi::arm {

// 1x1, strides 1, pads 0. Pixels as one flat list; blocks of 16 (layout 9, tiles of 6 pixels, C_out a
// multiple of 16, C_in of 4), 8 (layout 11, tiles of 8, C_out >= 8, C_in a multiple of 4) and 4
// (layout 12 with channels rounded to 4, tiles of 8, C_out >= 4, any C_in); single pixels finish.
int conv1x1F32x16(core::Conv* layer);
int conv1x1F32x8(core::Conv* layer);
int conv1x1F32x4(core::Conv* layer);

// 3x3, strides 1, dilations 1, pad_left = pad_right = 1 (any top and bottom pads): the columns left of
// 0 and right of W_in - 1 come from a zero pixel. Blocks of 8 (layout 24, C_out >= 8, C_in a multiple
// of 4) and 4 (layout 25, C_out >= 2, C_in >= 3).
int conv3x3S1P1F32x8(core::Conv* layer);
int conv3x3S1P1F32x4(core::Conv* layer);

// 3x3, strides 2, dilations 1, one or three input channels, left and right pads 0 or 1; float input,
// or 8-bit input normalised with mean[0] and scale[0] as its rows enter a ring of three zero-bordered
// planar rows. C_out a multiple of 16 (layout 22), 12 (layout 23), 8 (layout 24).
int convStemF32x16(core::Conv* layer);
int convStemF32x12(core::Conv* layer);
int convStemF32x8(core::Conv* layer);

// 3x3, any stride, pads and dilation. Blocks of 16 (layout 9; C_out 12 or a multiple of 16, C_in a
// multiple of 4), 8 (layout 11; C_out a multiple of 8, C_in a multiple of 4) and 4 (layout 12 with
// channels rounded to 4; C_out >= 2, C_in >= 3, its border columns by conv3x3F32x4Border).
int conv3x3F32x16(core::Conv* layer);
int conv3x3F32x8(core::Conv* layer);
int conv3x3F32x4(core::Conv* layer);

// One output row of conv3x3F32x4 as its border function sees it. Filled once per row.
struct Conv3x3F32x4Row {
  int32_t* cursor;        // next column to compute
  int32_t strideW;
  core::Conv* layer;
  int32_t dilationW;
  int32_t inW;
  float* out;
  int32_t oy;
  int32_t outW;
  int32_t cOut;
  const float* bias;      // roundup(C_out, 4) values
  const float* weights;   // layout 12, channels rounded to 4
  int32_t cInRounded;
  int32_t kyBegin, kyEnd;
  int32_t inY0;
  int32_t dilationH;
  const float* in;
  int32_t cIn;
  bool relu;              // the fused ReLU, or none
  int32_t padLeft;
};
// Columns *row.cursor .. endColumn - 1 of the row with clipped windows (multiply, then add); leaves
// the cursor at endColumn; nothing when the cursor is already there or past it.
void conv3x3F32x4Border(Conv3x3F32x4Row& row, int32_t endColumn);

// Any kernel size, stride, pads and dilation; C_out 12 or a multiple of 16, C_in a multiple of 4;
// layout 9. Interior tiles of 5 and 2 columns, the rest by clipped border columns.
int convKxKF32x16(core::Conv* layer);

// Three input channels into one output channel, dilations 1, one value at a time; rows of 8 columns
// at once (de-interleaved loads) where the layer has a 3-wide kernel, stride_w 1 and pads 1 left and
// right, the only shape for which the zero pixels at the row's ends stand for the padding. Fuses
// nothing; weights and bias in layout 0.
int conv3x3C3to1F32(core::Conv* layer);

}  // namespace face_roi::arm
