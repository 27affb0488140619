// First-layer convolution: 3x3, both strides 2, over an image of 1 or 3 channels, read as floats of the
// run precision, or as bytes normalised row by row ((byte - mean[0]) * scale[0], rounded to the run
// precision) into a ring of three rows, each input row once. A zero row stands for the pad row above
// the image; the pad column left of it is the left-out tap of column 0. Tiles of 4 output pixels cover
// each row, the last one shifted back to end at the last column (its shared pixels are computed again
// with the same values); a row narrower than 4 is one partial tile.
//
// Order of one output value, on top of the bias: window rows 0, 1, 2, each with its taps in the order
// (kx 0, ci 0), (kx 2, ci 0), (kx 0, ci 1), (kx 2, ci 1), (kx 0, ci 2), (kx 2, ci 2), (kx 1, ci 0),
// (kx 1, ci 1), (kx 1, ci 2) (one channel: kx 0, kx 2, kx 1), so that the even input columns a tile
// loads serve two pixels. fp32 rounds every product before adding it, fp16 does one half-precision
// fused multiply-add per tap.
//
// What the members assume, and check (else they return 0, writing and marking nothing): input 0,
// output 0 and the weight present; kernel 3x3, strides 2, dilations 1, pad_left 1 and pad_top 1 (the
// zero row and the left-out tap are the only padding there is); input 0 with 1 (C1 members) or 3 (C3
// members) channels and a weight of (C_out, 3, 3, C_in); 2 * H_out <= H_in and 2 * W_out <= W_in, so
// that the last window row and column lie inside the image: nothing stands for rows or columns past it,
// which is what an even image with all pads 1, or any image with pad_right and pad_bottom 0, gives.
// pad_right and pad_bottom are otherwise not read.
//
// A fused ReLU, bounded ReLU or leaky ReLU (postOps[0]) is applied in the stores and marked skipped at
// the start of every call that passed the checks above. Returns 1 after writing all of output 0; 0,
// without writing or allocating, when input 0 has neither a float buffer of the run precision nor an
// 8-bit buffer (or that buffer is known to be shorter than the image); 0 when a buffer cannot be
// obtained.
#pragma once

#include "runtime/core_layers.h"

namespace face_roi::simd {

// fp32, three channels: blocks of 8 (weights in layout 11), 12 (layout 10) and 4 (layout 12).
int convFirstLayerC3F32x8(core::Conv* layer);
int convFirstLayerC3F32x12(core::Conv* layer);
int convFirstLayerC3F32x4(core::Conv* layer);
// fp32, one channel: blocks of 4 (layout 12).
int convFirstLayerC1F32x4(core::Conv* layer);
// fp16 on 8-lane half vectors: blocks of 8 (layout 11), three channels and one.
int convFirstLayerC3F16x8(core::Conv* layer);
int convFirstLayerC1F16x8(core::Conv* layer);
// fp16 on 4-lane half vectors: blocks of 12 (layout 10), 8 (layout 11; convFirstLayerC3F16x8's values
// lane for lane) and 4 (layout 12).
int convFirstLayerC3F16x12(core::Conv* layer);
int convFirstLayerC3F16x8Lane4(core::Conv* layer);
int convFirstLayerC3F16x4(core::Conv* layer);
int convFirstLayerC1F16x4(core::Conv* layer);

}  // namespace face_roi::simd
