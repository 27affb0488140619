// Half-precision activation loops on 8-lane and 4-lane half vectors. Built with half-precision
// arithmetic: call only on a processor that has it.
//
// The 4-lane build is the one a half-precision run would take on a processor without 8-lane half
// kernels; it still computes in half precision, and since a run is in half precision only where that
// arithmetic exists, the layers reach it only when the processor test is forced. It is kept here with
// the other half-precision code.
#include <arm_fp16.h>
#include <arm_neon.h>

#include <cmath>

#include "layers/activation_kernels.h"
#include "layers/neon_math.h"

namespace face_roi::simd::raw {
namespace {

using neon::halfToFloat;
using neon::floatToHalf;

struct Lanes8 {
  using V = float16x8_t;
  static constexpr size_t kLanes = 8;
  static V load(const uint16_t* p) { return vreinterpretq_f16_u16(vld1q_u16(p)); }
  static void store(uint16_t* p, V v) { vst1q_u16(p, vreinterpretq_u16_f16(v)); }
  static V dup(float16_t x) { return vdupq_n_f16(x); }
  static V max(V a, V b) { return vmaxq_f16(a, b); }
  static V min(V a, V b) { return vminq_f16(a, b); }
  static V mul(V a, V b) { return vmulq_f16(a, b); }
  static V fma(V acc, V a, V b) { return vfmaq_f16(acc, a, b); }
  template <typename F>
  static V viaFloat(V x, F f) {
    float32x4_t lo = f(vcvt_f32_f16(vget_low_f16(x)));
    float32x4_t hi = f(vcvt_high_f32_f16(x));
    return vcvt_high_f16_f32(vcvt_f16_f32(lo), hi);
  }
};

struct Lanes4 {
  using V = float16x4_t;
  static constexpr size_t kLanes = 4;
  static V load(const uint16_t* p) { return vreinterpret_f16_u16(vld1_u16(p)); }
  static void store(uint16_t* p, V v) { vst1_u16(p, vreinterpret_u16_f16(v)); }
  static V dup(float16_t x) { return vdup_n_f16(x); }
  static V max(V a, V b) { return vmax_f16(a, b); }
  static V min(V a, V b) { return vmin_f16(a, b); }
  static V mul(V a, V b) { return vmul_f16(a, b); }
  static V fma(V acc, V a, V b) { return vfma_f16(acc, a, b); }
  template <typename F>
  static V viaFloat(V x, F f) {
    return vcvt_f16_f32(f(vcvt_f32_f16(x)));
  }
};

inline float16_t toH(float x) { return static_cast<float16_t>(x); }
inline float16_t bitsH(uint16_t b) { return neon::halfFromBits(b); }
inline uint16_t hBits(float16_t h) { return neon::bitsFromHalf(h); }

// fp32 formulas of the remainders, each rounded once to half.
inline float cmpMin(float x, float bound) { return x < bound ? x : bound; }
inline float cmpMax(float x, float bound) { return x > bound ? x : bound; }
using neon::laneMax;
using neon::laneMin;
inline float hardSwishF32(float x) {
  float g = laneMin(laneMax(x * 0.166666672f + 0.5f, 0.0f), 1.0f);
  return x * g;
}

template <typename L, typename F>
inline void mainLoop(const uint16_t* in, uint16_t* out, size_t& i, size_t n, size_t step, F f) {
  for (; i + step <= n; i += step) {
    for (size_t j = 0; j < step; j += L::kLanes) L::store(out + i + j, f(L::load(in + i + j)));
  }
}

template <typename L>
void activationHalf(const uint16_t* in, uint16_t* out, size_t n, const ActivationParams& p) {
  using V = typename L::V;
  const size_t wide = 4 * L::kLanes;  // kinds 1, 8 and 9
  const size_t narrow = L::kLanes;    // kinds 2, 5, 6, 7 and 10
  const V zero = L::dup(toH(0.0f));
  size_t i = 0;
  switch (p.kind) {
    case 1:
      mainLoop<L>(in, out, i, n, wide, [&](V x) { return L::max(x, zero); });
      // As in fp32, the remainder takes the NaN-ignoring maximum (a NaN gives 0).
      for (; i < n; ++i) out[i] = hBits(vmaxnmh_f16(bitsH(in[i]), toH(0.0f)));
      break;
    case 2: {
      const V up = L::dup(toH(p.upper));
      mainLoop<L>(in, out, i, n, narrow, [&](V x) { return L::min(L::max(x, zero), up); });
      for (; i < n; ++i) out[i] = floatToHalf(cmpMax(cmpMin(halfToFloat(in[i]), p.upper), 0.0f));
      break;
    }
    case 3:
      // PReLU indexes by channel: the caller uses preluF16.
      break;
    case 4:
      for (; i < n; ++i) out[i] = floatToHalf(tanhf(halfToFloat(in[i])));
      break;
    case 5:
      mainLoop<L>(in, out, i, n, narrow, [&](V x) {
        return L::viaFloat(x, [](float32x4_t v) { return neon::fastSigmoid<neon::Ln2::Subtract>(v); });
      });
      for (; i < n; ++i) out[i] = floatToHalf(neon::sigmoidExact(halfToFloat(in[i])));
      break;
    case 6: {
      const V s = L::dup(toH(p.slope));
      mainLoop<L>(in, out, i, n, narrow, [&](V x) { return L::fma(L::max(x, zero), L::min(x, zero), s); });
      for (; i < n; ++i) {
        float x = halfToFloat(in[i]);
        out[i] = floatToHalf(laneMax(x, 0.0f) + p.slope * laneMin(x, 0.0f));
      }
      break;
    }
    case 7:
      mainLoop<L>(in, out, i, n, narrow, [&](V x) {
        return L::viaFloat(x, [](float32x4_t v) { return vmulq_f32(v, neon::fastSigmoid<neon::Ln2::Subtract>(v)); });
      });
      for (; i < n; ++i) {
        float x = halfToFloat(in[i]);
        out[i] = floatToHalf(x / (1.0f + expf(-x)));
      }
      break;
    case 8: {
      const V al = L::dup(toH(p.alpha)), be = L::dup(toH(p.beta)), one = L::dup(toH(1.0f));
      mainLoop<L>(in, out, i, n, wide, [&](V x) { return L::min(L::max(L::fma(be, x, al), zero), one); });
      // NaN-ignoring maximum and minimum, as in the fp32 remainder: a NaN input gives 0.
      for (; i < n; ++i) {
        float x = halfToFloat(in[i]);
        out[i] = floatToHalf(fminf(fmaxf(p.alpha * x + p.beta, 0.0f), 1.0f));
      }
      break;
    }
    case 9: {
      const V sixth = L::dup(bitsH(0x3155)), half = L::dup(toH(0.5f)), one = L::dup(toH(1.0f));
      mainLoop<L>(in, out, i, n, wide,
                  [&](V x) { return L::mul(x, L::min(L::max(L::fma(half, x, sixth), zero), one)); });
      for (; i < n; ++i) out[i] = floatToHalf(hardSwishF32(halfToFloat(in[i])));
      break;
    }
    case 10: {
      const V lo = L::dup(toH(p.low)), hi = L::dup(toH(p.high));
      mainLoop<L>(in, out, i, n, narrow, [&](V x) { return L::min(L::max(x, lo), hi); });
      for (; i < n; ++i) out[i] = floatToHalf(cmpMax(cmpMin(halfToFloat(in[i]), p.high), p.low));
      break;
    }
    default:
      copyUnlessSame(in, out, n, sizeof(uint16_t));
      break;
  }
}

}  // namespace

void activationF16(const uint16_t* in, uint16_t* out, size_t n, const ActivationParams& params) {
  activationHalf<Lanes8>(in, out, n, params);
}

void activationF16Lane4(const uint16_t* in, uint16_t* out, size_t n, const ActivationParams& params) {
  activationHalf<Lanes4>(in, out, n, params);
}

}  // namespace face_roi::simd::raw
