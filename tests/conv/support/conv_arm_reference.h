// Scalar references of the ARM-level fp32 convolution kernels, each adding the terms of an output
// value in the order its family fixes: fused multiply-adds (std::fma) in the register tiles, a rounded
// product then a rounded addition in the clipped border columns; and the check that runs a kernel (or
// the layer's forward) on random data against it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "layers/conv/conv_arm_select.h"
#include "tests/conv/support/conv_tester.h"

namespace face_roi::testing {

// The shape the selection trees see for a case.
simd::ConvShape convShapeOfCase(const ConvCase& c);

// Whether the kernel applies a fused ReLU (every fp32 ARM kernel but the three-to-one one).
bool armKernelFuses(arm::ArmConvKernelId id);

// Expected outputs of the ARM fp32 kernel `id` on one case (weights in co, ky, kx, ci order); `fused`
// applies the ReLU.
std::vector<float> armReferenceConv(const ConvCase& c, arm::ArmConvKernelId id, const std::vector<float>& input,
                                    const std::vector<float>& weight, const std::vector<float>& bias, bool fused);

// Random data for the case (input, then the listed input values replaced), the reference of `id`, and
// the tester's checks (exact values, canaries after the output, the activation's mark), running the
// kernel itself, or the layer's forward when throughForward.
void checkArmKernel(ConvTester t, arm::ArmConvKernelId id, bool throughForward = false,
                    const std::vector<std::pair<size_t, float>>& inputValues = {});

}  // namespace face_roi::testing
