// fp32 activation loops, and the ARM-level sigmoid in both precisions (widening only, no half
// arithmetic), so everything here runs on plain ARMv8.
#include "layers/activation_kernels.h"

#include <arm_neon.h>

#include <cmath>
#include <cstring>

#include "layers/neon_math.h"

namespace face_roi::simd::raw {
namespace {

using neon::Ln2;

using neon::laneMax;
using neon::laneMin;

// The remainders' min and max by comparison: a NaN x fails the test and the bound is taken.
inline float cmpMin(float x, float bound) { return x < bound ? x : bound; }
inline float cmpMax(float x, float bound) { return x > bound ? x : bound; }

inline float leakyScalar(float x, float slope) { return laneMax(x, 0.0f) + slope * laneMin(x, 0.0f); }

inline float hardSigmoidNm(float x, float alpha, float beta) {
  // The remainder's maximum and minimum ignore a NaN (FMAXNM/FMINNM): a NaN input gives 0, as the
  // formula min(max(alpha x + beta, 0), 1) evaluated with those operations says.
  return fminf(fmaxf(alpha * x + beta, 0.0f), 1.0f);
}

inline float32x4_t hardSwish4(float32x4_t x) {
  const float32x4_t sixth = vreinterpretq_f32_u32(vdupq_n_u32(0x3e2aaaabu));
  float32x4_t g = vaddq_f32(vmulq_f32(x, sixth), vdupq_n_f32(0.5f));
  g = vminq_f32(vmaxq_f32(g, vdupq_n_f32(0.0f)), vdupq_n_f32(1.0f));
  return vmulq_f32(x, g);
}

}  // namespace

void copyUnlessSame(const void* in, void* out, size_t n, size_t elementSize) {
  // An in-place layer of an unknown kind already holds its result; copying a buffer onto itself
  // would be undefined.
  if (in == out || n == 0) return;
  std::memmove(out, in, n * elementSize);
}

void activationF32(const float* in, float* out, size_t n, const ActivationParams& p) {
  size_t i = 0;
  const float32x4_t zero = vdupq_n_f32(0.0f);
  switch (p.kind) {
    case 1:
      for (; i + 16 <= n; i += 16) {
        float32x4_t a = vld1q_f32(in + i), b = vld1q_f32(in + i + 4);
        float32x4_t c = vld1q_f32(in + i + 8), d = vld1q_f32(in + i + 12);
        vst1q_f32(out + i, vmaxq_f32(a, zero));
        vst1q_f32(out + i + 4, vmaxq_f32(b, zero));
        vst1q_f32(out + i + 8, vmaxq_f32(c, zero));
        vst1q_f32(out + i + 12, vmaxq_f32(d, zero));
      }
      // The remainder uses the NaN-ignoring maximum: a NaN becomes 0 here.
      for (; i + 8 <= n; i += 8) {
        float32x4_t a = vld1q_f32(in + i), b = vld1q_f32(in + i + 4);
        vst1q_f32(out + i, vmaxnmq_f32(a, zero));
        vst1q_f32(out + i + 4, vmaxnmq_f32(b, zero));
      }
      for (; i < n; ++i) out[i] = fmaxf(in[i], 0.0f);
      break;
    case 2: {
      const float32x4_t up = vdupq_n_f32(p.upper);
      for (; i + 4 <= n; i += 4) vst1q_f32(out + i, vminq_f32(vmaxq_f32(vld1q_f32(in + i), zero), up));
      // Clamped the other way round: with upper < 0 this gives 0 where the main loop gives upper.
      for (; i < n; ++i) out[i] = cmpMax(cmpMin(in[i], p.upper), 0.0f);
      break;
    }
    case 3:
      // PReLU indexes by channel: the caller uses preluF32.
      break;
    case 4:
      for (; i < n; ++i) out[i] = tanhf(in[i]);
      break;
    case 5:
      for (; i + 4 <= n; i += 4) vst1q_f32(out + i, neon::fastSigmoid<Ln2::AddNegative>(vld1q_f32(in + i)));
      for (; i < n; ++i) out[i] = neon::sigmoidExact(in[i]);
      break;
    case 6: {
      const float32x4_t s = vdupq_n_f32(p.slope);
      for (; i + 4 <= n; i += 4) {
        float32x4_t x = vld1q_f32(in + i);
        vst1q_f32(out + i, vaddq_f32(vmaxq_f32(x, zero), vmulq_f32(s, vminq_f32(x, zero))));
      }
      for (; i < n; ++i) out[i] = leakyScalar(in[i], p.slope);
      break;
    }
    case 7:
      for (; i + 4 <= n; i += 4) {
        float32x4_t x = vld1q_f32(in + i);
        vst1q_f32(out + i, vmulq_f32(x, neon::fastSigmoid<Ln2::AddNegative>(x)));
      }
      for (; i < n; ++i) out[i] = in[i] / (1.0f + expf(-in[i]));
      break;
    case 8: {
      const float32x4_t al = vdupq_n_f32(p.alpha), be = vdupq_n_f32(p.beta), one = vdupq_n_f32(1.0f);
      for (; i + 16 <= n; i += 16) {
        for (int j = 0; j < 16; j += 4) {
          float32x4_t y = vaddq_f32(vmulq_f32(al, vld1q_f32(in + i + j)), be);
          vst1q_f32(out + i + j, vminq_f32(vmaxq_f32(y, zero), one));
        }
      }
      for (; i + 4 <= n; i += 4) {
        float32x4_t y = vaddq_f32(vmulq_f32(al, vld1q_f32(in + i)), be);
        vst1q_f32(out + i, vminnmq_f32(vmaxnmq_f32(y, zero), one));
      }
      for (; i < n; ++i) out[i] = hardSigmoidNm(in[i], p.alpha, p.beta);
      break;
    }
    case 9:
      for (; i + 16 <= n; i += 16) {
        for (int j = 0; j < 16; j += 4) vst1q_f32(out + i + j, hardSwish4(vld1q_f32(in + i + j)));
      }
      for (; i + 4 <= n; i += 4) vst1q_f32(out + i, hardSwish4(vld1q_f32(in + i)));
      for (; i < n; ++i) out[i] = vgetq_lane_f32(hardSwish4(vdupq_n_f32(in[i])), 0);
      break;
    case 10: {
      const float32x4_t lo = vdupq_n_f32(p.low), hi = vdupq_n_f32(p.high);
      for (; i + 4 <= n; i += 4) vst1q_f32(out + i, vminq_f32(vmaxq_f32(vld1q_f32(in + i), lo), hi));
      // With low > high this gives low where the main loop gives high.
      for (; i < n; ++i) out[i] = cmpMax(cmpMin(in[i], p.high), p.low);
      break;
    }
    default:
      copyUnlessSame(in, out, n, sizeof(float));
      break;
  }
}

void preluF32(const float* in, float* out, size_t rows, size_t channels, const float* slopes) {
  for (size_t r = 0; r < rows; ++r) {
    const float* x = in + r * channels;
    float* y = out + r * channels;
    for (size_t c = 0; c < channels; ++c) y[c] = x[c] < 0.0f ? x[c] * slopes[c] : x[c];
  }
}

void preluF16(const uint16_t* in, uint16_t* out, size_t rows, size_t channels, const uint16_t* slopes) {
  // Comparing the widened value with 0 is the same test as comparing the half.
  for (size_t r = 0; r < rows; ++r) {
    const uint16_t* x = in + r * channels;
    uint16_t* y = out + r * channels;
    for (size_t c = 0; c < channels; ++c) {
      float v = neon::halfToFloat(x[c]);
      y[c] = v < 0.0f ? neon::floatToHalf(v * neon::halfToFloat(slopes[c])) : x[c];
    }
  }
}

void sigmoidArmF32(const float* in, float* out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    float32x4_t a = vld1q_f32(in + i), b = vld1q_f32(in + i + 4);
    float32x4_t c = vld1q_f32(in + i + 8), d = vld1q_f32(in + i + 12);
    vst1q_f32(out + i, neon::fastSigmoid<Ln2::Split>(a));
    vst1q_f32(out + i + 4, neon::fastSigmoid<Ln2::Split>(b));
    vst1q_f32(out + i + 8, neon::fastSigmoid<Ln2::Split>(c));
    vst1q_f32(out + i + 12, neon::fastSigmoid<Ln2::Split>(d));
  }
  // Groups of four and single elements alike use expf and an exact division.
  for (; i < n; ++i) out[i] = neon::sigmoidExact(in[i]);
}

void sigmoidArmF16(const uint16_t* in, uint16_t* out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    float32x4_t v[4];
    for (int j = 0; j < 4; ++j) v[j] = neon::loadHalf4(in + i + 4 * j);
    for (int j = 0; j < 4; ++j) neon::storeHalf4(out + i + 4 * j, neon::fastSigmoid<Ln2::Split>(v[j]));
  }
  for (; i < n; ++i) out[i] = neon::floatToHalf(neon::sigmoidExact(neon::halfToFloat(in[i])));
}

}  // namespace face_roi::simd::raw
