// Tester of the pointwise, 3x3 stride-1 pad-1 and first-layer kernel families: a fluent description of
// one layer, random data, and a scalar reference that adds the terms of each output value in the
// order the family fixes (pointwise: ci ascending; 3x3: ky, ci, kx in the tile columns and ky, kx, ci
// in the single-pixel columns; first layer: per window row the taps (kx 0, ci), (kx 2, ci) for every ci,
// then (kx 1, ci)), with the family's arithmetic: fp32 rounds each product and then adds it, fp16 does
// one half-precision fused multiply-add per term (computed exactly in double and rounded once to half:
// the test values keep every such sum exact in double). Checks: exact values (zeros of either sign and
// NaNs equal), the canary elements after output 0, the fused activation's mark, the kernel's result.
//
// Input 0 always carries NaN canaries past its last element, so a kernel that reads one value past the
// image (a lane beyond the last pixel's channels, a column or row past the input) turns an output NaN.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "layers/conv/conv_row_scheme.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi::testing::family {

enum class Family { Pointwise, K3S1P1, FirstLayer };

// Which mark a fused activation gets from the family.
enum class Mark { None, Skipped, ComputedByProducer };

// How input 0 carries the image.
enum class InputData { Float, Bytes, FloatAndBytes, None };

struct Case {
  Family family = Family::Pointwise;
  int hIn = 1, wIn = 1, cIn = 1, cOut = 1;
  int pl = 0, pr = 0, pt = 0, pb = 0;
  bool fp16 = false;
  // Bias: a tensor of cOut values, the network's zero tensor (no bias weight), a null pointer, or a
  // tensor of biasValues < cOut values (the rest reads as zero).
  enum class Bias { Own, Zero, Null, Short } bias = Bias::Own;
  int biasValues = 0;
  int actKind = 0;  // 0: no activation attached
  float upper = 0.0f, slope = 0.0f;
  bool foreignActivation = false;  // a core-level activation class, which no kernel fuses
  InputData data = InputData::Float;
  float mean[3] = {0.0f, 0.0f, 0.0f};
  float scale[3] = {1.0f, 1.0f, 1.0f};
  uint32_t seed = 1;

  int kernel() const { return family == Family::Pointwise ? 1 : 3; }
  int stride() const { return family == Family::FirstLayer ? 2 : 1; }
  int hOut() const { return (hIn + pt + pb - kernel()) / stride() + 1; }
  int wOut() const { return (wIn + pl + pr - kernel()) / stride() + 1; }
};

class FamilyTester {
 public:
  explicit FamilyTester(Family f) {
    c_.family = f;
    if (f != Family::Pointwise) c_.pl = c_.pr = c_.pt = c_.pb = 1;
  }
  FamilyTester& input(int h, int w, int c) { c_.hIn = h; c_.wIn = w; c_.cIn = c; return *this; }
  FamilyTester& outputChannels(int c) { c_.cOut = c; return *this; }
  FamilyTester& pads(int l, int r, int t, int b) { c_.pl = l; c_.pr = r; c_.pt = t; c_.pb = b; return *this; }
  FamilyTester& fp16(bool on = true) { c_.fp16 = on; return *this; }
  FamilyTester& zeroTensorBias() { c_.bias = Case::Bias::Zero; return *this; }
  FamilyTester& nullBias() { c_.bias = Case::Bias::Null; return *this; }
  FamilyTester& shortBias(int values) { c_.bias = Case::Bias::Short; c_.biasValues = values; return *this; }
  FamilyTester& relu() { c_.actKind = 1; return *this; }
  FamilyTester& boundedRelu(float upper) { c_.actKind = 2; c_.upper = upper; return *this; }
  FamilyTester& leakyRelu(float slope) { c_.actKind = 6; c_.slope = slope; return *this; }
  FamilyTester& activation(int kind) { c_.actKind = kind; return *this; }
  FamilyTester& foreignActivation() { c_.actKind = 1; c_.foreignActivation = true; return *this; }
  FamilyTester& data(InputData d) { c_.data = d; return *this; }
  // Byte input normalised with mean[0] and scale[0]; entries 1 and 2 get other values, which must
  // have no effect.
  FamilyTester& bytes(float mean, float scale) {
    c_.data = InputData::Bytes;
    c_.mean[0] = mean;
    c_.scale[0] = scale;
    c_.mean[1] = c_.mean[2] = 50.0f;
    c_.scale[1] = c_.scale[2] = 3.0f;
    return *this;
  }
  FamilyTester& seed(uint32_t s) { c_.seed = s; return *this; }
  // Input value at a flat position (NaN, infinities, large values).
  FamilyTester& inputValue(size_t index, float v) { pokes_.push_back({index, v}); return *this; }

  const Case& spec() const { return c_; }

  // Runs the kernel on a fresh layer and checks everything. `mark` is how the family marks a fused
  // activation. expectResult 0: the kernel must decline, leaving output 0 and the activation as they
  // were (`markOnDecline`: except the mark, which the first-layer family sets before looking at the
  // input's data).
  void test(simd::ConvKernel kernel, Mark mark) const;
  // The same through the vector level's forward (its trees choose the kernel) in the tester's
  // precision.
  void testForward(Mark mark) const;
  void testDeclines(simd::ConvKernel kernel, bool markOnDecline = false) const;

 private:
  struct Poke {
    size_t index;
    float value;
  };
  void run(simd::ConvKernel kernel, Mark mark, int expectResult, bool markOnDecline) const;
  Case c_;
  std::vector<Poke> pokes_;
};

// Equal as the kernels promise: the same value, zeros of either sign, or both NaN.
bool sameValue(float a, float b);

// One member of a family: its kernel, precision, channel block and (first layer) input channels.
struct Member {
  const char* name;
  simd::ConvKernel kernel;
  bool fp16;
  int block;
  int cIn = 0;
};

// Fixture of a family's member table: fp16 members skip on a processor without half arithmetic.
template <Family F, Mark M>
class MemberTest : public ::testing::TestWithParam<Member> {
 protected:
  void SetUp() override {
    if (GetParam().fp16) SKIP_WITHOUT_FP16();
  }
  FamilyTester tester() const { return FamilyTester(F).fp16(GetParam().fp16); }
  void check(const FamilyTester& t) const { t.test(GetParam().kernel, M); }
  int block() const { return GetParam().block; }
};

inline std::string memberName(const ::testing::TestParamInfo<Member>& info) { return info.param.name; }

}  // namespace face_roi::testing::family
