// Activation layers: the vector level with NEON kernels for every kind in fp32 and fp16, and the ARM
// level, which adds a faster sigmoid and hands every other kind to the vector level.
#pragma once

#include "runtime/core_layers.h"
#include "runtime/run_env.h"

namespace face_roi {

namespace simd {

class Activation : public core::Activation {
 public:
  Activation(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : core::Activation(node, tensors, constants) {}
  ~Activation() override = default;
  // Always 1 for a layer with an input and an output (0 for one that lacks them, or whose buffers
  // cannot be allocated).
  int forward(core::RunEnv* env) override;
};

// Kernels: the layer is an activation; each makes missing input and output buffers of its precision
// (zero-filled), reads the raw buffers as flat arrays and returns 1.
int activationF32(Layer* layer);
int activationF16(Layer* layer);
// The 4-lane half-precision build: still half-precision arithmetic (see activation_kernels_fp16.cpp).
int activationF16Lane4(Layer* layer);

}  // namespace simd

namespace arm {

class Activation : public simd::Activation {
 public:
  Activation(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : simd::Activation(node, tensors, constants) {}
  ~Activation() override = default;
  int forward(core::RunEnv* env) override;
};

int sigmoidF32(Layer* layer);
int sigmoidF16(Layer* layer);

}  // namespace arm

}  // namespace face_roi
