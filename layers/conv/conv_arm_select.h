// The ARM level's kernel choice, as a pure function of the shape like the vector level's
// (conv_select.h), and the two trees that arm::Conv::forward walks before the vector level.
//
// fp32 (arm::selectArmConvF32), first rule that holds:
//   1. C_out 1, C_in 3, kernel_w 3, strides 1, dilations 1: conv3x3C3to1F32.
//   2. 3x3:
//      a. strides 2, C_in 1 or 3, dilations 1 and every pad 0 or 1 (the stem's ring holds one zero
//         column a side): C_out a multiple of 16, 12, 8: convStemF32x16, x12, x8; else go on.
//      b. C_out 12 or a multiple of 16, C_in a multiple of 4: conv3x3F32x16.
//      c. strides 1, dilations 1, pad_left 1 and pad_right 1: C_out >= 8 and C_in a multiple of 4
//         conv3x3S1P1F32x8; else C_out >= 2 and C_in >= 3 conv3x3S1P1F32x4; else go on.
//      d. C_out a multiple of 8, C_in a multiple of 4: conv3x3F32x8.
//      e. C_out >= 2, C_in >= 3: conv3x3F32x4; else rule 4.
//   3. 1x1, strides 1, all pads 0 (a padded 1x1 layer has more output than input pixels, which the
//      pointwise kernels pair one to one): C_out a multiple of 16 and C_in of 4 conv1x1F32x16; else
//      C_out >= 8 and C_in a multiple of 4 conv1x1F32x8; else C_out >= 4 and H_out * W_out a multiple
//      of 8 conv1x1F32x4; else rule 4.
//   4. C_out 12 or a multiple of 16, C_in a multiple of 4: convKxKF32x16; else declined.
// fp16 (arm::selectArmConvF16):
//   1. kernel_w 3, strides 1, dilations 1: C_out 3 and C_in 4 conv3x3C4to3F16; C_out 1 and C_in 3
//      conv3x3C3to1F16.
//   2. kernel_h 3 (declined unless kernel_w is 3):
//      a. as fp32 2a: C_out a multiple of 24, 16, else >= 8: convStemF16x24, x16, x8; else go on.
//      b. strides 1, dilations 1, pad_left 1, pad_right 1: C_out a multiple of 16 and C_in of 4
//         conv3x3S1P1F16x16; else C_out >= 6 and C_in even conv3x3S1P1F16x8; else C_out >= 2 and
//         C_in >= 3 conv3x3S1P1F16x4; else go on.
//      c. C_out 12 or a multiple of 16, C_in a multiple of 4 conv3x3F16x16; else C_out a multiple of
//         8, C_in of 4 conv3x3F16x8; else C_out >= 2, C_in >= 3 conv3x3F16x4; else declined.
//   3. kernel_h 1: declined unless kernel_w 1, strides 1 and all pads 0; C_out >= 16 and C_in a
//      multiple of 4 conv1x1F16x16; else C_out >= 8 and C_in a multiple of 4 conv1x1F16x8; else
//      C_out >= 4 and H_out * W_out a multiple of 4 conv1x1F16x4; else declined.
//   4. Any other kernel height: declined.
// "A multiple of" includes 0, and the tests are exact on signed values.
#pragma once

#include <cstdint>

#include "layers/conv/conv.h"
#include "layers/conv/conv_row_scheme.h"
#include "layers/conv/conv_select.h"
#include "runtime/core_layers.h"

namespace face_roi::arm {

enum class ArmConvKernelId : int32_t {
  // fp32 (conv_arm.h)
  Conv3x3C3to1F32, ConvStemF32x16, ConvStemF32x12, ConvStemF32x8, Conv3x3F32x16, Conv3x3S1P1F32x8,
  Conv3x3S1P1F32x4, Conv3x3F32x8, Conv3x3F32x4, Conv1x1F32x16, Conv1x1F32x8, Conv1x1F32x4, ConvKxKF32x16,
  // fp16: the half-precision ARM kernels (conv_arm_fp16.h); those not built yet have no function
  Conv3x3C4to3F16, Conv3x3C3to1F16, ConvStemF16x24, ConvStemF16x16, ConvStemF16x8, Conv3x3S1P1F16x16,
  Conv3x3S1P1F16x8, Conv3x3S1P1F16x4, Conv3x3F16x16, Conv3x3F16x8, Conv3x3F16x4, Conv1x1F16x16,
  Conv1x1F16x8, Conv1x1F16x4,
  Declined,  // no ARM kernel: the vector level computes the layer
  Count = Declined,
};

ArmConvKernelId selectArmConvF32(const simd::ConvShape& shape);
ArmConvKernelId selectArmConvF16(const simd::ConvShape& shape);

// "arm::conv1x1F32x16" and so on; "declined" for Declined, "?" out of range.
const char* armConvKernelName(ArmConvKernelId id);

// The kernel of an id; null for Declined, for ids out of range, and for the half-precision kernels
// not built yet (arm::armConvKernelF16 gives null: their rules then decline, and the vector level
// computes those layers).
simd::ConvKernel armConvKernelFunction(ArmConvKernelId id);

// The trees, arm::tryConvKernelF32 and arm::tryConvKernelF16 (declared in conv.h): when the choice
// names a kernel that exists, run it, store its result in *result (when result is not null) and return
// true; else return false without running anything. The fp16 tree also declines on a processor without
// half-precision arithmetic, whose instructions its kernels use.

}  // namespace face_roi::arm
