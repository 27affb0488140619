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
    default:
      return nullptr;  // fp32 ids; fp16 3x3 and small-channel members not built
  }
}

}  // namespace face_roi::arm
