// The stem kernels' ring of input rows, shared by fp32 (conv_arm_stem.cpp) and fp16
// (conv_arm_stem_fp16.cpp): where the image comes from and how an input row becomes a ring row.
//
// Each output row needs three input rows. They sit in a ring of three rows, each holding its C_in
// channels one after the other (planar) with one zero column on each side: input column x at position
// pad_left + x of its channel row, every other position zero. So the padding columns are ordinary zeros
// and every output column runs the same tile code. The vertical stride of 2 lets one output row's
// kernel row 2 serve as the next one's kernel row 0: the pointers are exchanged and only two new rows
// are read, so every input row is read (and, for 8-bit input, normalised) once. Rows outside the
// input are all-zero ring rows.
//
// Only copies, zeros and the runtime's 8-bit normalisation happen here, no arithmetic in the ring's
// element type E (float, or the half type of the fp16 kernels). Everything has internal linkage: the
// header is included by a plain ARMv8 source and by a *_fp16.cpp source built for half-precision
// arithmetic, and the linker must never hand the plain one a copy the other compiled. The half
// overloads exist only where the compiler targets half-precision vector arithmetic.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "layers/conv/conv_arm_impl.h"
#include "layers/conv/conv_row_scheme.h"
#include "runtime/convert.h"
#include "runtime/tensor.h"

namespace face_roi::arm {
namespace {

// Where the image comes from: input 0's buffer in the kernel's precision (layout 0), else its 8-bit
// buffer normalised with mean[0] and scale[0]; neither when the input holds no data (or less than its
// dims say).
template <typename E>
struct StemSource {
  const E* values = nullptr;
  const uint8_t* bytes = nullptr;
  float mean = 0.0f, scale = 1.0f;
};

inline bool holds(const Tensor& t, int slot, int64_t n) {
  return t.buffers[slot] != nullptr && (t.bufferCounts[slot] == 0 || static_cast<int64_t>(t.bufferCounts[slot]) >= n);
}

// valueSlot: the buffer holding the kernel's own precision (kDataFp32 or kDataFp16).
template <typename E>
StemSource<E> stemSource(const Tensor& in, int valueSlot) {
  StemSource<E> s;
  const int64_t n = static_cast<int64_t>(in.dims[1]) * in.dims[2] * in.dims[3];
  if (holds(in, valueSlot, n)) {
    s.values = static_cast<const E*>(in.buffers[valueSlot]);
  } else if (holds(in, kDataU8, n)) {
    s.bytes = static_cast<const uint8_t*>(in.buffers[kDataU8]);
    s.mean = in.mean[0];
    s.scale = in.scale[0];
  }
  return s;
}

// The 8-bit input normalised into the ring's precision: a 1-channel row at dst, or a 3-channel row
// split into its channel rows (offset = pad_left, zero columns written).
inline void normalizeRow(const uint8_t* src, float* dst, size_t n, float mean, float scale) {
  normalizeU8ToFp32(src, dst, n, mean, scale);
}
inline void normalizeRgbRow(const uint8_t* rgb, float* dst, int n, int offset, float mean, float scale) {
  normalizeRgbRowF32(rgb, dst, n, offset, mean, scale);
}

// Pixels x .. x + lanes - 1 of a 3-channel row into its channel rows (one vector each).
CADENO_ARM_INLINE void splitRgbVector(const float* row, float* const planes[3], int32_t x) {
  const float32x4x3_t px = vld3q_f32(row + 3 * x);
  for (int c = 0; c < 3; ++c) vst1q_f32(planes[c] + x, px.val[c]);
}

#if defined(__ARM_FEATURE_FP16_VECTOR_ARITHMETIC)
inline void normalizeRow(const uint8_t* src, float16_t* dst, size_t n, float mean, float scale) {
  normalizeU8ToFp16(src, reinterpret_cast<uint16_t*>(dst), n, mean, scale);
}
inline void normalizeRgbRow(const uint8_t* rgb, float16_t* dst, int n, int offset, float mean, float scale) {
  normalizeRgbRowF16(rgb, reinterpret_cast<uint16_t*>(dst), n, offset, mean, scale);
}
CADENO_ARM_INLINE void splitRgbVector(const float16_t* row, float16_t* const planes[3], int32_t x) {
  const float16x8x3_t px = vld3q_f16(row + 3 * x);
  for (int c = 0; c < 3; ++c) vst1q_f16(planes[c] + x, px.val[c]);
}
#endif  // __ARM_FEATURE_FP16_VECTOR_ARITHMETIC

// Ring row `dst` (C_in channel rows of W_in + 2 values) receives input row r.
template <typename E>
void fillRingRow(E* dst, const StemSource<E>& src, int32_t r, int32_t hIn, int32_t wIn, int32_t cIn, int32_t pl) {
  const ptrdiff_t stride = static_cast<ptrdiff_t>(wIn) + 2;
  if (r < 0 || r >= hIn) {
    std::memset(dst, 0, static_cast<size_t>(stride * cIn) * sizeof(E));
    return;
  }
  const ptrdiff_t first = static_cast<ptrdiff_t>(r) * wIn * cIn;
  if (src.bytes != nullptr) {
    if (cIn == 1) {
      normalizeRow(src.bytes + first, dst + pl, static_cast<size_t>(wIn), src.mean, src.scale);
    } else {
      normalizeRgbRow(src.bytes + first, dst, wIn, pl, src.mean, src.scale);
    }
    return;
  }
  const E* row = src.values + first;
  if (cIn == 1) {
    std::memcpy(dst + pl, row, static_cast<size_t>(wIn) * sizeof(E));
    return;
  }
  E* planes[3] = {dst + pl, dst + stride + pl, dst + 2 * stride + pl};
  constexpr int32_t lanes = 16 / sizeof(E);
  int32_t x = 0;
  for (; x + lanes <= wIn; x += lanes) splitRgbVector(row, planes, x);
  for (; x < wIn; ++x) {
    for (int c = 0; c < 3; ++c) planes[c][x] = row[3 * x + c];
  }
  for (int c = 0; c < 3; ++c) {
    planes[c][wIn] = 0;
    if (pl == 1) planes[c][-1] = 0;
  }
}

// Brings the ring to output row oy: rows[0..2] hold input rows 2 oy - pad_top + 0, 1, 2. Row 0 of every
// output row after the first is the previous row 2. Inlined, so that the caller's row pointers stay in
// registers for its tiles.
template <typename E>
CADENO_ARM_INLINE void advanceRing(E* rows[3], const StemSource<E>& src, int32_t oy, const simd::WindowGeometry& g, int32_t cIn) {
  const int32_t iy = oy * 2 - g.padTop;
  if (oy != 0) {
    std::swap(rows[0], rows[2]);
  } else {
    fillRingRow(rows[0], src, iy, g.inH, g.inW, cIn, g.padLeft);
  }
  fillRingRow(rows[1], src, iy + 1, g.inH, g.inW, cIn, g.padLeft);
  fillRingRow(rows[2], src, iy + 2, g.inH, g.inW, cIn, g.padLeft);
}

}  // namespace
}  // namespace face_roi::arm
