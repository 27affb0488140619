// Slice: a strided sub-block of the height, width and channel axes. Split: the channels cut into equal
// consecutive parts, one per output. Both only move values.
#pragma once

#include "runtime/core_layers.h"
#include "runtime/run_env.h"

namespace face_roi {

// Positions start, start + step, ... before end along one axis; start -1 leaves the axis whole.
struct SliceRange {
  int32_t start = -1;
  int32_t end = -1;
  int32_t step = 1;
};

namespace core {

// Parameter groups 4g .. 4g + 3 = {start, end, axis, step}, g = 0..3; a group counts when start and
// end are not -1, axis is 0..3 and step is not 0, a later one replacing an earlier one for its axis.
class Slice : public Layer {
 public:
  Slice(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  ~Slice() override = default;
  // Unset H, W and C ranges become the whole axis; every range is then held to the input (start and
  // end clamped so that no kept position lies outside the axis) and stored back, and the output gets
  // (end - start) / step positions per axis, truncated toward zero. False without input or output.
  bool reshape() override;

  SliceRange ranges[4];  // N (never used), H, W, C
};

class Split : public Layer {
 public:
  Split(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  ~Split() override = default;
  // Every output {N, H, W, C / K} of input 0 (K outputs, C / K truncated); nothing without outputs.
  bool reshape() override;
};

}  // namespace core

namespace simd {

class Slice : public core::Slice {
 public:
  Slice(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : core::Slice(node, tensors, constants) {}
  ~Slice() override = default;
  // 1 when done; 0 when a stored range would read outside the input or the output is too small.
  int forward(core::RunEnv* env) override;
};

class Split : public core::Split {
 public:
  Split(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : core::Split(node, tensors, constants) {}
  ~Split() override = default;
  // 1 when done; 0 when the outputs' channels do not fit in the input's.
  int forward(core::RunEnv* env) override;
};

int sliceF32(Layer* layer);
int sliceF16(Layer* layer);
int sliceF16Lane4(Layer* layer);
int splitF32(Layer* layer);
int splitF16(Layer* layer);

}  // namespace simd
}  // namespace face_roi
