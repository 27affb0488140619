// The "Conv" layer: direct convolution, channels-last, fp32 and fp16.
//
// forward chooses a kernel on every call, in two stages. The ARM level (arm::tryConvKernelF32/F16)
// runs one of its own kernels when a rule of its tree matches; the vector level (simd::Conv::forward)
// takes every layer the ARM level declines and always finds a kernel. Nothing is chosen ahead of time
// and nothing is remembered between calls, except the blocked layout the weight tensor keeps once a
// kernel asked for it. The vector level's choice is a pure function of the shape (conv_select.h), so
// that each rule can be checked on its own.
#pragma once

#include <cstdint>

#include "runtime/core_layers.h"
#include "runtime/model_records.h"
#include "runtime/run_env.h"
#include "runtime/tensor.h"

namespace face_roi {

namespace simd {

// The vector level. forward is what the ARM level calls when its tree declines.
class Conv : public core::Conv {
 public:
  using core::Conv::Conv;
  // fp16 runs: simd::dispatchConvF16 on a processor with half-precision arithmetic, else
  // simd::dispatchConvF16Lane4; fp32 runs: simd::convC2to1F32 for an undilated layer of two input
  // channels and one output channel, else simd::dispatchConvF32. Returns the kernel's result, and 0
  // without running anything for a layer that no kernel is defined for (convLayerError).
  int forward(core::RunEnv* env) override;
};

// Kernel trees of the vector level: run the one kernel the tree chooses and return its result.
int dispatchConvF32(core::Conv* layer);
int dispatchConvF16(core::Conv* layer);
int dispatchConvF16Lane4(core::Conv* layer);

}  // namespace simd

namespace arm {

class Conv : public simd::Conv {
 public:
  using simd::Conv::Conv;
  ~Conv() override = default;  // core::Conv releases the scratch blocks
  // The ARM tree of the run precision, then the vector level. The result of whichever kernel ran; 0
  // (nothing written) for a layer that no kernel is defined for, among them every layer whose reshape
  // was refused.
  int forward(core::RunEnv* env) override;
};

// The ARM-level trees (conv_arm_select.h): true when they ran one of their kernels, whose result
// goes to *result when result is not null; false, running nothing, when no ARM kernel takes the layer.
bool tryConvKernelF32(core::Conv* layer, int* result = nullptr);
bool tryConvKernelF16(core::Conv* layer, int* result = nullptr);

}  // namespace arm

// Registry factory for "Conv" (backend kind 2); never null.
Layer* createArmConv(const NodeDef* node, TensorMap* tensors, TensorMap* constants);

// Why no kernel may run on this layer, or null when the layer is one the kernels are defined for:
// input 0, output 0, weight and bias present; strides at least 1; the weight's dims (C_out, kernel_h,
// kernel_w, C_in) agreeing with the kernel fields and input 0's channels; a bias of at least C_out
// values; output 0 holding exactly the dims that reshape gives. A layer whose reshape was refused
// fails one of these.
const char* convLayerError(const core::Conv& layer);

}  // namespace face_roi
