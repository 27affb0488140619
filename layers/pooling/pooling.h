// The pooling layer ("MaxPool" in the registry): max, average and global-average pooling, told apart
// by the layer's type name, in fp32 and fp16, channels-last.
//
// forward chooses one kernel on every call (pooling_rules.h) and returns its result; nothing is
// remembered between calls. The pooling kernels never apply an attached activation: it runs by itself.
// A layer whose output does not have the shape its input and window give (its reshape was refused,
// never ran, or the input changed since) is not computed: forward returns 0 and writes nothing.
#pragma once

#include <cstdint>

#include "runtime/core_layers.h"
#include "runtime/model_records.h"
#include "runtime/run_env.h"
#include "runtime/tensor.h"

namespace face_roi {

namespace simd {

// The vector level's choice. The ARM level calls its forward directly.
class Pooling : public core::Pooling {
 public:
  using core::Pooling::Pooling;
  int forward(core::RunEnv* env) override;
};

// The max dispatchers: run the max member of the precision's choice and return its result.
int dispatchMaxPoolF32(core::Pooling* layer);
int dispatchMaxPoolF16(core::Pooling* layer);
int dispatchMaxPoolF16Lane4(core::Pooling* layer);

// Kernels: 1 when the output is written (also for an output without rows or channels), 0 when the
// buffers could not be had or the member cannot compute the layer (input and output channel counts
// differ, or a vector member's channel count is not a whole number of its blocks).
//
// Max pooling, any window, stride and padding, at dilation 1; border kernels compute columns
// *cursor .. end - 1 of row oy and leave *cursor at end.
int maxPoolF32x4(core::Pooling* layer);
int maxPoolF32x8(core::Pooling* layer);
int maxPoolF16x4(core::Pooling* layer);
int maxPoolF16x8(core::Pooling* layer);
int maxPoolF16x8Lane4(core::Pooling* layer);
int maxPoolF16x16(core::Pooling* layer);
void maxPoolF32x4Border(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy);
void maxPoolF32x8Border(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy);
void maxPoolF16x4Border(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy);
void maxPoolF16x8Border(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy);
void maxPoolF16x8Lane4Border(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy);
void maxPoolF16x16Border(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy);

// Max pooling 3 x 3, stride 2, pad 1, in tiles of 2 x 4 outputs. A layer the tile does not fit
// (pooling::fitsMaxPool3x3S2) is computed by the general member of the same block.
int maxPool3x3S2F32x4(core::Pooling* layer);
int maxPool3x3S2F32x8(core::Pooling* layer);
int maxPool3x3S2F16x4(core::Pooling* layer);
int maxPool3x3S2F16x8(core::Pooling* layer);
int maxPool3x3S2F16x8Lane4(core::Pooling* layer);
int maxPool3x3S2F16x16(core::Pooling* layer);

// Average pooling over each window's cells inside the input, at dilation 1.
int avgPoolF32x4(core::Pooling* layer);
int avgPoolF32x8(core::Pooling* layer);
int avgPoolF16x4(core::Pooling* layer);
int avgPoolF16x8(core::Pooling* layer);
int avgPoolF16x8Lane4(core::Pooling* layer);
int avgPoolF16x16(core::Pooling* layer);
void avgPoolF32x4Border(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy);
void avgPoolF16x4Border(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy);
void avgPoolF16x8Border(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy);

// Any window, stride, padding and dilation, one value at a time: average 1 averages, 0 takes the
// maximum by compare and select.
int poolScalarF32(core::Pooling* layer, int average);
int poolScalarF16(core::Pooling* layer, int average);

// Global averages over the whole input. With fewer than 4 channels they hand the layer to the
// scalar member.
int globalAvgPoolF32(core::Pooling* layer);
int globalAvgPoolF16(core::Pooling* layer);
int globalAvgPoolF16Lane4(core::Pooling* layer);

}  // namespace simd

namespace arm {

// The ARM level's choice, then the vector level.
class Pooling : public simd::Pooling {
 public:
  using simd::Pooling::Pooling;
  ~Pooling() override = default;
  int forward(core::RunEnv* env) override;
};

// fp32 global average for a channel count that is a multiple of 4.
int globalAvgPoolF32(core::Pooling* layer);

}  // namespace arm

namespace pooling {

// Whether the layer's output has exactly the shape its shape rule gives for its current input and
// window (and, for a global average, the window its shape rule set): the condition for running any
// kernel on it.
bool poolingShapeHolds(const core::Pooling& layer);

}  // namespace pooling

// Registry factory for "MaxPool" (backend kind 2); never null.
Layer* createArmPooling(const NodeDef* node, TensorMap* tensors, TensorMap* constants);

}  // namespace face_roi
