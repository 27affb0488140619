// Scalar reference of the half-precision ARM convolution kernels: every value a half, the bias then one
// half-precision fused multiply-add per term (support/conv_reference_fp16.cpp), in the order each
// family fixes; and the check that runs a kernel (or the layer's forward) on random data against it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "layers/conv/conv_arm_select.h"
#include "tests/conv/support/conv_tester.h"

namespace face_roi::testing {

// Expected outputs (halves widened) of the half-precision ARM kernel `id` on one case; the values
// given are already halves (weights in co, ky, kx, ci order). Pointwise: ci ascending. Stem: ky, ci,
// kx ascending over every tap, the padding zeros included. General 3x3: border and leftover columns
// ky, kx, ci over the clipped window; tile columns (whole tiles of 8 between the borders) ky, channel
// group of 4, kx, channel. 3x3 stride-1 pad-1: ky (inside the input), ci, kx over all three columns.
// Small-channel: in the 16-column steps (3-wide window, stride_w 1, pads 1 left and right, below W_out
// rounded down to 16) ky, kx, ci over all three columns; elsewhere ky, kx, ci over the clipped window
// in fp32, rounded to half after every addition; never an activation.
// `fused` applies the ReLU.
std::vector<float> armReferenceConvF16(const ConvCase& c, arm::ArmConvKernelId id, const std::vector<float>& input,
                                       const std::vector<float>& weight, const std::vector<float>& bias, bool fused);

// Random half data for the case (the listed input values replaced), the reference of `id` and the
// tester's checks (exact values, canaries after the output, the ReLU's skipped mark, NaN after the
// input), running the kernel itself or, when throughForward, the layer's forward. Skips without
// half-precision arithmetic.
void checkArmKernelF16(ConvTester t, arm::ArmConvKernelId id, bool throughForward = false,
                       const std::vector<std::pair<size_t, float>>& inputValues = {});

}  // namespace face_roi::testing
