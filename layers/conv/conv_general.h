// General direct convolution: any kernel size, stride and padding without dilation. Each member is a
// row-scheme driver (conv_row_scheme.h) whose interior computes tiles of 4 output pixels x one channel
// block, treating each kernel row as one contiguous run of kernel_w * C_in input values (the window's
// pixels with all their channels) against the same run of weights; its border kernel computes the
// columns the interior leaves out. Terms are added ky, then kx, then ci ascending, on top of the bias:
// fp32 rounds every product before adding it, fp16 does one half-precision fused multiply-add per term.
// Every member fuses ReLU, bounded ReLU and leaky ReLU (marking the activation skipped) and returns 1,
// or 0 when it cannot obtain its buffers.
#pragma once

#include <cstdint>

#include "layers/activation.h"
#include "runtime/core_layers.h"

namespace face_roi::simd {

// fp32: blocks of 8 (weights in layout 11) and 4 (layout 12).
int convGeneralF32x8(core::Conv* layer);
int convGeneralF32x4(core::Conv* layer);
// fp16 with 8-lane half vectors: blocks of 16 (layout 9) and 8 (layout 11).
int convGeneralF16x16(core::Conv* layer);
int convGeneralF16x8(core::Conv* layer);
// fp16 on 4-lane half vectors: blocks of 8 (two vectors, layout 11) and 4 (layout 12).
int convGeneralF16x8Lane4(core::Conv* layer);
int convGeneralF16x4(core::Conv* layer);

// Border kernels (ConvRowBorder); they clip with the dilation too, so the dilated family uses them.
void convGeneralF32x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act);
void convGeneralF32x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act);
void convGeneralF16x16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                             const uint16_t* bias, Activation* act);
void convGeneralF16x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                            const uint16_t* bias, Activation* act);
void convGeneralF16x8Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                                 const uint16_t* bias, Activation* act);
void convGeneralF16x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                            const uint16_t* bias, Activation* act);

}  // namespace face_roi::simd
