// The reshape layer: output 0 becomes a view of input 0's buffer of the run precision in a new shape,
// without a copy (core::Reshape's shape rule and forward).
//
// Contract the rest of the engine keeps: the input holds plain channels-last data (the forward converts
// no blocked layout); the view is made again on every run from the input's pointer at that moment;
// the output never owns the borrowed buffer (its external flag is set), so it is freed once, by the
// input or by the memory planner's block.
#pragma once

#include "runtime/core_layers.h"

namespace face_roi::ref {

class Reshape : public core::Reshape {
 public:
  Reshape(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : core::Reshape(node, tensors, constants) {}
  ~Reshape() override = default;
};

}  // namespace face_roi::ref
