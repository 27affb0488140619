// Conversions between 32-bit and 16-bit floats, and normalisation of 8-bit pixels into floats.
//
// Half-precision values are IEEE binary16 held as uint16_t, so nothing here needs half-precision
// arithmetic; the functions that use it when the processor has it dispatch at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace face_roi {

// Bulk fp32 -> fp16. Whole groups of four go through the vector narrowing (round to nearest even,
// overflow to infinity); the last 0 to 3 elements use fp32ToFp16Truncating, whose results differ.
void convertFp32ToFp16(const float* src, uint16_t* dst, size_t n);
// Bulk fp16 -> fp32, exact: vector widening for groups of four, fp16ToFp32 for the rest.
void convertFp16ToFp32(const uint16_t* src, float* dst, size_t n);

// The scalar tail of convertFp32ToFp16, kept bit for bit because kernels and their tests depend on
// it: truncation toward zero instead of rounding; NaN -> 0x7fff; magnitudes above 65504 other than
// infinity -> sign | 0x7fff; values too small for a half subnormal -> signed zero.
uint16_t fp32ToFp16Truncating(float value);
// IEEE round to nearest even, the rounding of every other conversion to half in the system.
uint16_t fp32ToFp16RoundNearest(float value);
// Exact widening; every NaN becomes the positive quiet NaN 0x7fc00000.
float fp16ToFp32(uint16_t half);

// dst[i] = (float(src[i]) - mean) * scale: a subtraction, then a multiplication, each rounded in fp32.
void normalizeU8ToFp32(const uint8_t* src, float* dst, size_t n, float mean, float scale);
// The same with half results. On a processor with half-precision arithmetic (cpuInfo()) whole groups
// of 16 are computed in half precision (mean and scale rounded once to half); the rest, and everything
// on other processors, as normalizeU8ToFp32 rounded to nearest even.
void normalizeU8ToFp16(const uint8_t* src, uint16_t* dst, size_t n, float mean, float scale);

// One row of n interleaved 3-byte pixels into three planar channel rows for the first-layer
// convolution: channel c starts at dst + offset + c * (n + 2) and is followed by one zero; with
// offset 1 a zero is also written just before each row, giving zero-bordered rows [0, x0..x(n-1), 0].
void normalizeRgbRowF32(const uint8_t* rgb, float* dst, int n, int offset, float mean, float scale);
// The same with half results; with half-precision arithmetic and n >= 8, whole groups of 8 pixels are
// computed in half precision.
void normalizeRgbRowF16(const uint8_t* rgb, uint16_t* dst, int n, int offset, float mean, float scale);

}  // namespace face_roi
