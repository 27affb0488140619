// Convolutions with one output channel: the lanes hold neighbouring output columns or the terms of one
// window instead of output channels.
//
// General members (any kernel, stride, padding and C_in; undilated): a window row of the plain layout
// is one contiguous run of kernel_w * C_in values in the input and in the weights; each column keeps a
// partial-sum vector over groups of the run and a scalar sum for the rest, and adds the lanes in order
// at the end. They never fuse an activation. Their border kernels take a row context record.
//
// Line members (one input channel; a 1x3 kernel at stride_w 1, or a 3x1 kernel at stride_w 1): lanes
// are consecutive output columns. They follow the row scheme with ConvRowBorder borders and fuse ReLU,
// bounded ReLU and leaky ReLU (marked skipped).
//
// Every member returns 1, or 0 when it cannot obtain its buffers.
#pragma once

#include <cstdint>

#include "layers/activation.h"
#include "runtime/core_layers.h"

namespace face_roi::simd {

// What a general member hands its border kernel for one output row. Data pointers are float in the
// fp32 members and uint16_t (half bits) in the fp16 ones.
struct ConvOut1RowContext {
  int32_t* cursor;     // the row's column cursor, 0 at the start of the row
  int32_t strideW;
  core::Conv* layer;
  int32_t inW;
  void* output;
  int32_t oy;
  int32_t outW;
  const void* bias;    // null without a bias value
  int32_t kyBegin;
  int32_t kyEnd;
  int32_t inY0;
  const void* weight;
  int32_t inC;
  const void* input;
};

int convC2to1F32(core::Conv* layer);
int convOut1F32(core::Conv* layer);
int convOut1DeepF16(core::Conv* layer);
int convOut1F16(core::Conv* layer);

// General borders: columns *cursor .. end - 1 of the context's row, each one sum in fp32 (rounded once
// to half for the fp16 members); the cursor ends at end.
void convC2to1F32Border(ConvOut1RowContext* row, int32_t end);
void convOut1F32Border(ConvOut1RowContext* row, int32_t end);
void convOut1DeepF16Border(ConvOut1RowContext* row, int32_t end);
void convOut1F16Border(ConvOut1RowContext* row, int32_t end);

int convOut1K1x3F32(core::Conv* layer);
int convOut1K3x1F32(core::Conv* layer);
int convOut1K1x3F16(core::Conv* layer);
int convOut1K3x1F16(core::Conv* layer);
int convOut1K1x3F16Lane4(core::Conv* layer);
int convOut1K3x1F16Lane4(core::Conv* layer);

// Line borders (ConvRowBorder): any kernel, stride, padding and dilation over one input channel.
void convOut1K1x3F32Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                           Activation* act);
void convOut1K3x1F32Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                           Activation* act);
void convOut1K1x3F16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                           const uint16_t* bias, Activation* act);
void convOut1K3x1F16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                           const uint16_t* bias, Activation* act);
void convOut1K1x3F16Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                                const uint16_t* bias, Activation* act);
void convOut1K3x1F16Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                                const uint16_t* bias, Activation* act);

}  // namespace face_roi::simd
