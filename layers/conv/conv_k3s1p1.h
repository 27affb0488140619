// 3x3 convolution, both strides 1, both dilations 1, all four pads 1: the output is as large as the
// input. Each output row is computed from the input rows oy - 1 .. oy + 1 that exist (the pad rows
// contribute nothing). Tiles of 4 pixels start at column 0 and cover the border columns too: the tap
// left of column 0 and the tap right of the last column are left out. Below 4 columns, the columns a
// tile would not fill, and every column of a row exactly 4 wide, are computed one pixel at a time with
// the window clipped on both sides. Weights are read in the kind-1 blocked layouts (the three taps of
// one kernel row and input channel next to each other).
//
// Order of one output value, on top of the bias: in a tile, kernel row, then input channel, then
// kernel column; in a single pixel, kernel row, then kernel column, then input channel. fp32 rounds
// every product before adding it, fp16 does one half-precision fused multiply-add per term; so in fp32
// a column can differ in its last bit between the two orders, and which order a column gets depends
// only on W_out (tiles cover columns [0, T), T = W_out rounded down to a multiple of 4, T = 0 for
// W_out = 4).
//
// Channel blocks: the last one shifted back to end at C_out; a block wider than C_out stores only C_out
// lanes. A fused ReLU, bounded ReLU or leaky ReLU (postOps[0]) is applied in the stores and marked
// skipped at the start of every call.
//
// Every member returns 1 after writing all of output 0. It returns 0, writing and marking nothing, for
// a layer it cannot compute: a missing tensor, input 0 with other pixel dims than output 0, or a weight
// that is not (C_out, 3, 3, C_in) with input 0's C_in; and 0 after marking when a buffer cannot be
// obtained.
#pragma once

#include "runtime/core_layers.h"

namespace face_roi::simd {

// fp32: blocks of 8 (weights in layout 24) and 4 (layout 25).
int convK3S1P1F32x8(core::Conv* layer);
int convK3S1P1F32x4(core::Conv* layer);
// fp16 on 8-lane half vectors: blocks of 16 (layout 22) and 8 (layout 24).
int convK3S1P1F16x16(core::Conv* layer);
int convK3S1P1F16x8(core::Conv* layer);
// fp16 on 4-lane half vectors: blocks of 8 (layout 24; convK3S1P1F16x8's values lane for lane) and 4
// (layout 25).
int convK3S1P1F16x8Lane4(core::Conv* layer);
int convK3S1P1F16x4(core::Conv* layer);

}  // namespace face_roi::simd
