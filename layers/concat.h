// The concatenation layer along the channel axis (3) or the width axis (2): the ARM level copies
// 3 + 3 and 1 + 1 channel joins itself, the vector level every other join, in fp32 or fp16.
#pragma once

#include "runtime/core_layers.h"
#include "runtime/run_env.h"

namespace face_roi {

namespace ref {

// Serves quantised layers only, which this system never makes.
class Concat : public core::Concat {
 public:
  Concat(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : core::Concat(node, tensors, constants) {}
  ~Concat() override = default;
  // 0 for a quantised layer (nothing written); otherwise ref::concatF32 and 1.
  int forward(core::RunEnv* env) override;
};

int concatF32(Layer* layer);

}  // namespace ref

namespace simd {

class Concat : public ref::Concat {
 public:
  Concat(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : ref::Concat(node, tensors, constants) {}
  ~Concat() override = default;
  int forward(core::RunEnv* env) override;
};

// 1 when the output was written (also for zero pixels); 0 for an input too small for the output's
// pixel or row count, which is refused rather than read past.
int concatF32(Layer* layer);
int concatF16(Layer* layer);
int concatF16Lane4(Layer* layer);

}  // namespace simd

namespace arm {

class Concat : public simd::Concat {
 public:
  Concat(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : simd::Concat(node, tensors, constants) {}
  ~Concat() override = default;
  int forward(core::RunEnv* env) override;
};

int concatC1C1F32(Layer* layer);
int concatC1C1F16(Layer* layer);

}  // namespace arm
}  // namespace face_roi
