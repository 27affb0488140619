// The half-precision pooling members: 8-lane vectors (16- and 8-channel blocks) for processors with
// half-precision arithmetic, 4-lane vectors (the Lane4 members and the 4-channel blocks), and the
// one-value-at-a-time member, which widens to single precision.
#include <arm_neon.h>

#include "layers/pooling/pool_rows.h"
#include "layers/pooling/pooling.h"

namespace face_roi {

namespace {

// Minus infinity (0xFC00) in every lane: the start of every half-precision maximum.
alignas(16) constexpr uint16_t kMinusInfF16Pattern[8] = {0xfc00u, 0xfc00u, 0xfc00u, 0xfc00u,
                                                          0xfc00u, 0xfc00u, 0xfc00u, 0xfc00u};

inline const float16_t* asHalf(const uint16_t* p) { return reinterpret_cast<const float16_t*>(p); }
inline float16_t* asHalf(uint16_t* p) { return reinterpret_cast<float16_t*>(p); }

// Halves are compared and added directly, without conversion; r is rounded to half (nearest even)
// once and the products are half products.
struct F16x8 {
  using T = uint16_t;
  using V = float16x8_t;
  static constexpr int kLanes = 8;
  static V load(const T* p) { return vld1q_f16(asHalf(p)); }
  static void store(T* p, V v) { vst1q_f16(asHalf(p), v); }
  static V max(V a, V b) { return vmaxq_f16(a, b); }
  static V add(V a, V b) { return vaddq_f16(a, b); }
  static V mul(V a, V b) { return vmulq_f16(a, b); }
  static V lowest() { return vreinterpretq_f16_u16(vdupq_n_u16(0xfc00u)); }
  static V zero() { return vdupq_n_f16(0); }
  static V reciprocal(float r) { return vdupq_n_f16(static_cast<float16_t>(r)); }
  static const void* lowestPattern() { return kMinusInfF16Pattern; }
};

struct F16x4 {
  using T = uint16_t;
  using V = float16x4_t;
  static constexpr int kLanes = 4;
  static V load(const T* p) { return vld1_f16(asHalf(p)); }
  static void store(T* p, V v) { vst1_f16(asHalf(p), v); }
  static V max(V a, V b) { return vmax_f16(a, b); }
  static V add(V a, V b) { return vadd_f16(a, b); }
  static V mul(V a, V b) { return vmul_f16(a, b); }
  static V lowest() { return vreinterpret_f16_u16(vdup_n_u16(0xfc00u)); }
  static V zero() { return vdup_n_f16(0); }
  static V reciprocal(float r) { return vdup_n_f16(static_cast<float16_t>(r)); }
  static const void* lowestPattern() { return kMinusInfF16Pattern; }
};

// Widened to single precision when read, rounded to half (nearest even) once at the store; r rounded
// to half and widened back before use.
struct F16Scalar {
  using T = uint16_t;
  static float load(T v) {
    float16_t h;
    std::memcpy(&h, &v, sizeof h);
    return static_cast<float>(h);
  }
  static T store(float v) {
    const float16_t h = static_cast<float16_t>(v);
    T bits;
    std::memcpy(&bits, &h, sizeof bits);
    return bits;
  }
  static float lowest() { return -__builtin_inff(); }
  static float roundReciprocal(float r) { return static_cast<float>(static_cast<float16_t>(r)); }
};

}  // namespace

namespace simd {

void maxPoolF16x4Border(core::Pooling* l, int32_t* cursor, int32_t end, int32_t oy) {
  pooling::maxPoolBorder<F16x4, 1>(l, cursor, end, oy);
}
void maxPoolF16x8Border(core::Pooling* l, int32_t* cursor, int32_t end, int32_t oy) {
  pooling::maxPoolBorder<F16x8, 1>(l, cursor, end, oy);
}
void maxPoolF16x8Lane4Border(core::Pooling* l, int32_t* cursor, int32_t end, int32_t oy) {
  pooling::maxPoolBorder<F16x4, 2>(l, cursor, end, oy);
}
void maxPoolF16x16Border(core::Pooling* l, int32_t* cursor, int32_t end, int32_t oy) {
  pooling::maxPoolBorder<F16x8, 2>(l, cursor, end, oy);
}
int maxPoolF16x4(core::Pooling* l) { return pooling::maxPoolRows<F16x4, 1>(l, maxPoolF16x4Border); }
int maxPoolF16x8(core::Pooling* l) { return pooling::maxPoolRows<F16x8, 1>(l, maxPoolF16x8Border); }
int maxPoolF16x8Lane4(core::Pooling* l) { return pooling::maxPoolRows<F16x4, 2>(l, maxPoolF16x8Lane4Border); }
int maxPoolF16x16(core::Pooling* l) { return pooling::maxPoolRows<F16x8, 2>(l, maxPoolF16x16Border); }

int maxPool3x3S2F16x4(core::Pooling* l) { return pooling::maxPool3x3S2Tiles<F16x4, 1>(l, maxPoolF16x4Border); }
int maxPool3x3S2F16x8(core::Pooling* l) { return pooling::maxPool3x3S2Tiles<F16x8, 1>(l, maxPoolF16x8Border); }
int maxPool3x3S2F16x8Lane4(core::Pooling* l) {
  return pooling::maxPool3x3S2Tiles<F16x4, 2>(l, maxPoolF16x8Lane4Border);
}
int maxPool3x3S2F16x16(core::Pooling* l) { return pooling::maxPool3x3S2Tiles<F16x8, 2>(l, maxPoolF16x16Border); }

void avgPoolF16x4Border(core::Pooling* l, int32_t* cursor, int32_t end, int32_t oy) {
  pooling::avgPoolBorder<F16x4, 1>(l, cursor, end, oy);
}
void avgPoolF16x8Border(core::Pooling* l, int32_t* cursor, int32_t end, int32_t oy) {
  pooling::avgPoolBorder<F16x8, 1>(l, cursor, end, oy);
}
int avgPoolF16x4(core::Pooling* l) { return pooling::avgPoolRows<F16x4, 1>(l, avgPoolF16x4Border); }
int avgPoolF16x8(core::Pooling* l) { return pooling::avgPoolRows<F16x8, 1>(l, avgPoolF16x8Border); }
// These two compute their border columns in the driver's own source, by the same per-column rule.
int avgPoolF16x8Lane4(core::Pooling* l) { return pooling::avgPoolRows<F16x4, 2>(l, pooling::avgPoolBorder<F16x4, 2>); }
int avgPoolF16x16(core::Pooling* l) { return pooling::avgPoolRows<F16x8, 2>(l, pooling::avgPoolBorder<F16x8, 2>); }

int poolScalarF16(core::Pooling* l, int average) { return pooling::poolScalarRows<F16Scalar>(l, average); }

// 16 channels (two 8-lane vectors) when they divide the count; else 8-channel blocks from 8 channels
// on, 4-channel ones below, the last block shifted back; fewer than 4 channels go to the scalar member.
int globalAvgPoolF16(core::Pooling* l) {
  pooling::GlobalAvg<uint16_t> ga;
  if (!pooling::globalAvgSetup(l, &ga)) return 0;
  if (ga.c < 1) return 1;
  if (ga.c < 4) return poolScalarF16(l, 1);
  if (ga.c % 16 == 0) {
    pooling::globalAvgBlocks<F16x8, 2>(ga, pooling::globalFactor<F16x8>(ga.pixels), 0, ga.c, false);
  } else if (ga.c >= 8) {
    pooling::globalAvgBlocks<F16x8, 1>(ga, pooling::globalFactor<F16x8>(ga.pixels), 0, ga.c, true);
  } else {
    pooling::globalAvgBlocks<F16x4, 1>(ga, pooling::globalFactor<F16x4>(ga.pixels), 0, ga.c, true);
  }
  return 1;
}

// 8 channels (two 4-lane vectors) when they divide the count, else 4-channel blocks with the last
// shifted back; fewer than 4 channels go to the scalar member.
int globalAvgPoolF16Lane4(core::Pooling* l) {
  pooling::GlobalAvg<uint16_t> ga;
  if (!pooling::globalAvgSetup(l, &ga)) return 0;
  if (ga.c < 1) return 1;
  if (ga.c < 4) return poolScalarF16(l, 1);
  const float16x4_t factor = pooling::globalFactor<F16x4>(ga.pixels);
  if (ga.c % 8 == 0) {
    pooling::globalAvgBlocks<F16x4, 2>(ga, factor, 0, ga.c, false);
  } else {
    pooling::globalAvgBlocks<F16x4, 1>(ga, factor, 0, ga.c, true);
  }
  return 1;
}

}  // namespace simd
}  // namespace face_roi
