// The single-precision pooling members (plain ARMv8 vector code).
#include <arm_neon.h>

#include <cfloat>

#include "layers/pooling/pool_rows.h"
#include "layers/pooling/pooling.h"

namespace face_roi {

namespace {

// The lowest finite float (bits 0xFF7FFFFF): the start of every fp32 maximum, so that an fp32 output
// is never below it, even over cells of minus infinity.
alignas(16) constexpr uint32_t kLowestF32Pattern[4] = {0xff7fffffu, 0xff7fffffu, 0xff7fffffu, 0xff7fffffu};

struct F32x4 {
  using T = float;
  using V = float32x4_t;
  static constexpr int kLanes = 4;
  static V load(const T* p) { return vld1q_f32(p); }
  static void store(T* p, V v) { vst1q_f32(p, v); }
  static V max(V a, V b) { return vmaxq_f32(a, b); }
  static V add(V a, V b) { return vaddq_f32(a, b); }
  static V mul(V a, V b) { return vmulq_f32(a, b); }
  static V lowest() { return vdupq_n_f32(-FLT_MAX); }
  static V zero() { return vdupq_n_f32(0.0f); }
  static V reciprocal(float r) { return vdupq_n_f32(r); }
  static const void* lowestPattern() { return kLowestF32Pattern; }
};

struct F32Scalar {
  using T = float;
  static float load(T v) { return v; }
  static T store(float v) { return v; }
  static float lowest() { return -FLT_MAX; }
  static float roundReciprocal(float r) { return r; }
};

}  // namespace

namespace simd {

void maxPoolF32x4Border(core::Pooling* l, int32_t* cursor, int32_t end, int32_t oy) {
  pooling::maxPoolBorder<F32x4, 1>(l, cursor, end, oy);
}
void maxPoolF32x8Border(core::Pooling* l, int32_t* cursor, int32_t end, int32_t oy) {
  pooling::maxPoolBorder<F32x4, 2>(l, cursor, end, oy);
}
int maxPoolF32x4(core::Pooling* l) { return pooling::maxPoolRows<F32x4, 1>(l, maxPoolF32x4Border); }
int maxPoolF32x8(core::Pooling* l) { return pooling::maxPoolRows<F32x4, 2>(l, maxPoolF32x8Border); }

int maxPool3x3S2F32x4(core::Pooling* l) { return pooling::maxPool3x3S2Tiles<F32x4, 1>(l, maxPoolF32x4Border); }
int maxPool3x3S2F32x8(core::Pooling* l) { return pooling::maxPool3x3S2Tiles<F32x4, 2>(l, maxPoolF32x8Border); }

void avgPoolF32x4Border(core::Pooling* l, int32_t* cursor, int32_t end, int32_t oy) {
  pooling::avgPoolBorder<F32x4, 1>(l, cursor, end, oy);
}
int avgPoolF32x4(core::Pooling* l) { return pooling::avgPoolRows<F32x4, 1>(l, avgPoolF32x4Border); }
// Its border columns are computed in the driver's own source, by the same per-column rule.
int avgPoolF32x8(core::Pooling* l) { return pooling::avgPoolRows<F32x4, 2>(l, pooling::avgPoolBorder<F32x4, 2>); }

int poolScalarF32(core::Pooling* l, int average) { return pooling::poolScalarRows<F32Scalar>(l, average); }

// 8 channels (two vectors) when they divide the count, else 4-channel blocks with the last shifted
// back; fewer than 4 channels go to the scalar member.
int globalAvgPoolF32(core::Pooling* l) {
  pooling::GlobalAvg<float> ga;
  if (!pooling::globalAvgSetup(l, &ga)) return 0;
  if (ga.c < 1) return 1;
  if (ga.c < 4) return poolScalarF32(l, 1);
  const float32x4_t factor = pooling::globalFactor<F32x4>(ga.pixels);
  if (ga.c % 8 == 0) {
    pooling::globalAvgBlocks<F32x4, 2>(ga, factor, 0, ga.c, false);
  } else {
    pooling::globalAvgBlocks<F32x4, 1>(ga, factor, 0, ga.c, true);
  }
  return 1;
}

}  // namespace simd

namespace arm {

// 32 channels (eight vectors) while a whole block fits, then 4-channel blocks up to the last multiple
// of 4; nothing is shifted (the rule sends only multiples of 4 here).
int globalAvgPoolF32(core::Pooling* l) {
  pooling::GlobalAvg<float> ga;
  if (!pooling::globalAvgSetup(l, &ga)) return 0;
  if (ga.c < 1) return 1;
  // A count the rule does not send here would leave its last channels unwritten.
  if (ga.c % 4 != 0) return simd::globalAvgPoolF32(l);
  const float32x4_t factor = pooling::globalFactor<F32x4>(ga.pixels);
  const int32_t wide = ga.c / 32 * 32;
  pooling::globalAvgBlocks<F32x4, 8>(ga, factor, 0, wide, false);
  pooling::globalAvgBlocks<F32x4, 1>(ga, factor, wide, ga.c / 4 * 4, false);
  return 1;
}

}  // namespace arm
}  // namespace face_roi
