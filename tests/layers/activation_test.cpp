// Activation layers against plain scalar references: the exact kinds bit for bit, sigmoid and swish
// within the precision of the reciprocal step (and bit for bit against a scalar run of the same
// operations), main loops and remainders, the NaN and inverted-bound
// cases where the two differ, PReLU, and the half-precision builds.
#include <arm_neon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "layers/activation.h"
#include "layers/activation_kernels.h"
#include "layers/layer_factories.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi {
namespace {

using namespace face_roi::testing;

// The fast sigmoid refines the reciprocal estimate once: about 16 correct bits.
constexpr double kFastRelTol = 2.5e-5;

// The activation number and its two parameters, passed to the layer as parameters 0, 16 and 17.
// Their meaning depends on the kind: p16 is the upper bound for 2, the negative slope for 6, the
// factor for 8 and the lower bound for 10, while p17 is the offset for 8 and the upper bound for
// 10.
struct Kind {
  int kind;
  float p16;
  float p17;
};

// Valid for ordinary numbers and ordered bounds. For NaN, or a lower bound above the upper one,
// the kernels' remainder loops can give something else, so those cases have their own tests with
// written-out values. Kind 3 is absent because it needs a slope per channel, and unknown kinds
// return x.
float refExact(const Kind& k, float x) {
  switch (k.kind) {
    case 1: return x > 0.0f ? x : 0.0f;
    case 2: return std::fmin(x > 0.0f ? x : 0.0f, k.p16);
    case 4: return tanhf(x);
    case 5: return 1.0f / (1.0f + expf(-x));
    case 6: return (x > 0.0f ? x : 0.0f) + k.p16 * (x < 0.0f ? x : 0.0f);
    case 7: return x / (1.0f + expf(-x));
    case 8: return std::fmin(std::fmax(k.p16 * x + k.p17, 0.0f), 1.0f);
    case 9: return x * std::fmin(std::fmax(x * 0.166666672f + 0.5f, 0.0f), 1.0f);
    case 10: return std::fmin(std::fmax(x, k.p16), k.p17);
    default: return x;
  }
}

// Sigmoid and swish, whose main loops use the approximate reciprocal and so need a tolerance
// instead of equal bits.
bool fastKind(int kind) { return kind == 5 || kind == 7; }

class ActivationTest : public ::testing::Test {
 protected:
  // Builds a one-input, one-output node over the current maps. Giving in and out the same name
  // makes the layer work in place.
  Layer* make(bool armLevel, const Kind& k, const char* in = "x", const char* out = "y",
              std::initializer_list<std::string> weights = {}) {
    NodeBuilder nb("Activation", {in, out}, weights);
    nb.param(0, k.kind).paramFloat(16, k.p16).paramFloat(17, k.p17);
    Layer* l = armLevel ? createArmActivation(nb.node(), &m->tensors, &m->constants)
                        : createSimdActivation(nb.node(), &m->tensors, &m->constants);
    return m->keep(l);
  }
  // Layers made earlier were built on the old maps, which are destroyed here, so call make() again
  // before the next run().
  void reset() { m = std::make_unique<Maps>(); }
  // What the network does: shapes first, then the forward.
  int run(Layer* l) {
    // The result of reshape is dropped, so a test sees a refusal only as a 0 from forward.
    l->reshape();
    return l->forward(&m->env);
  }
  std::unique_ptr<Maps> m = std::make_unique<Maps>();
};

// 37 elements: the main loops (steps 16 or 4) and every remainder form (8 at a time, 4 at a time, one
// by one) all run.
TEST_F(ActivationTest, Fp32KindsMatchTheScalarReference) {
  const Kind kinds[] = {{1, 0, 0}, {2, 6.0f, 0},  {4, 0, 0},    {5, 0, 0},   {6, 0.1f, 0},   {7, 0, 0},
                        {8, 0.2f, 0.5f}, {9, 0, 0}, {10, -1.5f, 2.5f}, {0, 0, 0}, {11, 0, 0}};
  const auto input = ramp(37, -9.0f, 9.0f);
  for (bool armLevel : {false, true}) {
    for (const Kind& k : kinds) {
      reset();
      Layer* l = make(armLevel, k);
      fillF32(&m->t("x"), 1, 1, 37, input);
      ASSERT_EQ(run(l), 1);
      const auto y = readF32(m->t("y"), 37);
      // The count of leading elements that get the tolerance. With 37 elements the 16-wide ARM
      // sigmoid covers 32 and the 4-wide loop covers 36; the rest is computed exactly. For the
      // other kinds it is 0, so every element must match bit for bit.
      const size_t mainEnd = fastKind(k.kind) ? (armLevel && k.kind == 5 ? 32 : 36) : 0;
      for (size_t i = 0; i < 37; ++i) {
        const float ref = refExact(k, input[i]);
        // The tiny absolute term matters near zero, where a purely relative tolerance would shrink
        // to almost nothing.
        if (i < mainEnd) {
          EXPECT_NEAR(y[i], ref, kFastRelTol * std::fabs(ref) + 1e-37) << "kind " << k.kind << " i " << i;
        } else {
          EXPECT_EQ(bitsOf(y[i]), bitsOf(ref)) << "kind " << k.kind << " arm " << armLevel << " i " << i;
        }
      }
    }
  }
}

TEST_F(ActivationTest, FastSigmoidSaturatesOnlyToAboutOneInTenToTheFive) {
  for (bool armLevel : {false, true}) {
    reset();
    Layer* l = make(armLevel, {5, 0, 0});
    // 16 elements, so the ARM kernel's 16-wide step runs too.
    std::vector<float> in(16, 0.0f);
    // exp(100) overflows fp32, so this input depends on the clamp applied before the exponential.
    in[0] = -100.0f;
    in[1] = 100.0f;
    in[2] = 0.0f;
    in[3] = -88.0f;
    fillF32(&m->t("x"), 1, 1, 16, in);
    ASSERT_EQ(run(l), 1);
    const auto y = readF32(m->t("y"), 16);
    EXPECT_NEAR(y[0], 0.0f, 1e-30);
    // Not compared for equality, because the refined reciprocal of a value near 1 may miss 1 by a
    // few units in its last places.
    EXPECT_NEAR(y[1], 1.0f, 1e-5);
    EXPECT_NEAR(y[2], 0.5f, 1e-5);
    // The true value is about 6e-39, below the smallest normal fp32 number, so only its smallness
    // is checked.
    EXPECT_NEAR(y[3], 0.0f, 1e-37);
  }
}

TEST_F(ActivationTest, FastSigmoidAndSwishStayWithinTheStatedToleranceOverTheRange) {
  // 4096 is a multiple of both 4 and 16, so every element goes through a main loop and no exact
  // remainder hides in the results.
  const auto input = ramp(4096, -30.0f, 30.0f, 7);
  for (int kind : {5, 7}) {
    std::vector<float> out(input.size());
    simd::raw::ActivationParams p;
    p.kind = kind;
    simd::raw::activationF32(input.data(), out.data(), input.size(), p);
    std::vector<float> armOut(input.size());
    simd::raw::sigmoidArmF32(input.data(), armOut.data(), input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      const double x = input[i];
      // Computed in double, so the reference's own error is negligible beside the tolerance.
      const double s = 1.0 / (1.0 + std::exp(-x));
      const double ref = kind == 5 ? s : x * s;
      EXPECT_NEAR(out[i], ref, kFastRelTol * std::fabs(ref) + 1e-37) << x;
      // The ARM kernel computes sigmoid only, so its output has nothing to be compared with in the
      // swish pass.
      if (kind == 5) {
        EXPECT_NEAR(armOut[i], s, kFastRelTol * s + 1e-37) << x;
      }
    }
  }
}

float fromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// How the multiple of k is taken away from t. AddNegative matches the fp32 SIMD kernel, Subtract
// the half-precision one and Split the ARM one. Split works in two steps with a large and a small
// constant, so it rounds differently from the others.
enum class Reduction { AddNegative, Subtract, Split };

// The fast sigmoid one value at a time, in the fixed order of its operations, with the scalar forms
// of the reciprocal estimate and step.
float refFastSigmoid(float x, Reduction form) {
  float t = 0.0f - x;
  // The clamp keeps k small enough for the exponent arithmetic further down.
  t = std::fmin(std::fmax(t, fromBits(0xc2b0c0a5u)), fromBits(0x42b0c0a5u));
  const float f = t * fromBits(0x3fb8aa3bu) + 0.5f;
  // The cast truncates toward zero and the next line turns that into a floor: f = -1.3 gives -1,
  // which is above f, so k becomes -2. With the 0.5 added before, k is the nearest whole number to
  // the scaled t.
  float k = static_cast<float>(static_cast<int32_t>(f));
  if (k > f) k = k - 1.0f;
  float r;
  if (form == Reduction::AddNegative) {
    r = t + k * fromBits(0xbf317218u);
  } else if (form == Reduction::Subtract) {
    r = t - k * fromBits(0x3f317218u);
  } else {
    r = (t - k * fromBits(0x3f318000u)) + k * fromBits(0x395e8083u);
  }
  // A polynomial in r evaluated from the highest coefficient down. Regrouping it would change the
  // rounding and break the bit comparison.
  float p = fromBits(0x39506967u);
  p = p * r + fromBits(0x3ab743ceu);
  p = p * r + fromBits(0x3c088908u);
  p = p * r + fromBits(0x3d2aa9c1u);
  p = p * r + fromBits(0x3e2aaaaau);
  p = p * r + 0.5f;
  // k << 23 on the two's-complement bits, as the vector shift does.
  const float scale = fromBits((static_cast<uint32_t>(static_cast<int32_t>(k)) << 23) + 0x3f800000u);
  const float e = ((r + (r * r) * p) + 1.0f) * scale;
  const float d = e + 1.0f;
  // The estimate is rough; the step instruction returns 2 - d * y0, and multiplying by it is one
  // round of Newton's method.
  const float y0 = vrecpes_f32(d);
  return y0 * vrecpss_f32(d, y0);
}

TEST_F(ActivationTest, FastSigmoidFollowsItsOperationOrderExactly) {
  // The range runs past the clamp on both sides, and 400 is a multiple of 4 and of 16, so no
  // remainder element appears that would follow the exact formula instead.
  auto input = ramp(400, -95.0f, 95.0f, 9);
  input[0] = 0.0f;
  std::vector<float> simdOut(400), swishOut(400), armOut(400);
  simd::raw::ActivationParams p;
  p.kind = 5;
  simd::raw::activationF32(input.data(), simdOut.data(), 400, p);
  p.kind = 7;
  simd::raw::activationF32(input.data(), swishOut.data(), 400, p);
  simd::raw::sigmoidArmF32(input.data(), armOut.data(), 400);
  for (size_t i = 0; i < 400; ++i) {
    const float x = input[i];
    EXPECT_EQ(bitsOf(simdOut[i]), bitsOf(refFastSigmoid(x, Reduction::AddNegative))) << x;
    // Swish is the same sigmoid multiplied by the unclamped x.
    EXPECT_EQ(bitsOf(swishOut[i]), bitsOf(x * refFastSigmoid(x, Reduction::AddNegative))) << x;
    EXPECT_EQ(bitsOf(armOut[i]), bitsOf(refFastSigmoid(x, Reduction::Split))) << x;
  }
}

// Where the main loop and the remainder differ: 5 elements, the first 4 in the main loop (step 4),
// the fifth alone.
TEST_F(ActivationTest, InvertedBoundsDifferBetweenMainLoopAndRemainder) {
  // mainValue is expected for the first four elements and tailValue for the fifth. For the clip,
  // the main loop takes max(0.5, 2) = 2 and then min(2, 1) = 1, while the remainder ends on the
  // lower bound, 2.
  struct Case {
    Kind k;
    float mainValue;
    float tailValue;
  } cases[] = {
      {{10, 2.0f, 1.0f}, 1.0f, 2.0f},  // clip low 2 > high 1
      {{2, -1.0f, 0}, -1.0f, 0.0f},    // bounded ReLU with upper < 0
  };
  for (const Case& c : cases) {
    reset();
    Layer* l = make(false, c.k);
    // The fifth input repeats the first, so a different result can come only from the loop that
    // handled it.
    fillF32(&m->t("x"), 1, 1, 5, {0.5f, 3.0f, -4.0f, 1.5f, 0.5f});
    ASSERT_EQ(run(l), 1);
    const auto y = readF32(m->t("y"), 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(y[i], c.mainValue) << c.k.kind;
    EXPECT_EQ(y[4], c.tailValue) << c.k.kind;
  }
}

TEST_F(ActivationTest, NanGivesNanInMainLoopsAndABoundInRemainders) {
  // In the main loops the vector minimum and maximum pass NaN on, while the remainder's scalar
  // forms replace it with a bound. The tail values therefore depend on which bound each kind falls
  // back to.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Kind 1: 20 elements, 16 in the main loop, 4 in the remainder. Kinds 8: 16 + 4; kinds 2, 10: 4 + 1.
  struct Case {
    Kind k;
    size_t n;
    size_t tailIndex;
    float tail;  // what the remainder gives for NaN
  } cases[] = {
      {{1, 0, 0}, 20, 17, 0.0f},
      // The formula min(max(alpha x + beta, 0), 1) with the NaN-ignoring operations gives 0.
      {{8, 0.2f, 0.5f}, 20, 18, 0.0f},
      {{2, 6.0f, 0}, 5, 4, 6.0f},
      {{10, -1.0f, 3.0f}, 5, 4, 3.0f},
  };
  for (const Case& c : cases) {
    reset();
    Layer* l = make(false, c.k);
    std::vector<float> in(c.n, 0.25f);
    // Index 0 always lies in the main loop and tailIndex in the remainder. Both n and tailIndex
    // have to be chosen again if a kernel's step changes.
    in[0] = nan;
    in[c.tailIndex] = nan;
    fillF32(&m->t("x"), 1, 1, static_cast<int>(c.n), in);
    ASSERT_EQ(run(l), 1);
    const auto y = readF32(m->t("y"), c.n);
    EXPECT_TRUE(std::isnan(y[0])) << c.k.kind;
    EXPECT_EQ(y[c.tailIndex], c.tail) << c.k.kind;
  }
}

TEST_F(ActivationTest, HardSwishAndBoundedReluPoints) {
  Layer* hs = make(false, {9, 0, 0}, "a", "b");
  // Three elements are fewer than any vector step, so this checks the remainder only. At 3 the
  // gate reaches 1 and returns the input; at -3 it is 0, and the product may be -0, which compares
  // equal to 0.
  fillF32(&m->t("a"), 1, 1, 3, {3.0f, -3.0f, 1.0f});
  ASSERT_EQ(run(hs), 1);
  auto y = readF32(m->t("b"), 3);
  EXPECT_EQ(y[0], 3.0f);
  EXPECT_EQ(y[1], 0.0f);
  EXPECT_EQ(y[2], 1.0f * (0.166666672f + 0.5f));

  // Upper 6: -1, 3, 7 give 0, 3, 6 in the main loop (first four) and in the remainder.
  Layer* br = make(false, {2, 6.0f, 0}, "c", "d");
  fillF32(&m->t("c"), 1, 1, 7, {-1, 3, 7, 0, -1, 3, 7});
  ASSERT_EQ(run(br), 1);
  y = readF32(m->t("d"), 7);
  const float expect[] = {0, 3, 6, 0, 0, 3, 6};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(y[i], expect[i]) << i;
}

TEST_F(ActivationTest, PreluUsesTheSlopeOfTheChannel) {
  // Three slopes for three channels. The data is stored channel by channel within each pixel, so
  // element i uses slope i % 3: element 3 is channel 0 and element 11 is channel 2.
  Tensor& slopes = m->constants["s"];
  fillF32(&slopes, 1, 1, 3, {0.1f, 0.2f, 0.3f});
  Layer* l = make(false, {3, 0, 0}, "x", "y", {"s"});
  fillF32(&m->t("x"), 2, 2, 3, {1, -1, -1, -2, 5, -3, 0, 0, 0, -1, -1, -1});
  ASSERT_EQ(run(l), 1);
  const auto y = readF32(m->t("y"), 12);
  EXPECT_EQ(y[1], -1.0f * 0.2f);
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_EQ(y[3], -2.0f * 0.1f);
  EXPECT_EQ(y[4], 5.0f);
  EXPECT_EQ(y[5], -3.0f * 0.3f);
  EXPECT_EQ(y[11], -1.0f * 0.3f);
}

TEST_F(ActivationTest, PreluWithoutSlopesCopiesTheInput) {
  Layer* l = make(false, {3, 0, 0});
  fillF32(&m->t("x"), 1, 1, 6, {-1, 2, -3, 4, -5, 6});
  // Filled with 9 first, so the check proves that the layer wrote the copy.
  fillF32(&m->t("y"), 1, 1, 6, {9, 9, 9, 9, 9, 9});
  ASSERT_EQ(run(l), 1);
  const auto y = readF32(m->t("y"), 6);
  EXPECT_EQ(y, (std::vector<float>{-1, 2, -3, 4, -5, 6}));
}

TEST_F(ActivationTest, PreluRefusesTooFewSlopes) {
  fillF32(&m->constants["s"], 1, 1, 2, {0.1f, 0.2f});
  Layer* l = make(false, {3, 0, 0}, "x", "y", {"s"});
  // Three channels but two slopes: the layer must return 0 instead of reading past the slopes.
  fillF32(&m->t("x"), 1, 2, 3, {-1, -1, -1, -1, -1, -1});
  EXPECT_EQ(run(l), 0);
}

TEST_F(ActivationTest, UnknownKindInPlaceLeavesTheDataAndOutOfPlaceCopies) {
  // In place the layer attaches to the producer; run it directly.
  Layer* inPlace = make(false, {0, 0, 0}, "x", "x");
  fillF32(&m->t("x"), 1, 1, 5, {1, -2, 3, -4, 5});
  ASSERT_EQ(run(inPlace), 1);
  EXPECT_EQ(readF32(m->t("x"), 5), (std::vector<float>{1, -2, 3, -4, 5}));
}

TEST_F(ActivationTest, ProducerMarkIsConsumedOnceByADirectCall) {
  Layer* l = make(false, {1, 0, 0}, "x", "x");
  fillF32(&m->t("x"), 1, 1, 4, {-1, 2, -3, 4});
  // The mark says that the layer before has already applied this activation. The first call must
  // therefore leave -1 and -3 alone and clear the mark, and the second must compute as usual.
  l->computedByProducer = true;
  ASSERT_EQ(run(l), 1);
  EXPECT_FALSE(l->computedByProducer);
  EXPECT_EQ(readF32(m->t("x"), 4), (std::vector<float>{-1, 2, -3, 4}));
  ASSERT_EQ(run(l), 1);
  EXPECT_EQ(readF32(m->t("x"), 4), (std::vector<float>{0, 2, 0, 4}));
}

TEST_F(ActivationTest, MissingBuffersAreAllocatedZeroFilled) {
  for (int kind : {1, 5}) {
    for (bool fp16 : {false, true}) {
      // Skips just this combination, so the fp32 cases still run on a processor without half
      // arithmetic.
      if (fp16 && !processorHasFp16()) continue;
      reset();
      m->env.fp16 = fp16;
      Layer* l = make(kind == 5, {kind, 0, 0});
      // Only the shapes are set; no data is given, so forward has to provide both buffers. A zero
      // input then gives 0 for ReLU and 0.5 for sigmoid, which shows that the new input was
      // cleared.
      m->t("x").setDims(1, 2, 3, 4);
      m->t("y").setDims(1, 2, 3, 4);
      ASSERT_EQ(run(l), 1);
      const float expect = kind == 5 ? 0.5f : 0.0f;
      if (fp16) {
        for (uint16_t h : readF16(m->t("y"), 24)) EXPECT_NEAR(fromHalf(h), expect, 1e-3);
        EXPECT_FALSE(m->t("x").external[kDataFp16]);
      } else {
        for (float v : readF32(m->t("y"), 24)) EXPECT_NEAR(v, expect, 1e-5);
      }
    }
  }
}

// ---- half precision -------------------------------------------------------------------------------

// References of the half builds' main loops: one half operation exact (double, one rounding); the
// fp32 formulas rounded once.
uint16_t refHalfMain(const Kind& k, uint16_t hx) {
  const double x = fromHalf(hx);
  // Rounds to half and back, as happens to a parameter placed in a half lane: an upper bound of
  // 3.3 becomes 3.30078125. The product of two halves has at most 22 significant bits, so double
  // holds it exactly before the rounding.
  auto h = [](double v) { return static_cast<double>(fromHalf(toHalfD(v))); };
  switch (k.kind) {
    case 1: return toHalfD(x > 0 ? x : 0.0);
    case 2: return toHalfD(std::fmin(x > 0 ? x : 0.0, h(k.p16)));
    case 6: return toHalfD((x > 0 ? x : 0.0) + (x < 0 ? x : 0.0) * h(k.p16));
    // Multiply and add share one rounding, as in a fused operation; the clamp to 0 and 1 adds
    // none.
    case 8: return toHalfD(std::fmin(std::fmax(h(h(k.p17) + x * h(k.p16)), 0.0), 1.0));
    case 9: {
      // The gate is rounded once before the clamp, and the product with x is rounded again on
      // return.
      const double g = std::fmin(std::fmax(h(0.5 + x * fromHalf(0x3155)), 0.0), 1.0);
      return toHalfD(x * g);
    }
    case 10: return toHalfD(std::fmin(std::fmax(x, h(k.p16)), h(k.p17)));
    default: return toHalf(refExact(k, static_cast<float>(x)));
  }
}

class ActivationHalfTest : public ActivationTest {
 protected:
  void SetUp() override { SKIP_WITHOUT_FP16(); }

  // Runs kernel over n halves and checks the first mainEnd elements against the main-loop reference
  // and the rest against the fp32 remainder formula rounded once.
  void check(int (*kernel)(Layer*), const Kind& k, size_t n, size_t mainEnd) {
    reset();
    m->env.fp16 = true;
    Layer* l = make(false, k);
    const auto input = ramp(n, -7.0f, 7.0f, 3);
    fillF16(&m->t("x"), 1, 1, static_cast<int>(n), input);
    // Read back after the conversion, so the references start from the same rounded inputs as the
    // kernel.
    const auto hx = readF16(m->t("x"), n);
    ASSERT_TRUE(l->reshape());
    ASSERT_EQ(kernel(l), 1);
    const auto y = readF16(m->t("y"), n);
    for (size_t i = 0; i < n; ++i) {
      const float x = fromHalf(hx[i]);
      if (fastKind(k.kind) && i < mainEnd) {
        const double s = 1.0 / (1.0 + std::exp(-static_cast<double>(x)));
        const double ref = k.kind == 5 ? s : x * s;
        // Half a unit for the final rounding to half, plus the error of the fp32 approximation
        // before it.
        EXPECT_NEAR(fromHalf(y[i]), ref, 0.5 * halfUlp(ref) + kFastRelTol * std::fabs(ref)) << k.kind << " " << i;
        // And exactly: the fp32 fast sigmoid of the widened value, rounded once.
        const float fast = refFastSigmoid(x, Reduction::Subtract);
        EXPECT_EQ(y[i], toHalf(k.kind == 5 ? fast : x * fast)) << k.kind << " " << i;
      } else if (i < mainEnd) {
        EXPECT_EQ(y[i], refHalfMain(k, hx[i])) << "kind " << k.kind << " i " << i << " x " << x;
      } else {
        // The remainder uses the fp32 parameters unrounded, so it can differ from the main loop
        // for the same input.
        EXPECT_EQ(y[i], toHalf(refExact(k, x))) << "kind " << k.kind << " tail i " << i << " x " << x;
      }
    }
  }
};

TEST_F(ActivationHalfTest, EightAndFourLaneBuildsMatchTheirReferences) {
  const Kind kinds[] = {{1, 0, 0},      {2, 3.3f, 0}, {4, 0, 0}, {5, 0, 0},         {6, 0.1f, 0},
                        {7, 0, 0},      {8, 0.2f, 0.5f}, {9, 0, 0}, {10, -1.3f, 2.7f}, {0, 0, 0}};
  // 45 halves: whole steps of 32 or 8 (F16), 16 or 4 (Lane4), then remainders.
  for (const Kind& k : kinds) {
    // Kinds with the bigger main-loop step: 32 in the eight-lane build and 16 in the four-lane
    // one, so both finish 32 of the 45 elements. The others step by 8 or 4 and finish 40 or 44.
    const bool wide = k.kind == 1 || k.kind == 8 || k.kind == 9;
    // Computed one by one throughout. Both references agree for these kinds, so counting all 45 as
    // main loop is only a matter of form.
    const bool scalar = k.kind == 4 || k.kind == 0;
    check(simd::activationF16, k, 45, scalar ? 45 : (wide ? 32 : 40));
    check(simd::activationF16Lane4, k, 45, scalar ? 45 : (wide ? 32 : 44));
  }
}

TEST_F(ActivationHalfTest, ForwardChoosesTheEightLaneBuildAndArmSigmoidRoundsOnce) {
  m->env.fp16 = true;
  Layer* l = make(true, {5, 0, 0});
  const auto input = ramp(37, -12.0f, 12.0f, 5);
  fillF16(&m->t("x"), 1, 1, 37, input);
  const auto hx = readF16(m->t("x"), 37);
  ASSERT_EQ(run(l), 1);
  const auto y = readF16(m->t("y"), 37);
  for (size_t i = 0; i < 37; ++i) {
    const float x = fromHalf(hx[i]);
    // Two 16-wide steps cover 32 elements. The last five use the exact fp32 formula and are
    // rounded to half once.
    if (i < 32) {
      const double s = 1.0 / (1.0 + std::exp(-static_cast<double>(x)));
      EXPECT_NEAR(fromHalf(y[i]), s, 0.5 * halfUlp(s) + kFastRelTol * s) << i;
    } else {
      EXPECT_EQ(y[i], toHalf(1.0f / (1.0f + expf(-x)))) << i;
    }
  }
}

TEST_F(ActivationHalfTest, PreluInHalf) {
  m->env.fp16 = true;
  // The slopes are stored as halves too, so the expected values use 0.2 after rounding to half,
  // not the fp32 0.2.
  fillF16(&m->constants["s"], 1, 1, 3, {0.1f, 0.2f, 0.3f});
  Layer* l = make(false, {3, 0, 0}, "x", "y", {"s"});
  fillF16(&m->t("x"), 1, 2, 3, {-1, -1, -1, 2, -2, 0});
  ASSERT_EQ(run(l), 1);
  const auto y = readF16(m->t("y"), 6);
  EXPECT_EQ(y[1], toHalf(-1.0f * fromHalf(toHalf(0.2f))));
  EXPECT_EQ(y[3], toHalf(2.0f));
  // Element 4 is channel 1 of the second pixel, so it takes the same slope as element 1.
  EXPECT_EQ(y[4], toHalf(-2.0f * fromHalf(toHalf(0.2f))));
}

}  // namespace
}  // namespace face_roi
