// One-output-channel convolution, fp32: the general member in groups of 4 (and of 2 for two input
// channels), and the 1x3 and 3x1 line members over 4 output columns. Products are rounded before they
// are added.
#include <arm_neon.h>

#include "layers/conv/conv_out1.h"
#include "layers/conv/conv_out1_impl.h"

namespace face_roi::simd {

namespace {

// These structs supply the arithmetic for the driver templates: the group structs sum the terms of
// one window for Out1General, while the line struct computes neighbouring columns for Out1Line.
// Each run function passes its border function to the driver, which calls it at both ends of a row
// and advances one shared column cursor.
struct GroupsF32x4 {
  using Storage = float;
  using Partial = float32x4_t;
  // Must equal the lanes accumulate loads, since step advances by it: a run of 9 gives two groups
  // and one scalar term.
  static constexpr int64_t kGroup = 4;
  static Partial zero() { return vdupq_n_f32(0.0f); }
  static Partial accumulate(Partial p, const float* w, const float* x) {
    return vaddq_f32(p, vmulq_f32(vld1q_f32(w), vld1q_f32(x)));
  }
  // Lanes are added one by one because float addition depends on order; a pairwise sum could
  // change the last bits.
  static float addLanes(float sum, Partial p) {
    sum = sum + vgetq_lane_f32(p, 0);
    sum = sum + vgetq_lane_f32(p, 1);
    sum = sum + vgetq_lane_f32(p, 2);
    return sum + vgetq_lane_f32(p, 3);
  }
  static float widen(float v) { return v; }
  static float narrow(float v) { return v; }
};

struct GroupsF32x2 {
  using Storage = float;
  using Partial = float32x2_t;
  // With two input channels a run is always even, so no scalar rest remains: kernel width 3 gives
  // 6 values, three groups.
  static constexpr int64_t kGroup = 2;
  static Partial zero() { return vdup_n_f32(0.0f); }
  static Partial accumulate(Partial p, const float* w, const float* x) {
    return vadd_f32(p, vmul_f32(vld1_f32(w), vld1_f32(x)));
  }
  static float addLanes(float sum, Partial p) {
    sum = sum + vget_lane_f32(p, 0);
    return sum + vget_lane_f32(p, 1);
  }
  static float widen(float v) { return v; }
  static float narrow(float v) { return v; }
};

struct LineF32 {
  using Storage = float;
  using E = float;
  using V = float32x4_t;
  using Epilogue = EpilogueF32;
  static constexpr int kLanes = 4;
  // Index into the tensors' buffers; border reads that slot directly and only moves the cursor
  // when it is null.
  static constexpr int kSlot = kDataFp32;
  static V broadcast(E v) { return vdupq_n_f32(v); }
  static V load(const E* p) { return vld1q_f32(p); }
  static void store(E* p, V v) { vst1q_f32(p, v); }
  static V mac(V acc, V x, E w) { return vaddq_f32(acc, vmulq_n_f32(x, w)); }
  static float widen(float v) { return v; }
  static E toE(float v) { return v; }
  static float fromE(E v) { return v; }
  static E borderAdd(E value, float w, float x) {
    const float product = w * x;
    return value + product;
  }
};

using Out1F32 = Out1General<GroupsF32x4>;
using C2to1F32 = Out1General<GroupsF32x2>;
using K1x3F32 = Out1Line<LineF32, false>;
using K3x1F32 = Out1Line<LineF32, true>;

}  // namespace

// Uses only widen and narrow from the struct, so the group size has no effect here.
void convOut1F32Border(ConvOut1RowContext* row, int32_t end) { Out1F32::border(row, end); }
// Two channels per tap change nothing in the border's single fp32 sum: the same operation.
void convC2to1F32Border(ConvOut1RowContext* row, int32_t end) { Out1F32::border(row, end); }

int convOut1F32(core::Conv* layer) { return Out1F32::run(layer, convOut1F32Border); }
int convC2to1F32(core::Conv* layer) { return C2to1F32::run(layer, convC2to1F32Border); }

void convOut1K1x3F32Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                           Activation* act) {
  K1x3F32::border(layer, cursor, end, oy, bias, act);
}
// The line members share one border operation.
void convOut1K3x1F32Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                           Activation* act) {
  K1x3F32::border(layer, cursor, end, oy, bias, act);
}

// The step reads a single kernel row, so the kernel height must be 1.
int convOut1K1x3F32(core::Conv* layer) { return K1x3F32::run(layer, convOut1K1x3F32Border); }
// Each row contributes one weight to four adjacent inputs, so kernel width and strideW must be 1:
// unpadded, column 4 loads inputs 4 to 7.
int convOut1K3x1F32(core::Conv* layer) { return K3x1F32::run(layer, convOut1K3x1F32Border); }

}  // namespace face_roi::simd
