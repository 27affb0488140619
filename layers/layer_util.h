// Small helpers shared by the layer kernels: checked access to a layer's tensors and to their raw
// buffers of the run precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Elements the buffer of a slot can be read or written at: its allocated length where the tensor
// records it, else the element count.
inline size_t capacity(const Tensor& t, int slot) {
  if (slot >= 0 && slot < kDataTypeCount && t.bufferCounts[slot] != 0) return static_cast<size_t>(t.bufferCounts[slot]);
  return count(t);
}

// The buffer slot of an element type: fp32 for float, fp16 for uint16_t.
template <typename T>
constexpr int slotOf() {
  return sizeof(T) == 4 ? kDataFp32 : kDataFp16;
}

// The raw buffer of a slot, allocated zero-filled (and owned) when missing; null when that fails.
template <typename T>
inline T* rawBuffer(Tensor* t, int slot) {
  return t == nullptr ? nullptr : static_cast<T*>(t->ensureBuffer(slot));
}

// A dimension as a count; 0 for a negative one.
inline size_t dimOr0(int32_t d) { return d > 0 ? static_cast<size_t>(d) : 0; }

// Pixels of an activation tensor (dims[1] x dims[2], batch 1); 0 for negative dims.
inline size_t pixels(const Tensor& t) {
  if (t.dims[1] <= 0 || t.dims[2] <= 0) return 0;
  return static_cast<size_t>(t.dims[1]) * static_cast<size_t>(t.dims[2]);
}

// The plain channels-last data of a tensor in one precision, through the layout accessor.
inline float* plainF32(Tensor* t) { return t == nullptr ? nullptr : t->dataFp32(0, false, false, false); }
inline uint16_t* plainF16(Tensor* t) { return t == nullptr ? nullptr : t->dataFp16(0, false, false, false); }

// The plain data in the precision of an element type: fp32 for float, fp16 for uint16_t.
template <typename T>
inline T* plainData(Tensor* t) {
  if constexpr (sizeof(T) == 4) {
    return plainF32(t);
  } else {
    return plainF16(t);
  }
}

// Copies n values in blocks of kBlock (one vector move each), then at most one block of half that
// size, then the rest one by one.
template <typename T, size_t kBlock>
inline void copyValues(T* dst, const T* src, size_t n) {
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) std::memcpy(dst + i, src + i, kBlock * sizeof(T));
  constexpr size_t kHalf = kBlock / 2;
  if (kHalf >= 2 && i + kHalf <= n) {
    std::memcpy(dst + i, src + i, kHalf * sizeof(T));
    i += kHalf;
  }
  for (; i < n; ++i) dst[i] = src[i];
}

// A table of one entry per input or output of a layer: on the stack for up to eight entries, on the
// heap beyond, so that a layer of any arity is served.
template <typename T>
class PointerTable {
 public:
  explicit PointerTable(size_t n) : size_(n) {
    if (n > kInline) heap_.resize(n);
    data_ = n > kInline ? heap_.data() : inline_;
  }
  // data_ may point into the object itself: a copy would share (or outlive) it.
  PointerTable(const PointerTable&) = delete;
  PointerTable& operator=(const PointerTable&) = delete;
  T& operator[](size_t i) { return data_[i]; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kInline = 8;
  T inline_[kInline] = {};
  std::vector<T> heap_;
  T* data_;
  size_t size_;
};

}  // namespace face_roi::layers
