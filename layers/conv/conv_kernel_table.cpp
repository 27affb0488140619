/*
 * Keeps the kernel functions in one flat array and finds one by using its id as the index.
 * Position is the sole link between an id and its kernel, so a new kernel has to go in at the same
 * place in both the array and ConvKernelId.
 */
#include "layers/conv/conv_kernel_table.h"

#include <cstddef>

#include "layers/conv/conv_dilated.h"
#include "layers/conv/conv_first_layer.h"
#include "layers/conv/conv_general.h"
#include "layers/conv/conv_k3s1p1.h"
#include "layers/conv/conv_out1.h"
#include "layers/conv/conv_pointwise.h"

namespace face_roi::simd {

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
// Compares the counts only: an id added without a kernel stops the build, but two swapped entries
// of the same type still compile.
static_assert(sizeof(kKernels) / sizeof(kKernels[0]) == static_cast<size_t>(ConvKernelId::Count),
              "one kernel per id");

}  // namespace

ConvKernel convKernelFunction(ConvKernelId id) {
  // A negative id would become a huge index here and fail the range test below, as Count itself
  // does, being equal to the array's size.
  const auto i = static_cast<size_t>(id);
  return i < sizeof(kKernels) / sizeof(kKernels[0]) ? kKernels[i] : nullptr;
}

}  // namespace face_roi::simd
