// Small helpers shared by the layer kernels: checked access to a layer's tensors and to their raw
// buffers of the run precision.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/layer.h"
#include "runtime/tensor.h"

namespace face_roi::layers {

inline Tensor* input(const Layer& layer, size_t i) {
  return i < layer.inputs.size() ? layer.inputs[i] : nullptr;
}

inline Tensor* output(const Layer& layer, size_t i) {
  return i < layer.outputs.size() ? layer.outputs[i] : nullptr;
}

// Elements a tensor's buffers hold (paddedCount, or the product of the dims); 0 for invalid dims.
inline size_t count(const Tensor& t) {
  int64_t n = t.elementCount();
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The raw buffer of a slot, allocated zero-filled (and owned) when missing; null when that fails.
template <typename T>
inline T* rawBuffer(Tensor* t, int slot) {
  return t == nullptr ? nullptr : static_cast<T*>(t->ensureBuffer(slot));
}

// Pixels of an activation tensor (dims[1] x dims[2], batch 1); 0 for negative dims.
inline size_t pixels(const Tensor& t) {
  if (t.dims[1] <= 0 || t.dims[2] <= 0) return 0;
  return static_cast<size_t>(t.dims[1]) * static_cast<size_t>(t.dims[2]);
}

// The plain channels-last data of a tensor in one precision, through the layout accessor.
inline float* plainF32(Tensor* t) { return t == nullptr ? nullptr : t->dataFp32(0, false, false, false); }
inline uint16_t* plainF16(Tensor* t) { return t == nullptr ? nullptr : t->dataFp16(0, false, false, false); }

}  // namespace face_roi::layers
