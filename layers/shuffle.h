// Channel shuffle, and the shuffle-split that joins two inputs along the channels, shuffles them and
// writes the result whole or as two halves in one pass. Both only move values, so their half kernels
// need no half-precision arithmetic.
#pragma once

#include "runtime/core_layers.h"
#include "runtime/run_env.h"

namespace face_roi {

namespace core {

// Channel c of the output is channel (c mod group) x (C / group) + c / group of the input.
class Shuffle : public Layer {
 public:
  Shuffle(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  ~Shuffle() override = default;
  // The default rule (input 0's dims and format); false for a group below 1, which has no shuffle.
  bool reshape() override;

  int32_t group = 0;
};

}  // namespace core

namespace simd {

class Shuffle : public core::Shuffle {
 public:
  Shuffle(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : core::Shuffle(node, tensors, constants) {}
  ~Shuffle() override = default;
  // 1 when done; 0 for a group below 1 or tensors that do not fit each other (nothing written).
  int forward(core::RunEnv* env) override;
};

class ShuffleSplit2 : public core::ShuffleSplit2 {
 public:
  ShuffleSplit2(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : core::ShuffleSplit2(node, tensors, constants) {}
  ~ShuffleSplit2() override = default;
  // 1 when the outputs were written; 0 when the group does not divide the joined channels or the
  // tensors do not fit each other (outputs left as they were).
  int forward(core::RunEnv* env) override;
};

int shuffleF32(Layer* layer);
int shuffleF16(Layer* layer);
int shuffleSplit2F32(Layer* layer);
int shuffleSplit2F16(Layer* layer);

}  // namespace simd
}  // namespace face_roi
