// Which half-precision ARM kernels exist, by selection id. No half-precision arithmetic here: the
// kernels' own sources carry it.
#include "layers/conv/conv_arm_fp16.h"

namespace face_roi::arm {

simd::ConvKernel armConvKernelF16(ArmConvKernelId id) {
  using K = ArmConvKernelId;
  switch (id) {
    case K::Conv1x1F16x16:
      return conv1x1F16x16;
    case K::Conv1x1F16x8:
      return conv1x1F16x8;
    case K::Conv1x1F16x4:
      return conv1x1F16x4;
    case K::ConvStemF16x24:
      return convStemF16x24;
    case K::ConvStemF16x16:
      return convStemF16x16;
    case K::ConvStemF16x8:
      return convStemF16x8;
    case K::Conv3x3F16x16:
      return conv3x3F16x16;
    case K::Conv3x3F16x8:
      return conv3x3F16x8;
    case K::Conv3x3F16x4:
      return conv3x3F16x4;
    case K::Conv3x3S1P1F16x16:
      return conv3x3S1P1F16x16;
    case K::Conv3x3S1P1F16x8:
      return conv3x3S1P1F16x8;
    case K::Conv3x3S1P1F16x4:
      return conv3x3S1P1F16x4;
    case K::Conv3x3C3to1F16:
      return conv3x3C3to1F16;
    case K::Conv3x3C4to3F16:
      return conv3x3C4to3F16;
    default:
      return nullptr;  // fp32 ids
  }
}

}  // namespace face_roi::arm
