// NEON building blocks shared by the layer kernels: the fast sigmoid of the activation kernels, and
// exact conversions between half and single precision.
//
// Nothing here uses half-precision arithmetic: widening and narrowing between binary16 and binary32
// (FCVT, FCVTL, FCVTN) are part of plain ARMv8, so these helpers are legal in every source.
//
// The helpers have internal linkage. The half-precision sources include this header too and are built
// for processors with half arithmetic; with external inline linkage an unoptimised build emits one
// shared out-of-line copy per helper, and the linker could give the plain-ARMv8 callers the copy that
// a half-precision source compiled, with whatever instructions that build was free to use.
#pragma once

#include <arm_neon.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace face_roi::neon {
namespace {

// Exact widening of a binary16 value.
inline float halfToFloat(uint16_t bits) {
  __fp16 h;
  std::memcpy(&h, &bits, sizeof h);
  return static_cast<float>(h);
}

// Rounding to nearest even (the processor's default rounding mode), overflow to infinity.
inline uint16_t floatToHalf(float value) {
  __fp16 h = static_cast<__fp16>(value);
  uint16_t bits;
  std::memcpy(&bits, &h, sizeof bits);
  return bits;
}

// Reinterpretation between the bits and the half type (no conversion).
inline __fp16 halfFromBits(uint16_t bits) {
  __fp16 h;
  std::memcpy(&h, &bits, sizeof h);
  return h;
}

inline uint16_t bitsFromHalf(__fp16 h) {
  uint16_t bits;
  std::memcpy(&bits, &h, sizeof bits);
  return bits;
}

// Scalar maximum and minimum through one lane of the vector instructions, so that a remainder
// element behaves exactly like a vector lane (a NaN operand gives NaN).
inline float laneMax(float a, float b) { return vgetq_lane_f32(vmaxq_f32(vdupq_n_f32(a), vdupq_n_f32(b)), 0); }
inline float laneMin(float a, float b) { return vgetq_lane_f32(vminq_f32(vdupq_n_f32(a), vdupq_n_f32(b)), 0); }

inline float32x4_t loadHalf4(const uint16_t* p) { return vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(p))); }

inline void storeHalf4(uint16_t* p, float32x4_t v) { vst1_u16(p, vreinterpret_u16_f16(vcvt_f16_f32(v))); }

// The reference sigmoid of the remainders: expf and an exact division.
inline float sigmoidExact(float x) { return 1.0f / (1.0f + expf(-x)); }

// Which form of the range reduction r := t - k ln 2 a fast sigmoid uses.
enum class Ln2 {
  AddNegative,  // r := t + k * (-0.693147182): the vector-level fp32 kernel
  Subtract,     // r := t - k * 0.693147182: the vector-level fp16 kernel (identical results)
  Split,        // r := (t - k * 0.693359375) + k * 0.000212194442: the ARM-level sigmoid
};

// 1 / (1 + exp(-x)) on four lanes without expf or division: a clamped polynomial exponential and a
// reciprocal estimate refined once (about 16 correct bits). Every product and sum is rounded on its
// own (no fused multiply-add), which is what the references reproduce.
template <Ln2 kForm>
inline float32x4_t fastSigmoid(float32x4_t x) {
  const float32x4_t lo = vreinterpretq_f32_u32(vdupq_n_u32(0xc2b0c0a5u));  // -88.3762589
  const float32x4_t hi = vreinterpretq_f32_u32(vdupq_n_u32(0x42b0c0a5u));  // 88.3762589
  const float32x4_t log2e = vreinterpretq_f32_u32(vdupq_n_u32(0x3fb8aa3bu));
  const float32x4_t half = vdupq_n_f32(0.5f);
  const float32x4_t one = vdupq_n_f32(1.0f);

  // The clamp keeps 2^k a normal float, so the exponent bits below never wrap.
  float32x4_t t = vsubq_f32(vdupq_n_f32(0.0f), x);
  t = vminq_f32(vmaxq_f32(t, lo), hi);
  float32x4_t f = vaddq_f32(vmulq_f32(t, log2e), half);
  float32x4_t k = vcvtq_f32_s32(vcvtq_s32_f32(f));
  // Truncation rounds negative values up; step back by one to get the floor.
  uint32x4_t above = vcgtq_f32(k, f);
  k = vsubq_f32(k, vreinterpretq_f32_u32(vandq_u32(above, vreinterpretq_u32_f32(one))));

  float32x4_t r;
  if constexpr (kForm == Ln2::AddNegative) {
    r = vaddq_f32(t, vmulq_f32(k, vreinterpretq_f32_u32(vdupq_n_u32(0xbf317218u))));
  } else if constexpr (kForm == Ln2::Subtract) {
    r = vsubq_f32(t, vmulq_f32(k, vreinterpretq_f32_u32(vdupq_n_u32(0x3f317218u))));
  } else {
    r = vsubq_f32(t, vmulq_f32(k, vreinterpretq_f32_u32(vdupq_n_u32(0x3f318000u))));
    r = vaddq_f32(r, vmulq_f32(k, vreinterpretq_f32_u32(vdupq_n_u32(0x395e8083u))));
  }

  float32x4_t p = vreinterpretq_f32_u32(vdupq_n_u32(0x39506967u));
  p = vaddq_f32(vmulq_f32(p, r), vreinterpretq_f32_u32(vdupq_n_u32(0x3ab743ceu)));
  p = vaddq_f32(vmulq_f32(p, r), vreinterpretq_f32_u32(vdupq_n_u32(0x3c088908u)));
  p = vaddq_f32(vmulq_f32(p, r), vreinterpretq_f32_u32(vdupq_n_u32(0x3d2aa9c1u)));
  p = vaddq_f32(vmulq_f32(p, r), vreinterpretq_f32_u32(vdupq_n_u32(0x3e2aaaaau)));
  p = vaddq_f32(vmulq_f32(p, r), half);

  float32x4_t e = vaddq_f32(vaddq_f32(r, vmulq_f32(vmulq_f32(r, r), p)), one);
  int32x4_t scaleBits = vaddq_s32(vshlq_n_s32(vcvtq_s32_f32(k), 23), vreinterpretq_s32_f32(one));
  e = vmulq_f32(e, vreinterpretq_f32_s32(scaleBits));

  float32x4_t d = vaddq_f32(e, one);
  float32x4_t y0 = vrecpeq_f32(d);
  return vmulq_f32(y0, vrecpsq_f32(d, y0));
}

}  // namespace
}  // namespace face_roi::neon
