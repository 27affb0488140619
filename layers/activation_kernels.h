// Element-wise activation loops on flat buffers, shared by the activation layers, by the element-wise
// layer's fused activations and by the benchmarks.
//
// Half-precision data is IEEE binary16 held as uint16_t. The F16 and F16Lane4 loops use half-precision
// arithmetic and live in activation_kernels_fp16.cpp; call them only on a processor that has it. The
// fp32 loops and the ARM sigmoid on halves (which only widens and narrows) run on any ARMv8 processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace face_roi::simd::raw {

// The parameters an activation kind reads (core::Activation's fields, without the slope tensor).
struct ActivationParams {
  int32_t kind = 0;
  float upper = 0.0f;  // kind 2
  float slope = 0.0f;  // kind 6
  float low = 0.0f;    // kind 10
  float high = 0.0f;   // kind 10
  float alpha = 0.0f;  // kind 8
  float beta = 0.0f;   // kind 8
};

// Every kind but PReLU (3) over n elements; an unknown kind copies (skipped when in == out). In place
// (in == out) is allowed: every element is read before it is written.
void activationF32(const float* in, float* out, size_t n, const ActivationParams& params);
void activationF16(const uint16_t* in, uint16_t* out, size_t n, const ActivationParams& params);
void activationF16Lane4(const uint16_t* in, uint16_t* out, size_t n, const ActivationParams& params);

// PReLU over rows pixels of channels values: y = x for x >= 0 or NaN, else x * slopes[c].
void preluF32(const float* in, float* out, size_t rows, size_t channels, const float* slopes);
// The test x < 0 is made on the half; the product in fp32, rounded to nearest even.
void preluF16(const uint16_t* in, uint16_t* out, size_t rows, size_t channels, const uint16_t* slopes);

// The ARM-level sigmoid: 16 elements per step with the fast sigmoid (ln 2 split in two constants),
// the rest with expf and an exact division.
void sigmoidArmF32(const float* in, float* out, size_t n);
// The same on halves widened to fp32 and rounded back to nearest even; needs no half arithmetic.
void sigmoidArmF16(const uint16_t* in, uint16_t* out, size_t n);

// Copies n elements of elementSize bytes unless the two buffers are the same.
void copyUnlessSame(const void* in, void* out, size_t n, size_t elementSize);

}  // namespace face_roi::simd::raw
