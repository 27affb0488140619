// Pointwise convolution: 1x1 kernel, both strides 1, no pads. Output pixel p (p = y * W_out + x) is
// computed from input pixel p alone, so the pixels form one flat list: tiles of 4 pixels (which may run
// across the end of an output row), then the leftover pixels one at a time, each through the channel
// blocks of the member (the last block shifted back to end at C_out). Each output value is the bias
// plus one product per input channel in ascending order: fp32 rounds every product before adding it,
// fp16 does one half-precision fused multiply-add per channel. The bias is read in place from the bias
// tensor (a null bias pointer counts as zero; a bias tensor shorter than C_out as zero beyond its end);
// nothing is allocated.
//
// A fused ReLU, bounded ReLU or leaky ReLU (postOps[0]) is applied in the stores and marked
// computedByProducer, at the start of every call.
//
// Every member returns 1 after writing all of output 0. It returns 0, writing and marking nothing, for
// a layer it cannot compute: a missing tensor, input 0 with other pixel dims than output 0 (a padded
// 1x1 layer, whose output is larger than its input), a weight that is not (C_out, 1, 1, C_in) with
// input 0's C_in; and 0 after marking when a buffer cannot be obtained.
#pragma once

#include "runtime/core_layers.h"

namespace face_roi::simd {

// fp32: blocks of 12 (weights in layout 10), 8 (layout 11) and 4 (layout 12).
int convPointwiseF32x12(core::Conv* layer);
int convPointwiseF32x8(core::Conv* layer);
int convPointwiseF32x4(core::Conv* layer);
// fp16 on 8-lane half vectors: blocks of 16 (layout 9) and 8 (layout 11).
int convPointwiseF16x16(core::Conv* layer);
int convPointwiseF16x8(core::Conv* layer);
// fp16 on 4-lane half vectors: blocks of 12 (layout 10), 8 (layout 11, the same values as
// convPointwiseF16x8) and 4 (layout 12).
int convPointwiseF16x12(core::Conv* layer);
int convPointwiseF16x8Lane4(core::Conv* layer);
int convPointwiseF16x4(core::Conv* layer);

}  // namespace face_roi::simd
