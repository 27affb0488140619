/*
 * Builds a ref::Reshape from a node and returns the new object to the caller.
 */
#include "layers/reshape.h"

#include "layers/layer_factories.h"

namespace face_roi {

Layer* createRefReshape(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new ref::Reshape(node, tensors, constants);
}

}  // namespace face_roi
