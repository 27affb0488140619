/*
 * Turns a layer's shape into an ArmConvKernelId, the id into a function pointer, and runs that
 * function on the layer. The selectors read nothing but the shape and return at the first rule
 * that holds, so the order of their tests is part of the result. The id then serves as an index
 * into the name and fp32 tables below, while later ids are looked up through armConvKernelF16. A
 * try function returns false before any kernel has run, so the caller can still compute the layer
 * another way.
 */
#include "layers/conv/conv_arm_select.h"

#include <cstddef>

#include "layers/conv/conv_arm.h"
#include "layers/conv/conv_arm_fp16.h"
#include "runtime/cpu_info.h"

namespace face_roi::arm {

namespace {

using K = ArmConvKernelId;

bool multipleOf(int32_t n, int32_t m) { return n % m == 0; }
bool strides(const simd::ConvShape& s, int32_t v) { return s.strideH == v && s.strideW == v; }
bool undilated(const simd::ConvShape& s) { return s.dilationH == 1 && s.dilationW == 1; }
bool padIn01(int32_t p) { return p == 0 || p == 1; }
bool allPadsZero(const simd::ConvShape& s) {
  return s.padLeft == 0 && s.padRight == 0 && s.padTop == 0 && s.padBottom == 0;
}
// 12 is the one width accepted that is not a multiple of 16: 12, 16 and 32 pass, 24 does not.
bool wide16(int32_t c) { return c == 12 || multipleOf(c, 16); }
// Widened before the multiplication, so a large output plane cannot overflow 32 bits.
int64_t outPixels(const simd::ConvShape& s) { return static_cast<int64_t>(s.hOut) * s.wOut; }

// The stem's contract: a 3x3 stride-2 window over one or three channels whose every tap lands on an
// input value or on the one zero column the ring keeps on each side.
bool stemFits(const simd::ConvShape& s) {
  return strides(s, 2) && (s.cIn == 1 || s.cIn == 3) && undilated(s) && padIn01(s.padLeft) &&
         padIn01(s.padRight) && padIn01(s.padTop) && padIn01(s.padBottom);
}
// Top and bottom pads are left open; the rules built on this fix the horizontal pads only.
bool s1p1(const simd::ConvShape& s) {
  return undilated(s) && strides(s, 1) && s.padLeft == 1 && s.padRight == 1;
}
// Dilation is not tested because a single tap has no spacing to stretch.
bool pointwise(const simd::ConvShape& s) {
  return s.kernelH == 1 && s.kernelW == 1 && strides(s, 1) && allPadsZero(s);
}

// Indexed by id, so the entries must follow the enum's order; the assert below catches a wrong
// count but not two swapped names.
constexpr const char* kNames[] = {
    "arm::conv3x3C3to1F32", "arm::convStemF32x16", "arm::convStemF32x12", "arm::convStemF32x8",
    "arm::conv3x3F32x16", "arm::conv3x3S1P1F32x8", "arm::conv3x3S1P1F32x4", "arm::conv3x3F32x8",
    "arm::conv3x3F32x4", "arm::conv1x1F32x16", "arm::conv1x1F32x8", "arm::conv1x1F32x4",
    "arm::convKxKF32x16",
    "arm::conv3x3C4to3F16", "arm::conv3x3C3to1F16", "arm::convStemF16x24", "arm::convStemF16x16",
    "arm::convStemF16x8", "arm::conv3x3S1P1F16x16", "arm::conv3x3S1P1F16x8", "arm::conv3x3S1P1F16x4",
    "arm::conv3x3F16x16", "arm::conv3x3F16x8", "arm::conv3x3F16x4", "arm::conv1x1F16x16",
    "arm::conv1x1F16x8", "arm::conv1x1F16x4",
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(K::Count), "one name per id");

// The fp32 kernels in the order of ArmConvKernelId. The half-precision ones come from their own table
// (armConvKernelF16, conv_arm_fp16.h), which gives null for those not built yet: the fp16 tree then
// declines the shapes it would give them and the vector level computes those layers.
const simd::ConvKernel kKernelsF32[] = {
    conv3x3C3to1F32, convStemF32x16, convStemF32x12, convStemF32x8, conv3x3F32x16, conv3x3S1P1F32x8,
    conv3x3S1P1F32x4, conv3x3F32x8, conv3x3F32x4, conv1x1F32x16, conv1x1F32x8, conv1x1F32x4, convKxKF32x16,
};
// Conv3x3C4to3F16 is the first fp16 id, so its value equals the number of fp32 ids before it.
static_assert(sizeof(kKernelsF32) / sizeof(kKernelsF32[0]) == static_cast<size_t>(K::Conv3x3C4to3F16),
              "one kernel per fp32 id");

// True means that a kernel ran, not that it succeeded: its return value, which may be 0, reaches
// the caller through *result alone. On false, *result keeps its old value.
bool runChoice(ArmConvKernelId id, core::Conv* layer, int* result) {
  const simd::ConvKernel kernel = armConvKernelFunction(id);
  if (kernel == nullptr || layer == nullptr) return false;
  const int r = kernel(layer);
  if (result != nullptr) *result = r;
  return true;
}

}  // namespace

ArmConvKernelId selectArmConvF32(const simd::ConvShape& s) {
  const int32_t c = s.cOut;
  // Kernel height is not tested, so this also takes windows 3 wide of another height.
  if (c == 1 && s.cIn == 3 && s.kernelW == 3 && strides(s, 1) && undilated(s)) return K::Conv3x3C3to1F32;
  if (s.kernelH == 3 && s.kernelW == 3) {
    // The widest divisor wins: C_out 48 gives x16, 24 gives x12, 40 gives x8. With C_in 3, C_out
    // 20 fits none and falls through to conv3x3F32x4.
    if (stemFits(s)) {
      if (multipleOf(c, 16)) return K::ConvStemF32x16;
      if (multipleOf(c, 12)) return K::ConvStemF32x12;
      if (multipleOf(c, 8)) return K::ConvStemF32x8;
    }
    if (wide16(c) && multipleOf(s.cIn, 4)) return K::Conv3x3F32x16;
    if (s1p1(s)) {
      if (c >= 8 && multipleOf(s.cIn, 4)) return K::Conv3x3S1P1F32x8;
      if (c >= 2 && s.cIn >= 3) return K::Conv3x3S1P1F32x4;
    }
    if (multipleOf(c, 8) && multipleOf(s.cIn, 4)) return K::Conv3x3F32x8;
    if (c >= 2 && s.cIn >= 3) return K::Conv3x3F32x4;
  } else if (pointwise(s)) {
    if (multipleOf(c, 16) && multipleOf(s.cIn, 4)) return K::Conv1x1F32x16;
    if (c >= 8 && multipleOf(s.cIn, 4)) return K::Conv1x1F32x8;
    if (c >= 4 && outPixels(s) % 8 == 0) return K::Conv1x1F32x4;
  }
  // Both branches above have already taken the 3x3 and unpadded stride-1 1x1 layers that would
  // pass this test, so it serves the other windows, such as 5x5 with C_in 8 and C_out 32.
  if (wide16(c) && multipleOf(s.cIn, 4)) return K::ConvKxKF32x16;
  return K::Declined;
}

ArmConvKernelId selectArmConvF16(const simd::ConvShape& s) {
  const int32_t c = s.cOut;
  if (s.kernelW == 3 && strides(s, 1) && undilated(s)) {
    if (c == 3 && s.cIn == 4) return K::Conv3x3C4to3F16;
    if (c == 1 && s.cIn == 3) return K::Conv3x3C3to1F16;
  }
  if (s.kernelH == 3) {
    if (s.kernelW != 3) return K::Declined;
    if (stemFits(s)) {
      if (multipleOf(c, 24)) return K::ConvStemF16x24;
      if (multipleOf(c, 16)) return K::ConvStemF16x16;
      // A lower bound here, not a multiple: C_out 40 divides by neither 24 nor 16 and still gets
      // x8.
      if (c >= 8) return K::ConvStemF16x8;
    }
    if (s1p1(s)) {
      if (multipleOf(c, 16) && multipleOf(s.cIn, 4)) return K::Conv3x3S1P1F16x16;
      if (c >= 6 && multipleOf(s.cIn, 2)) return K::Conv3x3S1P1F16x8;
      if (c >= 2 && s.cIn >= 3) return K::Conv3x3S1P1F16x4;
    }
    if (wide16(c) && multipleOf(s.cIn, 4)) return K::Conv3x3F16x16;
    if (multipleOf(c, 8) && multipleOf(s.cIn, 4)) return K::Conv3x3F16x8;
    if (c >= 2 && s.cIn >= 3) return K::Conv3x3F16x4;
    return K::Declined;
  }
  if (s.kernelH == 1) {
    if (!pointwise(s)) return K::Declined;
    // C_out need not divide by 16, since the kernel moves its last block back: for C_out 20 the
    // blocks start at channels 0 and 4.
    if (c >= 16 && multipleOf(s.cIn, 4)) return K::Conv1x1F16x16;
    if (c >= 8 && multipleOf(s.cIn, 4)) return K::Conv1x1F16x8;
    // Also takes wide layers whose C_in is not a multiple of 4. For C_in 6, C_out 32 and a 10x10
    // output, 100 pixels split into twelve tiles of 8 and one of 4.
    if (c >= 4 && outPixels(s) % 4 == 0) return K::Conv1x1F16x4;
  }
  return K::Declined;
}

const char* armConvKernelName(ArmConvKernelId id) {
  // Declined has the value of Count, one past the last name, so without this test it would come
  // out as "?".
  if (id == K::Declined) return "declined";
  const auto i = static_cast<size_t>(id);
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "?";
}

simd::ConvKernel armConvKernelFunction(ArmConvKernelId id) {
  const auto i = static_cast<size_t>(id);
  if (i < sizeof(kKernelsF32) / sizeof(kKernelsF32[0])) return kKernelsF32[i];
  return id < K::Count ? armConvKernelF16(id) : nullptr;
}

bool tryConvKernelF32(core::Conv* layer, int* result) {
  if (layer == nullptr) return false;
  return runChoice(selectArmConvF32(simd::convShapeOf(*layer)), layer, result);
}

bool tryConvKernelF16(core::Conv* layer, int* result) {
  // The null test must come first because the shape is read through the pointer, and the processor
  // test must precede any call into a half-precision kernel.
  if (layer == nullptr || !cpuInfo().fp16Arithmetic) return false;
  return runChoice(selectArmConvF16(simd::convShapeOf(*layer)), layer, result);
}

}  // namespace face_roi::arm
