// The ARM-level convolution kernels in half precision (built for processors with half-precision
// arithmetic; arm::tryConvKernelF16 runs them only there): pointwise (conv1x1F16) and the first
// layer's 3x3 stride-2 stem (convStemF16), the 3x3 kernels (conv3x3F16, conv3x3S1P1F16) and the
// small-channel kernels (conv3x3C3to1F16, conv3x3C4to3F16).
//
// Arithmetic: inputs, weights, bias and sums are halves; every product is added by one half-precision
// fused multiply-add (vfmaq_laneq_f16), so a sum is rounded to half after every term, in the order
// each family fixes. Fusion: a ReLU (kind 1) in postOps[0] that is a simd::Activation is applied in the
// stores (IEEE maximum with +0) and marked skipped; every other activation runs by itself.
//
// Every kernel takes the layer and returns 1 after writing all of output 0, exactly C_out channels of
// each pixel. It returns 0 and writes nothing for a layer outside its contract (missing tensors, dims
// that do not follow the shape rule, channel counts or window parameters its loops are not built for)
// and when a buffer cannot be obtained; the stems also for an input holding neither half nor 8-bit data.
#pragma once

#include "layers/conv/conv_arm_select.h"
#include "layers/conv/conv_select.h"
#include "runtime/core_layers.h"

namespace face_roi::arm {

// 1x1, strides 1, pads 0, pixels as one flat list (pixel p of the output is pixel p of the input).
// x16: blocks of 16 (layout 9), tiles of 8 pixels, input channels 8 at a time (a last step of 4),
//      C_out >= 16 and C_in a multiple of 4.
// x8:  blocks of 8 (layout 11), tiles of 8, then 4, then single pixels, C_out >= 8, C_in a multiple
//      of 4.
// x4:  blocks of 4 on 4-lane vectors (layout 12, channels rounded to 4), tiles of 8 then 4, C_out >= 4,
//      any C_in (a pixel's last channel group is loaded with zeros beyond C_in, never the next pixel's
//      data); a pixel count that is not a multiple of 4 finishes pixel by pixel.
// A C_out that is not a multiple of the block moves the last block back to end at C_out.
int conv1x1F16x16(core::Conv* layer);
int conv1x1F16x8(core::Conv* layer);
int conv1x1F16x4(core::Conv* layer);

// 3x3, strides 2, dilations 1, one or three input channels, left and right pads 0 or 1 (top and bottom
// pads read as zero rows); half input, or 8-bit input normalised with mean[0] and scale[0] as its rows
// enter a ring of three zero-bordered planar rows. Tiles of 8, 12, 24 pixels for blocks of 24 (layout
// 21, C_out a multiple of 24), 16 (layout 22, a multiple of 16), 8 (layout 24, C_out >= 8, the last
// block moved back); rows narrower than one tile are computed pixel by pixel.
int convStemF16x24(core::Conv* layer);
int convStemF16x16(core::Conv* layer);
int convStemF16x8(core::Conv* layer);

// 3x3, any stride, pads and dilation (kind-0 weights). Border and leftover columns pixel by pixel over
// clipped windows (terms ky, kx, ci), the columns between in tiles of 8 (terms ky, channel group of 4,
// kx, channel in the group). x16: layout 9, C_out 12 (one block of 12 lanes) or a multiple of 16, C_in
// a multiple of 4. x8: layout 11, C_out a multiple of 8, C_in a multiple of 4. x4: 4-lane blocks,
// layout 12 with channels rounded to 4 (lanes beyond C_in loaded as zeros), any C_out >= 1 (the last
// block moved back; fewer than 4 channels stored as such) and C_in >= 1.
int conv3x3F16x16(core::Conv* layer);
int conv3x3F16x8(core::Conv* layer);
int conv3x3F16x4(core::Conv* layer);

// 3x3, stride_w 1, dilations 1, pad_left = pad_right = 1 (any stride_h, pad_top, pad_bottom; kind-1
// weights): runs of 8, 4 and 1 adjacent columns sharing their input loads, a zero pixel beyond each
// end of the row; terms ky, ci, kx. x16: layout 22, C_out a multiple of 16, C_in of 4, channels four at
// a time. x8: layout 24, C_out >= 1 (last block moved back; below 8 stored as such), C_in even, in
// pairs. x4: 4-lane blocks, layout 25, any C_out >= 1 and C_in >= 1, one channel at a time, runs of 8
// and 1.
int conv3x3S1P1F16x16(core::Conv* layer);
int conv3x3S1P1F16x8(core::Conv* layer);
int conv3x3S1P1F16x4(core::Conv* layer);

// Three input channels into one output channel, and four into three; dilations 1, any kernel size,
// stride, pads; plain weights (layout 0) and bias. 16 columns per step (8 in a vector, de-interleaved
// loads) where the layer has a 3-wide window, stride_w 1 and pads 1 left and right; every other column
// alone over its clipped window, in fp32 rounded to half after every addition. Fuse nothing.
int conv3x3C3to1F16(core::Conv* layer);
int conv3x3C4to3F16(core::Conv* layer);

// The half-precision ARM kernel of a selection id, or null: for the fp32 ids and for the fp16 ids
// whose kernel this build does not have.
simd::ConvKernel armConvKernelF16(ArmConvKernelId id);

}  // namespace face_roi::arm
