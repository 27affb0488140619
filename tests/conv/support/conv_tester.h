// Tester of the convolution kernels: a fluent description of one layer (input, output channels,
// kernel, strides, pads, dilations, bias, fused activation, precision), random data, a scalar reference
// in the accumulation order of the kernel family under test, and the checks every kernel owes: exact
// values (zeros compared without their sign, NaN equal to NaN), untouched bytes after the output, the
// activation's mark.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "layers/conv/conv_row_scheme.h"
#include "layers/conv/conv_select.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi::testing {

// How the reference adds the terms of one output value.
enum class RefOrder {
  Direct,        // bias, then ky, kx, ci ascending; fp32 multiply-round-add, fp16 one half FMA per term
  Scalar,        // as Direct in fp32; fp16 sums in fp32 and rounds once; never an activation
  Out1Groups4,   // one output channel: fp32 sums plus 4-lane partial sums (fp32 or half FMA)
  Out1Groups2,   // the same with 2-lane fp32 partial sums
  Out1Groups8,   // the same with 8-lane half partial sums
  Line4,         // one input, one output channel, 4 columns per step; fp16 borders round per addition
  Line8,         // the same with 8 columns per step
  K3S1P1,        // 3x3 stride 1 pads 1: tile columns (below W_out rounded down to 4, none when W_out is
                 // 4) add ky, ci, kx; the other columns ky, kx, ci
  FirstLayer,    // 3x3 stride 2, C_in 1 or 3: per window row the taps (kx 0, kx 2 per channel, then kx 1
                 // per channel); the zero row above the input is added as zeros
};

// The order of the kernel a tree chooses, and whether that kernel fuses (and how it marks).
RefOrder refOrderOf(simd::ConvKernelId id);
bool kernelFuses(simd::ConvKernelId id);
bool kernelMarksComputedByProducer(simd::ConvKernelId id);

// Half-precision steps of the reference (support/conv_reference_fp16.cpp): call only on a processor
// with half-precision arithmetic.
uint16_t refHalfFma(uint16_t acc, uint16_t a, uint16_t b);  // acc + a * b, rounded once
uint16_t refHalfEpilogue(uint16_t v, int kind, float upper, float slope);

struct ConvCase {
  int hIn = 1, wIn = 1, cIn = 1, cOut = 1;
  int kh = 1, kw = 1, sh = 1, sw = 1;
  int pl = 0, pr = 0, pt = 0, pb = 0;
  int dh = 1, dw = 1;
  bool hasBias = true;
  int actKind = 0;  // 0: no activation attached
  float upper = 0.0f, slope = 0.0f;
  bool fp16 = false;
  uint32_t seed = 1;
  // An activation of another class (core-level, not a simd::Activation) instead.
  bool foreignActivation = false;
  bool producerMark = false;

  int hOut() const { return (hIn + pt + pb - (kh - 1) * dh - 1) / sh + 1; }
  int wOut() const { return (wIn + pl + pr - (kw - 1) * dw - 1) / sw + 1; }
};

class ConvTester {
 public:
  ConvTester& input(int h, int w, int c) { c_.hIn = h; c_.wIn = w; c_.cIn = c; return *this; }
  ConvTester& outputChannels(int c) { c_.cOut = c; return *this; }
  ConvTester& kernel(int kh, int kw) { c_.kh = kh; c_.kw = kw; return *this; }
  ConvTester& stride(int sh, int sw) { c_.sh = sh; c_.sw = sw; return *this; }
  ConvTester& stride(int s) { return stride(s, s); }
  ConvTester& pads(int l, int r, int t, int b) { c_.pl = l; c_.pr = r; c_.pt = t; c_.pb = b; return *this; }
  ConvTester& pad(int p) { return pads(p, p, p, p); }
  ConvTester& dilation(int dh, int dw) { c_.dh = dh; c_.dw = dw; return *this; }
  ConvTester& dilation(int d) { return dilation(d, d); }
  ConvTester& noBias() { c_.hasBias = false; return *this; }
  ConvTester& relu() { c_.actKind = 1; return *this; }
  ConvTester& boundedRelu(float upper) { c_.actKind = 2; c_.upper = upper; return *this; }
  ConvTester& leakyRelu(float slope) { c_.actKind = 6; c_.slope = slope; return *this; }
  ConvTester& activation(int kind) { c_.actKind = kind; return *this; }
  ConvTester& foreignActivation() { c_.actKind = 1; c_.foreignActivation = true; return *this; }
  ConvTester& fp16(bool on = true) { c_.fp16 = on; return *this; }
  // The fused activation is marked computedByProducer instead of skipped (the pointwise family).
  ConvTester& marksComputedByProducer() { c_.producerMark = true; return *this; }
  ConvTester& seed(uint32_t s) { c_.seed = s; return *this; }
  // Input values at these flat positions are replaced (NaN, infinities).
  ConvTester& inputValue(size_t index, float v) { pokes_.push_back({index, v}); return *this; }

  // Explicit data instead of random values (weights in co, ky, kx, ci order), and, optionally, the
  // expected outputs worked out by hand, checked in place of the reference.
  ConvTester& data(std::vector<float> in, std::vector<float> w, std::vector<float> b) {
    in_ = std::move(in); w_ = std::move(w); b_ = std::move(b); return *this;
  }
  ConvTester& expect(std::vector<float> out) { expected_ = std::move(out); return *this; }

  const ConvCase& spec() const { return c_; }

  // Runs one kernel on the layer and checks it against the reference of `order`. `fuses` says whether
  // the kernel applies a fused activation (and marks it skipped).
  void test(simd::ConvKernel kernel, RefOrder order, bool fuses = true) const;
  // Runs the layer's forward (arm::Conv) in the tester's precision and checks it against the
  // reference of `order`; returns the forward's result through the check.
  void testForward(RefOrder order, bool fuses = true) const;

 private:
  struct Poke {
    size_t index;
    float value;
  };
  void run(simd::ConvKernel kernel, RefOrder order, bool fuses) const;
  ConvCase c_;
  std::vector<Poke> pokes_;
  std::vector<float> in_, w_, b_, expected_;
};

// The reference of one case: expected output values (halves widened), from the input, weights
// (co, ky, kx, ci order) and bias, all already representable in the case's precision.
std::vector<float> referenceConv(const ConvCase& c, RefOrder order, const std::vector<float>& input,
                                 const std::vector<float>& weight, const std::vector<float>& bias, bool fused);

// Equal as the kernels promise: the same value, zeros of either sign, or both NaN.
bool sameValue(float a, float b);

}  // namespace face_roi::testing
