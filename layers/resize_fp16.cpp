// Vertical blends of the half-precision bilinear resize, in half-precision arithmetic: call only on a
// processor that has it.
#include <arm_fp16.h>
#include <arm_neon.h>

#include "layers/neon_math.h"
#include "layers/resize.h"

namespace face_roi::simd::raw {
namespace {

// The values past the last whole vector: widened, blended in fp32, rounded once to half.
void blendTailF32(const uint16_t* a, const uint16_t* b, uint16_t* out, size_t from, size_t len, float wy) {
  const float w0 = 1.0f - wy;
  for (size_t i = from; i < len; ++i) {
    out[i] = neon::floatToHalf(w0 * neon::halfToFloat(a[i]) + wy * neon::halfToFloat(b[i]));
  }
}

}  // namespace

void blendRowsF16(const uint16_t* a, const uint16_t* b, uint16_t* out, size_t len, float wy) {
  const float16x8_t w0 = vdupq_n_f16(static_cast<float16_t>(1.0f - wy));
  const float16x8_t w1 = vdupq_n_f16(static_cast<float16_t>(wy));
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    float16x8_t t = vmulq_f16(w0, vreinterpretq_f16_u16(vld1q_u16(a + i)));
    t = vfmaq_f16(t, vreinterpretq_f16_u16(vld1q_u16(b + i)), w1);
    vst1q_u16(out + i, vreinterpretq_u16_f16(t));
  }
  blendTailF32(a, b, out, i, len, wy);
}

void blendRowsF16Lane4(const uint16_t* a, const uint16_t* b, uint16_t* out, size_t len, float wy) {
  const float16x4_t w0 = vdup_n_f16(static_cast<float16_t>(1.0f - wy));
  const float16x4_t w1 = vdup_n_f16(static_cast<float16_t>(wy));
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    float16x4_t t = vmul_f16(w0, vreinterpret_f16_u16(vld1_u16(a + i)));
    t = vfma_f16(t, vreinterpret_f16_u16(vld1_u16(b + i)), w1);
    vst1_u16(out + i, vreinterpret_u16_f16(t));
  }
  blendTailF32(a, b, out, i, len, wy);
}

}  // namespace face_roi::simd::raw
