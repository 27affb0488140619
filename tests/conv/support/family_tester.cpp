/*
 * Builds a single convolution layer from a Case, runs one kernel or the vector level's forward on
 * it, and compares the output with a scalar model. run() does the work behind the three public
 * checks: it draws the data from one seeded generator, creates and reshapes the layer, presets the
 * output with sentinels, then calls the code under test. reference() rebuilds each output value
 * from the terms termsOf() lists and ends with the fp32 or fp16 epilogue. The order of terms
 * matters because rounded sums depend on it and the comparison has no tolerance.
 */
#include "tests/conv/support/family_tester.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "layers/activation.h"
#include "layers/conv/conv.h"
#include "layers/layer_factories.h"
#include "runtime/convert.h"

namespace face_roi::testing::family {

namespace {

// An activation of a class the kernels do not know: never fused.
class ForeignActivation : public core::Activation {
 public:
  using core::Activation::Activation;
  int forward(core::RunEnv*) override { return 1; }
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Counted in elements, not bytes, and used after the input as well as after the output.
constexpr size_t kCanaries = 16;

// max / min that return NaN when either operand is NaN, as the vector instructions do.
float nanMax(float a, float b) { return std::isnan(a) || std::isnan(b) ? kNaN : (a > b ? a : b); }
float nanMin(float a, float b) { return std::isnan(a) || std::isnan(b) ? kNaN : (a < b ? a : b); }

// Kind 1 clamps below at 0, kind 2 clamps to 0..upper, and kind 6 adds the positive part to slope
// times the negative part. With slope 0.5, -2 gives 0 + -1 = -1, and 3 gives 3 + 0 = 3.
float epilogueF32(float v, int kind, float upper, float slope) {
  switch (kind) {
    case 1:
      return nanMax(v, 0.0f);
    case 2:
      return nanMin(nanMax(v, 0.0f), upper);
    case 6: {
      const float pos = nanMax(v, 0.0f);
      const float product = nanMin(v, 0.0f) * slope;  // rounded before the addition
      return pos + product;
    }
    default:
      return v;
  }
}

// Half values as floats; one rounding of an exact double result.
float half(double v) { return fromHalf(toHalfD(v)); }

// The bounds are rounded to half first, because a half kernel can hold no finer value: a slope of
// 0.1 becomes about 0.099976. Kind 6 rounds once, after the fused step, where the fp32 version
// rounds the product and then the sum.
float epilogueF16(float v, int kind, float upper, float slope) {
  const float upperH = fromHalf(toHalf(upper)), slopeH = fromHalf(toHalf(slope));
  switch (kind) {
    case 1:
      return nanMax(v, 0.0f);
    case 2:
      return nanMin(nanMax(v, 0.0f), upperH);
    case 6: {
      const float neg = nanMin(v, 0.0f), pos = nanMax(v, 0.0f);
      if (std::isnan(neg)) return kNaN;
      return half(std::fma(static_cast<double>(neg), slopeH, static_cast<double>(pos)));
    }
    default:
      return v;
  }
}

// An attached activation of another kind or class must stay unmarked, and the expected output is
// then the plain convolution.
bool fusable(const Case& c) {
  return !c.foreignActivation && (c.actKind == 1 || c.actKind == 2 || c.actKind == 6);
}

struct Term {
  float w, x;
};

// The terms of output (oy, ox, co) in the family's order.
std::vector<Term> termsOf(const Case& c, const std::vector<float>& x, const std::vector<float>& w, int oy,
                          int ox, int co) {
  // Neither lambda checks its indices, so each family's branch must drop or replace the taps that
  // fall outside the image.
  const int k = c.kernel();
  auto in = [&](int y, int col, int ci) { return x[(static_cast<size_t>(y) * c.wIn + col) * c.cIn + ci]; };
  auto wt = [&](int ky, int kx, int ci) { return w[((static_cast<size_t>(co) * k + ky) * k + kx) * c.cIn + ci]; };
  std::vector<Term> t;
  switch (c.family) {
    case Family::Pointwise:
      for (int ci = 0; ci < c.cIn; ++ci) t.push_back({wt(0, 0, ci), in(oy, ox, ci)});
      break;
    case Family::K3S1P1: {
      const int W = c.wOut();
      // Columns below tileEnd use the tile order: W 7 gives 4, W 8 gives 8, W 3 gives 0. W 4 is
      // the exception, with all four columns in the single-pixel order.
      const int tileEnd = W == 4 ? 0 : W / 4 * 4;
      // Taps in the padding add no term at all. The window starts at oy - 1 and ox - 1 whatever
      // the Case's pads say, so this branch models pads of 1.
      auto rowOk = [&](int ky) { return oy - 1 + ky >= 0 && oy - 1 + ky < c.hIn; };
      auto colOk = [&](int kx) { return ox - 1 + kx >= 0 && ox - 1 + kx < c.wIn; };
      for (int ky = 0; ky < 3; ++ky) {
        if (!rowOk(ky)) continue;
        if (ox < tileEnd) {
          for (int ci = 0; ci < c.cIn; ++ci)
            for (int kx = 0; kx < 3; ++kx)
              if (colOk(kx)) t.push_back({wt(ky, kx, ci), in(oy - 1 + ky, ox - 1 + kx, ci)});
        } else {
          for (int kx = 0; kx < 3; ++kx)
            for (int ci = 0; ci < c.cIn; ++ci)
              if (colOk(kx)) t.push_back({wt(ky, kx, ci), in(oy - 1 + ky, ox - 1 + kx, ci)});
        }
      }
      break;
    }
    case Family::FirstLayer:
      // Row above the image: the zero row (its products are added); column left of it: left out.
      for (int ky = 0; ky < 3; ++ky) {
        // Output row 0 covers input rows -1, 0 and 1. The bottom and right edges have no branch of
        // their own: with pads of 1 and even sizes the last window ends on the last row, as hIn 4
        // gives two output rows and the second covers rows 1 to 3.
        const int iy = 2 * oy - 1 + ky;
        auto value = [&](int col, int ci) { return iy < 0 ? 0.0f : in(iy, col, ci); };
        for (int ci = 0; ci < c.cIn; ++ci) {
          if (2 * ox - 1 >= 0) t.push_back({wt(ky, 0, ci), value(2 * ox - 1, ci)});
          t.push_back({wt(ky, 2, ci), value(2 * ox + 1, ci)});
        }
        // The middle taps wait until kx 0 and kx 2 of every channel are in; merging the two loops
        // would change the rounding.
        for (int ci = 0; ci < c.cIn; ++ci) t.push_back({wt(ky, 1, ci), value(2 * ox, ci)});
      }
      break;
  }
  return t;
}

std::vector<float> reference(const Case& c, const std::vector<float>& x, const std::vector<float>& w,
                             const std::vector<float>& bias) {
  // A window larger than the padded input can make the size negative; clamping to 0 gives an empty
  // result instead of a huge size_t.
  const int H = std::max(c.hOut(), 0), W = std::max(c.wOut(), 0);
  std::vector<float> out(static_cast<size_t>(H) * W * c.cOut);
  const int kind = fusable(c) ? c.actKind : 0;
  for (int oy = 0; oy < H; ++oy)
    for (int ox = 0; ox < W; ++ox)
      for (int co = 0; co < c.cOut; ++co) {
        float acc = bias[co];
        for (const Term& t : termsOf(c, x, w, oy, ox, co)) {
          if (c.fp16) {
            // acc is a float but holds a half value after every term, so rounding errors build up
            // as they do in a half register.
            acc = half(std::fma(static_cast<double>(t.w), static_cast<double>(t.x), static_cast<double>(acc)));
          } else {
            // The product is rounded as a step of its own; a fused multiply-add here would keep
            // extra bits and could change the last bit of the sum.
            const float p = t.w * t.x;
            acc = acc + p;
          }
        }
        out[(static_cast<size_t>(oy) * W + ox) * c.cOut + co] =
            c.fp16 ? epilogueF16(acc, kind, c.upper, c.slope) : epilogueF32(acc, kind, c.upper, c.slope);
      }
  return out;
}

// Values of the run precision: uniform in [-1, 1), rounded to half for fp16.
std::vector<float> randomValues(std::mt19937& rng, size_t n, bool fp16) {
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& f : v) f = fp16 ? fromHalf(toHalf(d(rng))) : d(rng);
  return v;
}

// A constant tensor of the run precision with the given dims, format and data.
void fillConstant(Tensor* t, bool fp16, const int32_t dims[4], TensorFormat format, const std::vector<float>& v) {
  t->setDims(dims);
  t->format = format;
  void* p = t->allocateBuffer(fp16 ? kDataFp16 : kDataFp32, v.size());
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < v.size(); ++i) {
    if (fp16) {
      static_cast<uint16_t*>(p)[i] = toHalf(v[i]);
    } else {
      static_cast<float*>(p)[i] = v[i];
    }
  }
}

}  // namespace

bool sameValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void FamilyTester::test(simd::ConvKernel kernel, Mark mark) const { run(kernel, mark, 1, false); }

void FamilyTester::testForward(Mark mark) const { run(nullptr, mark, 1, false); }

// Result 0 ends run() before the reference is computed, so only the untouched output and the marks
// are checked.
void FamilyTester::testDeclines(simd::ConvKernel kernel, bool markOnDecline) const {
  run(kernel, Mark::None, 0, markOnDecline);
}

void FamilyTester::run(simd::ConvKernel kernel, Mark mark, int expectResult, bool markOnDecline) const {
  const Case& c = c_;
  const int k = c.kernel(), s = c.stride();
  // All data comes from this one generator in a fixed order: weights, bias, input, then bytes.
  // Adding or moving a draw changes everything drawn after it for the same seed.
  std::mt19937 rng(c.seed);
  Maps m;
  m.env.fp16 = c.fp16;

  // Weights (co, ky, kx, ci) for the reference, stored in the embedded constants' order (o, i, ky, kx).
  const std::vector<float> w = randomValues(rng, static_cast<size_t>(c.cOut) * k * k * c.cIn, c.fp16);
  // Same values, other order: with k 3 and cIn 3, the weight at co 0, ky 1, kx 2, ci 1 moves from
  // index 16 in w to index 14 here.
  std::vector<float> stored(w.size());
  for (int co = 0; co < c.cOut; ++co)
    for (int ky = 0; ky < k; ++ky)
      for (int kx = 0; kx < k; ++kx)
        for (int ci = 0; ci < c.cIn; ++ci)
          stored[((static_cast<size_t>(co) * c.cIn + ci) * k + ky) * k + kx] =
              w[((static_cast<size_t>(co) * k + ky) * k + kx) * c.cIn + ci];
  const int32_t wDims[4] = {c.cOut, k, k, c.cIn};
  fillConstant(&m.constants["w"], c.fp16, wDims, kFormatChannelMajor, stored);

  std::vector<float> bias(static_cast<size_t>(c.cOut), 0.0f);
  // Drawn even when the layer gets no bias, so the input for a given seed is the same in every
  // bias mode.
  const std::vector<float> biasData = randomValues(rng, static_cast<size_t>(c.cOut), c.fp16);
  // With Zero and Null the reference keeps the zeros set above.
  if (c.bias == Case::Bias::Own) bias = biasData;
  if (c.bias == Case::Bias::Short)
    for (int i = 0; i < c.biasValues && i < c.cOut; ++i) bias[i] = biasData[i];
  const int32_t bDims[4] = {1, 1, 1, c.cOut};
  fillConstant(&m.constants["b"], c.fp16, bDims, kFormatChannelMajor, biasData);
  const int32_t shortDims[4] = {1, 1, 1, c.biasValues};
  fillConstant(&m.constants["bshort"], c.fp16, shortDims, kFormatChannelMajor,
               std::vector<float>(biasData.begin(), biasData.begin() + std::min(c.biasValues, c.cOut)));

  // Input 0: floats of the run precision with NaN canaries past the end, and/or bytes.
  const size_t inCount = static_cast<size_t>(c.hIn) * c.wIn * c.cIn;
  std::vector<float> x = randomValues(rng, inCount, c.fp16);
  // Positions past the end are ignored, and for fp16 the value is rounded to half so that the
  // reference sees what the tensor holds.
  for (const Poke& p : pokes_)
    if (p.index < x.size()) x[p.index] = c.fp16 ? fromHalf(toHalf(p.value)) : p.value;
  Tensor& in = m.t("x");
  // The shape is set apart from the data, so with InputData::None the layer can still be reshaped
  // while the input gets no buffer here.
  in.setDims(1, c.hIn, c.wIn, c.cIn);
  std::vector<uint8_t> bytes(inCount);
  if (c.data == InputData::Float || c.data == InputData::FloatAndBytes) {
    fillAs(c.fp16, &in, c.hIn, c.wIn, c.cIn, x, kCanaries);
  }
  // With FloatAndBytes the bytes are unrelated to the floats and x stays as it was, so a kernel
  // that reads the bytes gives wrong values.
  if (c.data == InputData::Bytes || c.data == InputData::FloatAndBytes) {
    std::uniform_int_distribution<int> d(0, 255);
    auto* p = static_cast<uint8_t*>(in.allocateBuffer(kDataU8, inCount + kCanaries));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < inCount; ++i) p[i] = bytes[i] = static_cast<uint8_t>(d(rng));
    // A byte cannot be NaN, so the elements past the end hold the largest byte value instead.
    for (size_t i = inCount; i < inCount + kCanaries; ++i) p[i] = 255;
    for (int i = 0; i < 3; ++i) {
      in.mean[i] = c.mean[i];
      in.scale[i] = c.scale[i];
    }
  }
  if (c.data == InputData::Bytes) {
    // The kernel's values: each input row normalised by itself, in the run precision.
    const size_t row = static_cast<size_t>(c.wIn) * c.cIn;
    // x is overwritten, pokes included, with the output of the runtime's own normalisation. The
    // test therefore checks the convolution of those values, not the normalisation itself.
    for (int y = 0; y < c.hIn; ++y) {
      if (c.fp16) {
        std::vector<uint16_t> h(row);
        normalizeU8ToFp16(bytes.data() + y * row, h.data(), row, c.mean[0], c.scale[0]);
        for (size_t i = 0; i < row; ++i) x[y * row + i] = fromHalf(h[i]);
      } else {
        normalizeU8ToFp32(bytes.data() + y * row, x.data() + y * row, row, c.mean[0], c.scale[0]);
      }
    }
  }

  // Short is built with the full bias weight and gets its smaller tensor after reshape; Zero and
  // Null are built without one.
  const bool ownBias = c.bias == Case::Bias::Own || c.bias == Case::Bias::Short;
  NodeBuilder nb("Conv", {"x", "y"}, ownBias ? std::initializer_list<std::string>{"w", "b"}
                                             : std::initializer_list<std::string>{"w"});
  // Parameters 0 and 1 are the kernel, 2 to 5 the pads (left, right, top, bottom), 6 and 7 the
  // strides, 8 and 9 the dilations.
  nb.param(0, k).param(1, k).param(2, c.pl).param(3, c.pr).param(4, c.pt).param(5, c.pb);
  nb.param(6, s).param(7, s).param(8, 1).param(9, 1);
  auto* conv = m.keep<core::Conv>(createArmConv(nb.node(), &m.tensors, &m.constants));
  ASSERT_NE(conv, nullptr);

  Layer* act = nullptr;
  if (c.actKind != 0) {
    NodeBuilder na("Activation", {"y", "y"});
    na.param(0, c.actKind).paramFloat(16, c.actKind == 2 ? c.upper : c.slope);
    act = c.foreignActivation ? m.keep(new ForeignActivation(na.node(), &m.tensors, &m.constants))
                              : m.keep(createSimdActivation(na.node(), &m.tensors, &m.constants));
    // The activation must be the first post-op. It is added by hand only if the list is still
    // empty, so it is not entered twice.
    if (conv->postOps.empty()) conv->addPostOp(act);
    ASSERT_EQ(conv->postOps[0], act);
    if (auto* a = dynamic_cast<core::Activation*>(act)) {
      a->upper = c.upper;
      a->slope = c.slope;
    }
  }

  ASSERT_TRUE(conv->reshape());
  // Replaced only now, so that reshape works on the layer as it was built and the kernel alone
  // meets the unusual bias.
  if (c.bias == Case::Bias::Null) conv->bias = nullptr;
  if (c.bias == Case::Bias::Short) conv->bias = &m.constants["bshort"];
  Tensor& out = m.t("y");
  ASSERT_EQ(out.dims[1], std::max(c.hOut(), 0));
  ASSERT_EQ(out.dims[2], std::max(c.wOut(), 0));
  const size_t outCount = static_cast<size_t>(std::max(c.hOut(), 0)) * std::max(c.wOut(), 0) * c.cOut;
  // This must come after reshape, which settles the output's size, and before the kernel, whose
  // writes show up against the preset.
  presetAs(c.fp16, &out, outCount, kCanaries);

  // Without a kernel: the vector level's forward (its trees), which the ARM level hands every layer
  // it does not take.
  auto* vector = dynamic_cast<simd::Conv*>(conv);
  ASSERT_NE(vector, nullptr);
  // The qualified call switches off virtual dispatch, so an override in the ARM class does not
  // run.
  ASSERT_EQ(kernel != nullptr ? kernel(conv) : vector->simd::Conv::forward(&m.env), expectResult);

  const bool fused = act != nullptr && fusable(c);
  if (expectResult == 0) {
    // The check starts at element 0 and takes in the canaries, so even a partial write before
    // declining fails.
    EXPECT_TRUE(sentinelsIntactAs(c.fp16, out, 0, outCount + kCanaries)) << "a declining kernel wrote output";
    if (act != nullptr) {
      EXPECT_EQ(act->skipped, fused && markOnDecline);
      EXPECT_FALSE(act->computedByProducer);
    }
    return;
  }
  // Both flags are checked, so a kernel that sets the wrong one, or marks an activation it cannot
  // fuse, fails.
  if (act != nullptr) {
    EXPECT_EQ(act->skipped, fused && mark == Mark::Skipped) << "kind " << c.actKind;
    EXPECT_EQ(act->computedByProducer, fused && mark == Mark::ComputedByProducer) << "kind " << c.actKind;
  }
  EXPECT_TRUE(sentinelsIntactAs(c.fp16, out, outCount, kCanaries)) << "bytes after the output changed";

  const std::vector<float> expect = reference(c, x, w, bias);
  const std::vector<float> got = readAs(c.fp16, out, outCount);
  ASSERT_EQ(got.size(), expect.size());
  int bad = 0;
  // Reporting stops after eight mismatches, which keeps a wholly wrong output from flooding the
  // log.
  for (size_t i = 0; i < got.size() && bad < 8; ++i) {
    if (sameValue(got[i], expect[i])) continue;
    ++bad;
    // Channels are interleaved per pixel: with wOut 5 and cOut 8, element 53 is pixel 6, reported
    // as y 1, x 1, c 5.
    const size_t pixel = i / c.cOut;
    ADD_FAILURE() << "output (y " << pixel / std::max(c.wOut(), 1) << ", x " << pixel % std::max(c.wOut(), 1)
                  << ", c " << i % c.cOut << "): got " << got[i] << ", expected " << expect[i];
  }
}

}  // namespace face_roi::testing::family
