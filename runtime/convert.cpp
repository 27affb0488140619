/*
 * Converts arrays between fp32 and half and turns 8-bit pixels into normalised floats, using
 * vector loops for whole groups and scalar functions for the remainder. The normalisers share one
 * fp32 formula, in normalize8 for eight bytes and normalizeOne for one, so both give equal
 * results. The half normalisers may first hand whole groups to fp16arith, then resume at the index
 * where it stopped. Those groups can differ slightly from the fp32 formula, because their
 * intermediate results are rounded to half.
 */
#include "runtime/convert.h"

#include <arm_neon.h>

#include <cstring>

#include "runtime/bit_cast.h"
#include "runtime/convert_fp16.h"
#include "runtime/cpu_info.h"

namespace face_roi {

namespace {

inline uint32_t floatBits(float value) { return bitCast<uint32_t>(value); }

inline float bitsFloat(uint32_t bits) { return bitCast<float>(bits); }

// Scalar twin of normalize8, with the same order of operations so that tails match the vector
// lanes. With x = 255, mean = 127.5 and scale = 0.0078125 the result is 127.5 * 0.0078125 =
// 0.99609375.
inline float normalizeOne(uint8_t x, float mean, float scale) {
  float centred = static_cast<float>(x) - mean;
  return centred * scale;
}

// (x - mean) * scale for 8 bytes, as two fp32 vectors; subtraction and multiplication stay separate
// roundings (no fused multiply-add).
inline void normalize8(uint8x8_t bytes, float32x4_t vmean, float32x4_t vscale, float32x4_t* lo,
                       float32x4_t* hi) {
  // Bytes widen to 16 and then 32 bits, which fp32 holds exactly. Bytes 0 to 3 end up in lo and 4
  // to 7 in hi, the order in which callers store them.
  uint16x8_t wide = vmovl_u8(bytes);
  float32x4_t a = vcvtq_f32_u32(vmovl_u16(vget_low_u16(wide)));
  float32x4_t b = vcvtq_f32_u32(vmovl_high_u16(wide));
  *lo = vmulq_f32(vsubq_f32(a, vmean), vscale);
  *hi = vmulq_f32(vsubq_f32(b, vmean), vscale);
}

// The fp32 formula rounded to half to nearest even (the narrowing rounds that way), for elements
// [begin, n).
void normalizeU8ToFp16Single(const uint8_t* src, uint16_t* dst, size_t begin, size_t n, float mean,
                             float scale) {
  const float32x4_t vmean = vdupq_n_f32(mean);
  const float32x4_t vscale = vdupq_n_f32(scale);
  size_t i = begin;
  for (; i + 8 <= n; i += 8) {
    float32x4_t lo, hi;
    normalize8(vld1_u8(src + i), vmean, vscale, &lo, &hi);
    vst1q_u16(dst + i, vreinterpretq_u16_f16(vcvt_high_f16_f32(vcvt_f16_f32(lo), hi)));
  }
  for (; i < n; ++i) dst[i] = fp32ToFp16RoundNearest(normalizeOne(src[i], mean, scale));
}

}  // namespace

uint16_t fp32ToFp16Truncating(float value) {
  const uint32_t bits = floatBits(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude > 0x7f800000u) return 0x7fff;          // NaN, whatever its sign
  if (magnitude == 0x7f800000u) return sign | 0x7c00;  // infinity
  if (magnitude > 0x477fe000u) return sign | 0x7fff;   // beyond 65504: saturates to this pattern
  const uint32_t exponent = magnitude >> 23;
  // For 1.0f, 0x3f800000 + 0x08000000 = 0x47800000; shifted right by 13 and masked this gives
  // 0x3c00, which is 1.0 in half. The mask also drops the sign, which is put back separately.
  if (exponent > 112) {
    // Re-bias the exponent by -112 and cut the mantissa to 10 bits: adding 16 to the exponent field
    // and keeping 5 exponent bits is the same as subtracting 112 modulo 32.
    return sign | static_cast<uint16_t>(((bits + 0x08000000u) >> 13) & 0x7fffu);
  }
  // Half subnormal by truncation. A shift beyond 24 leaves nothing of the 24-bit mantissa (and would
  // be undefined for 32 or more), so such tiny values are a signed zero.
  const uint32_t shift = 113 - exponent;
  if (shift > 24) return sign;
  // The implicit leading one must be explicit before shifting, as a subnormal has none. For 2^-15
  // the exponent is 112 and shift is 1, so 0x800000 becomes 0x200, or 512 units of 2^-24.
  const uint32_t mantissa = (magnitude & 0x007fffffu) | 0x00800000u;
  return sign | static_cast<uint16_t>((mantissa >> shift) >> 13);
}

uint16_t fp32ToFp16RoundNearest(float value) {
  const uint32_t bits = floatBits(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude > 0x7f800000u) {
    // Quiet NaN keeping the top of the payload, as the vector narrowing does.
    return sign | 0x7e00 | static_cast<uint16_t>((magnitude >> 13) & 0x3ffu);
  }
  // 65520 and above round past the largest half (65504) to infinity.
  if (magnitude >= 0x477ff000u) return sign | 0x7c00;
  const uint32_t exponent = magnitude >> 23;
  if (exponent >= 113) {
    // Bit 13 of the fp32 pattern becomes the last half bit, and the 13 bits below it decide the
    // rounding. A tie goes to the even neighbour: 0x3f801000 stays at 0x3c00, while 0x3f803000
    // gives 0x3c01 with a tie and moves up to 0x3c02.
    uint32_t half = (magnitude >> 13) - (112u << 10);
    const uint32_t rest = magnitude & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // a carry moves into the exponent
    return sign | static_cast<uint16_t>(half);
  }
  // Subnormal result in units of 2^-24: the value is mantissa * 2^(exponent - 150).
  const uint32_t shift = 126 - exponent;
  // This also keeps the shifts below in range. Exactly 2^-25 passes with shift 24 and is a tie
  // with half = 0, so it becomes zero; the next larger float becomes 1, the smallest subnormal.
  if (exponent == 0 || shift > 25) return sign;  // below 2^-25: rounds to zero
  const uint32_t mantissa = (magnitude & 0x007fffffu) | 0x00800000u;
  uint32_t half = mantissa >> shift;
  const uint32_t rest = mantissa & ((1u << shift) - 1u);
  const uint32_t halfway = 1u << (shift - 1);
  // Rounding up 0x3ff gives 0x400, which is already the correct pattern of the smallest normal
  // half.
  if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
  return sign | static_cast<uint16_t>(half);
}

float fp16ToFp32(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  const uint32_t mantissa = half & 0x3ffu;
  if (exponent == 0) {
    const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;  // exact
    return sign ? -magnitude : magnitude;
  }
  if (exponent == 31) return mantissa == 0 ? bitsFloat(sign | 0x7f800000u) : bitsFloat(0x7fc00000u);
  // Moves the exponent bias from 15 to 127: 0x3c00 has exponent 15, which becomes 127 and gives
  // 0x3f800000, or 1.0f.
  return bitsFloat(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

void convertFp32ToFp16(const float* src, uint16_t* dst, size_t n) {
  // The split decides results, not just speed. With n = 23, elements 0 to 19 are rounded and 20 to
  // 22 truncated, so the input 0x3f803000 gives 0x3c02 in the first range and 0x3c01 in the
  // second.
  const size_t whole = n & ~static_cast<size_t>(3);
  size_t i = 0;
  for (; i + 16 <= whole; i += 16) {
    float16x8_t a = vcvt_high_f16_f32(vcvt_f16_f32(vld1q_f32(src + i)), vld1q_f32(src + i + 4));
    float16x8_t b = vcvt_high_f16_f32(vcvt_f16_f32(vld1q_f32(src + i + 8)), vld1q_f32(src + i + 12));
    vst1q_u16(dst + i, vreinterpretq_u16_f16(a));
    vst1q_u16(dst + i + 8, vreinterpretq_u16_f16(b));
  }
  for (; i < whole; i += 4) vst1_u16(dst + i, vreinterpret_u16_f16(vcvt_f16_f32(vld1q_f32(src + i))));
  for (; i < n; ++i) dst[i] = fp32ToFp16Truncating(src[i]);
}

void convertFp16ToFp32(const uint16_t* src, float* dst, size_t n) {
  const size_t whole = n & ~static_cast<size_t>(3);
  size_t i = 0;
  for (; i + 16 <= whole; i += 16) {
    float16x8_t a = vreinterpretq_f16_u16(vld1q_u16(src + i));
    float16x8_t b = vreinterpretq_f16_u16(vld1q_u16(src + i + 8));
    vst1q_f32(dst + i, vcvt_f32_f16(vget_low_f16(a)));
    vst1q_f32(dst + i + 4, vcvt_high_f32_f16(a));
    vst1q_f32(dst + i + 8, vcvt_f32_f16(vget_low_f16(b)));
    vst1q_f32(dst + i + 12, vcvt_high_f32_f16(b));
  }
  for (; i < whole; i += 4) vst1q_f32(dst + i, vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(src + i))));
  for (; i < n; ++i) dst[i] = fp16ToFp32(src[i]);
}

void normalizeU8ToFp32(const uint8_t* src, float* dst, size_t n, float mean, float scale) {
  const float32x4_t vmean = vdupq_n_f32(mean);
  const float32x4_t vscale = vdupq_n_f32(scale);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    float32x4_t lo, hi;
    normalize8(vld1_u8(src + i), vmean, vscale, &lo, &hi);
    vst1q_f32(dst + i, lo);
    vst1q_f32(dst + i + 4, hi);
  }
  for (; i < n; ++i) dst[i] = normalizeOne(src[i], mean, scale);
}

void normalizeU8ToFp16(const uint8_t* src, uint16_t* dst, size_t n, float mean, float scale) {
  size_t done = 0;
  if (cpuInfo().fp16Arithmetic) {
    // With n = 37 the half-precision body takes 32 elements and the fp32 path the last 5. Without
    // half arithmetic done stays 0 and the fp32 path takes them all.
    done = n & ~static_cast<size_t>(15);
    fp16arith::normalizeU8(src, dst, done, mean, scale);
  }
  normalizeU8ToFp16Single(src, dst, done, n, mean, scale);
}

void normalizeRgbRowF32(const uint8_t* rgb, float* dst, int n, int offset, float mean, float scale) {
  if (n < 0) return;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(n) + 2;
  // With n = 4 and offset = 1 the stride is 6, so the rows start at dst + 1, 7 and 13, and the
  // zeros go to indices 0, 5, 6, 11, 12 and 17. dst therefore needs room for 3 * (n + 2) floats.
  float* rows[3] = {dst + offset, dst + offset + stride, dst + offset + 2 * stride};
  const float32x4_t vmean = vdupq_n_f32(mean);
  const float32x4_t vscale = vdupq_n_f32(scale);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    uint8x8x3_t px = vld3_u8(rgb + 3 * j);
    for (int c = 0; c < 3; ++c) {
      float32x4_t lo, hi;
      normalize8(px.val[c], vmean, vscale, &lo, &hi);
      vst1q_f32(rows[c] + j, lo);
      vst1q_f32(rows[c] + j + 4, hi);
    }
  }
  for (; j < n; ++j) {
    for (int c = 0; c < 3; ++c) rows[c][j] = normalizeOne(rgb[3 * j + c], mean, scale);
  }
  for (int c = 0; c < 3; ++c) {
    rows[c][n] = 0.0f;
    // With offset 0, index -1 of the first row would lie before dst.
    if (offset == 1) rows[c][-1] = 0.0f;
  }
}

void normalizeRgbRowF16(const uint8_t* rgb, uint16_t* dst, int n, int offset, float mean, float scale) {
  if (n < 0) return;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(n) + 2;
  uint16_t* rows[3] = {dst + offset, dst + offset + stride, dst + offset + 2 * stride};
  int j = 0;
  if (cpuInfo().fp16Arithmetic && n >= 8) {
    // Fewer than 8 pixels remain after this, so the fp32 vector loop below is then skipped and the
    // scalar loop finishes the row.
    j = n & ~7;
    fp16arith::normalizeRgbRow(rgb, rows[0], j, static_cast<int>(stride), mean, scale);
  }
  const float32x4_t vmean = vdupq_n_f32(mean);
  const float32x4_t vscale = vdupq_n_f32(scale);
  for (; j + 8 <= n; j += 8) {
    uint8x8x3_t px = vld3_u8(rgb + 3 * j);
    for (int c = 0; c < 3; ++c) {
      float32x4_t lo, hi;
      normalize8(px.val[c], vmean, vscale, &lo, &hi);
      vst1q_u16(rows[c] + j, vreinterpretq_u16_f16(vcvt_high_f16_f32(vcvt_f16_f32(lo), hi)));
    }
  }
  for (; j < n; ++j) {
    for (int c = 0; c < 3; ++c) rows[c][j] = fp32ToFp16RoundNearest(normalizeOne(rgb[3 * j + c], mean, scale));
  }
  for (int c = 0; c < 3; ++c) {
    rows[c][n] = 0;
    if (offset == 1) rows[c][-1] = 0;
  }
}

}  // namespace face_roi
