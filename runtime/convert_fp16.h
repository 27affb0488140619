// Half-precision arithmetic bodies of the 8-bit normalisers (convert_fp16.cpp is built for processors
// with half-precision arithmetic). Call them only when cpuInfo().fp16Arithmetic is set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace face_roi {
namespace fp16arith {

// dst[i] = (half(src[i]) - half(mean)) * half(scale) in half arithmetic; n is a multiple of 16.
void normalizeU8(const uint8_t* src, uint16_t* dst, size_t n, float mean, float scale);

// Channel c of `pixels` interleaved RGB pixels into dst + c * rowStride, in half arithmetic; pixels is
// a multiple of 8.
void normalizeRgbRow(const uint8_t* rgb, uint16_t* dst, int pixels, int rowStride, float mean,
                     float scale);

}  // namespace fp16arith
}  // namespace face_roi
