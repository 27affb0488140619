#include "layers/conv/conv_kernel_table.h"

#include <cstddef>

#include "layers/conv/conv_dilated.h"
#include "layers/conv/conv_general.h"
#include "layers/conv/conv_out1.h"

namespace face_roi::simd {

// The pointwise, 3x3 stride-1 pad-1 and first-layer families are built apart. Until their sources are
// in the build these references stay unresolved (null), the table answers null for them, and a layer
// that needs one of them fails instead of computing anything.
#define CADENO_CONV_PENDING(name) __attribute__((weak)) int name(core::Conv* layer);
CADENO_CONV_PENDING(convPointwiseF32x12)
CADENO_CONV_PENDING(convPointwiseF32x8)
CADENO_CONV_PENDING(convPointwiseF32x4)
CADENO_CONV_PENDING(convPointwiseF16x16)
CADENO_CONV_PENDING(convPointwiseF16x8)
CADENO_CONV_PENDING(convPointwiseF16x12)
CADENO_CONV_PENDING(convPointwiseF16x8Lane4)
CADENO_CONV_PENDING(convPointwiseF16x4)
CADENO_CONV_PENDING(convK3S1P1F32x8)
CADENO_CONV_PENDING(convK3S1P1F32x4)
CADENO_CONV_PENDING(convK3S1P1F16x16)
CADENO_CONV_PENDING(convK3S1P1F16x8)
CADENO_CONV_PENDING(convK3S1P1F16x8Lane4)
CADENO_CONV_PENDING(convK3S1P1F16x4)
CADENO_CONV_PENDING(convFirstLayerC3F32x8)
CADENO_CONV_PENDING(convFirstLayerC3F32x12)
CADENO_CONV_PENDING(convFirstLayerC3F32x4)
CADENO_CONV_PENDING(convFirstLayerC1F32x4)
CADENO_CONV_PENDING(convFirstLayerC3F16x8)
CADENO_CONV_PENDING(convFirstLayerC3F16x12)
CADENO_CONV_PENDING(convFirstLayerC3F16x8Lane4)
CADENO_CONV_PENDING(convFirstLayerC3F16x4)
CADENO_CONV_PENDING(convFirstLayerC1F16x8)
CADENO_CONV_PENDING(convFirstLayerC1F16x4)
#undef CADENO_CONV_PENDING

namespace {

// In the order of ConvKernelId.
const ConvKernel kKernels[] = {
    convGeneralF32x8, convGeneralF32x4, convGeneralF16x16, convGeneralF16x8, convGeneralF16x8Lane4,
    convGeneralF16x4,
    convDilatedF32x8, convDilatedF32x4, convDilatedF16x16, convDilatedF16x8, convDilatedF16x8Lane4,
    convDilatedF16x4,
    convScalarF32, convScalarF16,
    convC2to1F32, convOut1F32, convOut1DeepF16, convOut1F16,
    convOut1K1x3F32, convOut1K3x1F32, convOut1K1x3F16, convOut1K3x1F16, convOut1K1x3F16Lane4,
    convOut1K3x1F16Lane4,
    convPointwiseF32x12, convPointwiseF32x8, convPointwiseF32x4,
    convPointwiseF16x16, convPointwiseF16x8, convPointwiseF16x12, convPointwiseF16x8Lane4, convPointwiseF16x4,
    convK3S1P1F32x8, convK3S1P1F32x4, convK3S1P1F16x16, convK3S1P1F16x8, convK3S1P1F16x8Lane4, convK3S1P1F16x4,
    convFirstLayerC3F32x8, convFirstLayerC3F32x12, convFirstLayerC3F32x4, convFirstLayerC1F32x4,
    convFirstLayerC3F16x8, convFirstLayerC3F16x12, convFirstLayerC3F16x8Lane4, convFirstLayerC3F16x4,
    convFirstLayerC1F16x8, convFirstLayerC1F16x4,
};
static_assert(sizeof(kKernels) / sizeof(kKernels[0]) == static_cast<size_t>(ConvKernelId::Count),
              "one kernel per id");

}  // namespace

ConvKernel convKernelFunction(ConvKernelId id) {
  const auto i = static_cast<size_t>(id);
  return i < sizeof(kKernels) / sizeof(kKernels[0]) ? kKernels[i] : nullptr;
}

}  // namespace face_roi::simd
