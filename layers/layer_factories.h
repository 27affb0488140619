// Factories of the element-wise, activation and data-movement layers, one per concrete class, with the
// signature of a layer registry factory: a new layer built by its core constructor from the node and
// the network's two tensor maps. The caller owns the result; none of them returns null.
#pragma once

#include "runtime/layer.h"
#include "runtime/model_records.h"
#include "runtime/tensor.h"

namespace face_roi {

// arm::Activation ("Activation", "Sigmoid"); simd::Activation ("Relu", "Swish").
Layer* createArmActivation(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
Layer* createSimdActivation(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
// simd::BinaryOp ("BinaryOp", "Mul", "Add", "Sub").
Layer* createSimdBinaryOp(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
// arm::Concat ("Concat").
Layer* createArmConcat(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
// ref::Reshape ("Reshape").
Layer* createRefReshape(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
// simd::Resize ("Resize").
Layer* createSimdResize(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
// simd::Shuffle ("Shuffle") and simd::ShuffleSplit2 ("ShuffleSplit2").
Layer* createSimdShuffle(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
Layer* createSimdShuffleSplit2(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
// simd::Slice ("Slice") and simd::Split ("Split").
Layer* createSimdSlice(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
Layer* createSimdSplit(const NodeDef* node, TensorMap* tensors, TensorMap* constants);

}  // namespace face_roi
