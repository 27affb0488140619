/*
 * Computes (byte - mean) * scale wholly in half precision, eight lanes at a time, for a flat array
 * or for interleaved RGB split into three rows. Neither function has a tail loop: elements beyond
 * the last whole group are left unwritten, so the caller must finish them.
 */
#include "runtime/convert_fp16.h"

#include <arm_neon.h>

namespace face_roi {
namespace fp16arith {

void normalizeU8(const uint8_t* src, uint16_t* dst, size_t n, float mean, float scale) {
  // Mean and scale are rounded to half once; each byte is exact in half.
  const float16x8_t vmean = vdupq_n_f16(static_cast<float16_t>(mean));
  // Between 64 and 128 half values are 0.0625 apart, so a mean of 100.3 is used as 100.3125.
  const float16x8_t vscale = vdupq_n_f16(static_cast<float16_t>(scale));
  for (size_t i = 0; i + 16 <= n; i += 16) {
    uint8x16_t bytes = vld1q_u8(src + i);
    float16x8_t lo = vcvtq_f16_u16(vmovl_u8(vget_low_u8(bytes)));
    float16x8_t hi = vcvtq_f16_u16(vmovl_high_u8(bytes));
    lo = vmulq_f16(vsubq_f16(lo, vmean), vscale);
    hi = vmulq_f16(vsubq_f16(hi, vmean), vscale);
    vst1q_u16(dst + i, vreinterpretq_u16_f16(lo));
    vst1q_u16(dst + i + 8, vreinterpretq_u16_f16(hi));
  }
}

void normalizeRgbRow(const uint8_t* rgb, uint16_t* dst, int pixels, int rowStride, float mean,
                     float scale) {
  const float16x8_t vmean = vdupq_n_f16(static_cast<float16_t>(mean));
  const float16x8_t vscale = vdupq_n_f16(static_cast<float16_t>(scale));
  uint16_t* row0 = dst;
  uint16_t* row1 = dst + rowStride;
  // Widened before doubling, so that the product cannot overflow int.
  uint16_t* row2 = dst + 2 * static_cast<ptrdiff_t>(rowStride);
  for (int j = 0; j + 8 <= pixels; j += 8) {
    // Reads 24 bytes and separates them by channel: val[0] receives bytes 0, 3, 6 and so on up to
    // 21.
    uint8x8x3_t px = vld3_u8(rgb + 3 * j);
    float16x8_t c0 = vcvtq_f16_u16(vmovl_u8(px.val[0]));
    float16x8_t c1 = vcvtq_f16_u16(vmovl_u8(px.val[1]));
    float16x8_t c2 = vcvtq_f16_u16(vmovl_u8(px.val[2]));
    vst1q_u16(row0 + j, vreinterpretq_u16_f16(vmulq_f16(vsubq_f16(c0, vmean), vscale)));
    vst1q_u16(row1 + j, vreinterpretq_u16_f16(vmulq_f16(vsubq_f16(c1, vmean), vscale)));
    vst1q_u16(row2 + j, vreinterpretq_u16_f16(vmulq_f16(vsubq_f16(c2, vmean), vscale)));
  }
}

}  // namespace fp16arith
}  // namespace face_roi
