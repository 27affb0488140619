// Dilated and scalar convolution.
//
// The dilated members are row-scheme drivers like the general ones (conv_general.h) whose interior
// addresses the input per (kx, ci) with the dilated column step; they are chosen only when C_out is a
// multiple of their block, and their border kernels compute exactly what the general borders of the
// same width compute. Same order of terms, arithmetic and fusion as the general family.
//
// The scalar members take any shape: plain loops over layout-0 weights, bias read from the bias tensor
// (zero past its length), no fused activation (a following activation runs by itself). fp32 rounds
// each product before adding it; fp16 widens bias, weights and inputs to fp32, sums in fp32 and rounds
// once to half at the store.
#pragma once

#include <cstdint>

#include "layers/activation.h"
#include "runtime/core_layers.h"

namespace face_roi::simd {

int convDilatedF32x8(core::Conv* layer);
int convDilatedF32x4(core::Conv* layer);
int convDilatedF16x16(core::Conv* layer);
int convDilatedF16x8(core::Conv* layer);
int convDilatedF16x8Lane4(core::Conv* layer);
int convDilatedF16x4(core::Conv* layer);

void convDilatedF32x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act);
void convDilatedF32x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act);
void convDilatedF16x16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                             const uint16_t* bias, Activation* act);
void convDilatedF16x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                            const uint16_t* bias, Activation* act);
void convDilatedF16x8Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                                 const uint16_t* bias, Activation* act);
void convDilatedF16x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                            const uint16_t* bias, Activation* act);

int convScalarF32(core::Conv* layer);
// Needs no half-precision arithmetic (only conversions): runs on any ARMv8 processor.
int convScalarF16(core::Conv* layer);

}  // namespace face_roi::simd
