// The element-wise layer: Add, Sub, Mul and Div of two inputs with broadcasting, in fp32 and fp16 on
// NEON vectors, applying an attached ReLU-family activation on Add and Sub.
#pragma once

#include "runtime/core_layers.h"
#include "runtime/run_env.h"

namespace face_roi {

namespace ref {

// The portable level. It would compute quantised layers, which this system never makes (quantMode is
// always 0): quantised element-wise arithmetic is not built, and its forward returns 0.
class BinaryOp : public core::BinaryOp {
 public:
  BinaryOp(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : core::BinaryOp(node, tensors, constants) {}
  ~BinaryOp() override = default;
  int forward(core::RunEnv* env) override;
};

}  // namespace ref

namespace simd {

class BinaryOp : public ref::BinaryOp {
 public:
  BinaryOp(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : ref::BinaryOp(node, tensors, constants) {}
  ~BinaryOp() override = default;
  // 1 when output 0 was computed; 0 for an operation code other than 0..3, Sub in the per-channel
  // case, and inputs whose buffers are too small for their shapes.
  int forward(core::RunEnv* env) override;
};

// Shape selectors, one per build: same shape, per channel, per pixel (one input of one channel), or
// the general broadcast.
int dispatchBinaryOpF32x12(Layer* layer);
int dispatchBinaryOpF32x8(Layer* layer);
int dispatchBinaryOpF32x4(Layer* layer);
int dispatchBinaryOpF16(Layer* layer);
int dispatchBinaryOpF16Lane4(Layer* layer);

// Case kernels (1 done, 0 not supported).
int binaryOpSameF32x12(Layer* layer);
int binaryOpSameF32x8(Layer* layer);
int binaryOpSameF32x4(Layer* layer);
int binaryOpSameF16(Layer* layer);
int binaryOpSameF16Lane4(Layer* layer);
int binaryOpPixelF32x12(Layer* layer);
int binaryOpPixelF32x8(Layer* layer);
int binaryOpPixelF32x4(Layer* layer);
int binaryOpPixelF16(Layer* layer);
int binaryOpPixelF16Lane4(Layer* layer);
int binaryOpChannelF32x12(Layer* layer);
int binaryOpChannelF32x8(Layer* layer);
int binaryOpChannelF32x4(Layer* layer);
int binaryOpChannelF16(Layer* layer);
int binaryOpChannelF16Lane4(Layer* layer);
int binaryOpBroadcastF32x12(Layer* layer);
int binaryOpBroadcastF32x8(Layer* layer);
int binaryOpBroadcastF32x4(Layer* layer);
int binaryOpBroadcastF16(Layer* layer);
int binaryOpBroadcastF16Lane4(Layer* layer);

}  // namespace simd
}  // namespace face_roi
