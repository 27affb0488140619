// One-output-channel convolution, fp16: the deep member (groups of 8 in 8-lane half partial sums), the
// general member (groups of 4 in 4-lane half partial sums), both with fp32 scalar sums and one rounding
// to half at the store; and the 1x3 and 3x1 line members over 8 (and, in the 4-lane builds, 4) output
// columns with half-precision fused multiply-adds.
#include <arm_neon.h>

#include "layers/conv/conv_out1.h"
#include "layers/conv/conv_out1_impl.h"
#include "layers/neon_math.h"

namespace face_roi::simd {

namespace {

float widenHalf(uint16_t v) { return neon::halfToFloat(v); }
uint16_t narrowHalf(float v) { return neon::floatToHalf(v); }

const float16_t* asHalf(const uint16_t* p) { return reinterpret_cast<const float16_t*>(p); }

struct GroupsF16x8 {
  using Storage = uint16_t;
  using Partial = float16x8_t;
  static constexpr int64_t kGroup = 8;
  static Partial zero() { return vdupq_n_f16(0); }
  static Partial accumulate(Partial p, const uint16_t* w, const uint16_t* x) {
    return vfmaq_f16(p, vld1q_f16(asHalf(w)), vld1q_f16(asHalf(x)));
  }
  static float addLanes(float sum, Partial p) {
    float lanes[8];
    vst1q_f32(lanes, vcvt_f32_f16(vget_low_f16(p)));
    vst1q_f32(lanes + 4, vcvt_high_f32_f16(p));
    for (float lane : lanes) sum = sum + lane;
    return sum;
  }
  static float widen(uint16_t v) { return widenHalf(v); }
  static uint16_t narrow(float v) { return narrowHalf(v); }
};

struct GroupsF16x4 {
  using Storage = uint16_t;
  using Partial = float16x4_t;
  static constexpr int64_t kGroup = 4;
  static Partial zero() { return vdup_n_f16(0); }
  static Partial accumulate(Partial p, const uint16_t* w, const uint16_t* x) {
    return vfma_f16(p, vld1_f16(asHalf(w)), vld1_f16(asHalf(x)));
  }
  static float addLanes(float sum, Partial p) {
    float lanes[4];
    vst1q_f32(lanes, vcvt_f32_f16(p));
    for (float lane : lanes) sum = sum + lane;
    return sum;
  }
  static float widen(uint16_t v) { return widenHalf(v); }
  static uint16_t narrow(float v) { return narrowHalf(v); }
};

// Shared by both line widths: the data and the border's arithmetic.
struct LineHalf {
  using Storage = uint16_t;
  using E = float16_t;
  using Epilogue = EpilogueF16;
  static constexpr int kSlot = kDataFp16;
  static float widen(uint16_t v) { return widenHalf(v); }
  static E toE(uint16_t v) { return neon::halfFromBits(v); }
  static uint16_t fromE(E v) { return neon::bitsFromHalf(v); }
  // Product and sum in fp32, the sum rounded to half after every addition.
  static E borderAdd(E value, float w, float x) {
    const float product = w * x;
    return static_cast<E>(static_cast<float>(value) + product);
  }
};

struct LineF16x8 : LineHalf {
  using V = float16x8_t;
  static constexpr int kLanes = 8;
  static V broadcast(E v) { return vdupq_n_f16(v); }
  static V load(const E* p) { return vld1q_f16(p); }
  static void store(E* p, V v) { vst1q_f16(p, v); }
  static V mac(V acc, V x, E w) { return vfmaq_f16(acc, x, vdupq_n_f16(w)); }
};

struct LineF16x4 : LineHalf {
  using V = float16x4_t;
  static constexpr int kLanes = 4;
  static V broadcast(E v) { return vdup_n_f16(v); }
  static V load(const E* p) { return vld1_f16(p); }
  static void store(E* p, V v) { vst1_f16(p, v); }
  static V mac(V acc, V x, E w) { return vfma_f16(acc, x, vdup_n_f16(w)); }
};

using Out1DeepF16 = Out1General<GroupsF16x8>;
using Out1F16 = Out1General<GroupsF16x4>;
using K1x3F16 = Out1Line<LineF16x8, false>;
using K3x1F16 = Out1Line<LineF16x8, true>;
using K1x3F16Lane4 = Out1Line<LineF16x4, false>;
using K3x1F16Lane4 = Out1Line<LineF16x4, true>;

}  // namespace

// The two general borders are one operation on widened halves.
void convOut1DeepF16Border(ConvOut1RowContext* row, int32_t end) { Out1F16::border(row, end); }
void convOut1F16Border(ConvOut1RowContext* row, int32_t end) { Out1F16::border(row, end); }

int convOut1DeepF16(core::Conv* layer) { return Out1DeepF16::run(layer, convOut1DeepF16Border); }
int convOut1F16(core::Conv* layer) { return Out1F16::run(layer, convOut1F16Border); }

// The six line borders are one operation (the lane count only matters to the steps).
void convOut1K1x3F16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                           Activation* act) {
  K1x3F16::border(layer, cursor, end, oy, bias, act);
}
void convOut1K3x1F16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                           Activation* act) {
  K1x3F16::border(layer, cursor, end, oy, bias, act);
}
void convOut1K1x3F16Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                                const uint16_t* bias, Activation* act) {
  K1x3F16::border(layer, cursor, end, oy, bias, act);
}
void convOut1K3x1F16Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                                const uint16_t* bias, Activation* act) {
  K1x3F16::border(layer, cursor, end, oy, bias, act);
}

int convOut1K1x3F16(core::Conv* layer) { return K1x3F16::run(layer, convOut1K1x3F16Border); }
int convOut1K3x1F16(core::Conv* layer) { return K3x1F16::run(layer, convOut1K3x1F16Border); }
int convOut1K1x3F16Lane4(core::Conv* layer) { return K1x3F16Lane4::run(layer, convOut1K1x3F16Lane4Border); }
int convOut1K3x1F16Lane4(core::Conv* layer) { return K3x1F16Lane4::run(layer, convOut1K3x1F16Lane4Border); }

}  // namespace face_roi::simd
