// The element-wise layer against a plain scalar reference: every operation in every fp32 build and
// case, block loops and remainders, fused activations and their marks, the per-pixel guard, the
// clamped broadcast, in-place runs, and the half-precision builds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "layers/activation.h"
#include "layers/binary_op.h"
#include "layers/layer_factories.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi {
namespace {

using namespace face_roi::testing;

struct Shape {
  int h, w, c;
};

float refOp(int op, float a, float b) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    default: return a / b;
  }
}

float refPost(int kind, float r, float upper, float slope) {
  switch (kind) {
    case 1: return r > 0 ? r : 0.0f;
    case 2: return std::fmin(r > 0 ? r : 0.0f, upper);
    case 6: return (r > 0 ? r : 0.0f) + slope * (r < 0 ? r : 0.0f);
    default: return r;
  }
}

// The clamped-index reference of every case: out(h, w, c) = a(min(h, Ha-1), ...) op b(...).
std::vector<float> refBinary(int op, const std::vector<float>& a, Shape sa, const std::vector<float>& b,
                             Shape sb, Shape so, int post = 0, float upper = 0, float slope = 0) {
  std::vector<float> out;
  for (int h = 0; h < so.h; ++h) {
    for (int w = 0; w < so.w; ++w) {
      for (int c = 0; c < so.c; ++c) {
        auto at = [&](const std::vector<float>& v, Shape s) {
          return v[(std::min(h, s.h - 1) * s.w + std::min(w, s.w - 1)) * s.c + std::min(c, s.c - 1)];
        };
        out.push_back(refPost(post, refOp(op, at(a, sa), at(b, sb)), upper, slope));
      }
    }
  }
  return out;
}

class BinaryOpTest : public ::testing::Test {
 protected:
  Layer* make(int op, int activation = 0, const char* a = "a", const char* b = "b", const char* out = "o") {
    NodeBuilder nb("BinaryOp", {a, b, out});
    nb.param(0, op).param(1, activation);
    return m->keep(createSimdBinaryOp(nb.node(), &m->tensors, &m->constants));
  }
  // An activation attached to the layer's output, as the graph rewriting attaches it.
  Layer* attach(Layer* producer, int kind, float p16, const char* type = "Activation") {
    NodeBuilder nb(type, {"o", "o_act"});
    nb.param(0, kind).paramFloat(16, p16);
    Layer* act = m->keep(createSimdActivation(nb.node(), &m->tensors, &m->constants));
    producer->addPostOp(act);
    return act;
  }
  int run(Layer* l) {
    l->reshape();
    return l->forward(&m->env);
  }
  void reset() { m = std::make_unique<Maps>(); }
  std::unique_ptr<Maps> m = std::make_unique<Maps>();
};

TEST_F(BinaryOpTest, EveryOperationInEveryCaseAndBuildMatchesTheReference) {
  struct Case {
    Shape a, b;
  } cases[] = {
      // Same shape: 24 channels (x12, 48-value blocks), 16 (x8, 32), 6 (x4, 16); element counts
      // that leave a remainder.
      {{1, 3, 24}, {1, 3, 24}}, {{3, 1, 16}, {3, 1, 16}}, {{1, 7, 6}, {1, 7, 6}}, {{1, 1, 5}, {1, 1, 5}},
      // Per channel (one input 1 x 1), both sides; 7 pixels: one step of four and three left over.
      {{1, 7, 24}, {1, 1, 24}}, {{1, 1, 13}, {7, 1, 13}},
      // Per pixel (one input of one channel), both sides.
      {{2, 3, 1}, {2, 3, 12}}, {{2, 3, 19}, {2, 3, 1}},
      // General broadcast: a scalar, rows, and channel counts that differ with neither of them 1.
      {{4, 4, 6}, {1, 1, 1}}, {{3, 2, 4}, {5, 2, 4}}, {{2, 2, 2}, {2, 2, 4}},
      // A scalar on either side with counts that leave a remainder after the vector blocks.
      {{1, 1, 1}, {3, 5, 7}}, {{5, 3, 3}, {1, 1, 1}}, {{1, 1, 3}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    for (int op = 0; op < 4; ++op) {
      reset();
      Layer* l = make(op);
      const Shape so{std::max(c.a.h, c.b.h), std::max(c.a.w, c.b.w), std::max(c.a.c, c.b.c)};
      const auto va = ramp(c.a.h * c.a.w * c.a.c, -3.0f, 3.0f, 1);
      auto vb = ramp(c.b.h * c.b.w * c.b.c, 0.5f, 4.0f, 2);
      fillF32(&m->t("a"), c.a.h, c.a.w, c.a.c, va);
      fillF32(&m->t("b"), c.b.h, c.b.w, c.b.c, vb);
      const bool perChannelSub = op == 1 && c.a.c == c.b.c && (c.a.h * c.a.w == 1 || c.b.h * c.b.w == 1) &&
                                 !(c.a.h == c.b.h && c.a.w == c.b.w);
      const size_t n = static_cast<size_t>(so.h) * so.w * so.c;
      if (perChannelSub) {
        // No per-channel subtraction: refused, output untouched.
        presetBuffer(&m->t("o"), kDataFp32, n, 0);
        EXPECT_EQ(run(l), 0);
        EXPECT_TRUE(sentinelsIntact(m->t("o"), kDataFp32, 0, n));
        continue;
      }
      presetBuffer(&m->t("o"), kDataFp32, n, 8);
      ASSERT_EQ(run(l), 1) << op;
      const auto ref = refBinary(op, va, c.a, vb, c.b, so);
      const auto y = readF32(m->t("o"), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(bitsOf(y[i]), bitsOf(ref[i])) << "op " << op << " i " << i;
      EXPECT_TRUE(sentinelsIntact(m->t("o"), kDataFp32, n, 8));
    }
  }
}

TEST_F(BinaryOpTest, DivisionGivesIeeeResults) {
  Layer* l = make(3);
  fillF32(&m->t("a"), 1, 1, 4, {1.0f, 0.0f, -1.0f, 6.0f});
  fillF32(&m->t("b"), 1, 1, 4, {0.0f, 0.0f, 0.0f, 3.0f});
  ASSERT_EQ(run(l), 1);
  const auto y = readF32(m->t("o"), 4);
  EXPECT_EQ(y[0], std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(y[1]));
  EXPECT_EQ(y[2], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(y[3], 2.0f);
}

TEST_F(BinaryOpTest, FusedActivationsAreAppliedAndMarkedOnAddAndSubOnly) {
  struct Case {
    int op;
    int kind;
    float p16;
    bool fused;
  } cases[] = {
      {0, 2, 6.0f, true}, {1, 6, 0.25f, true}, {0, 1, 0.0f, true},
      {0, 5, 0.0f, false},  // sigmoid: no kernel computes it
      {2, 1, 0.0f, false},  // Mul never fuses
  };
  for (const Case& c : cases) {
    reset();
    Layer* l = make(c.op);
    Layer* act = attach(l, c.kind, c.p16);
    // 40 values: one 32-value block (x8) and 8 in the remainder.
    const auto va = ramp(40, -10.0f, 10.0f, 4), vb = ramp(40, -10.0f, 10.0f, 5);
    fillF32(&m->t("a"), 1, 5, 8, va);
    fillF32(&m->t("b"), 1, 5, 8, vb);
    ASSERT_EQ(run(l), 1);
    EXPECT_EQ(act->computedByProducer, c.fused) << c.kind;
    const auto ref = refBinary(c.op, va, {1, 5, 8}, vb, {1, 5, 8}, {1, 5, 8}, c.fused ? c.kind : 0, c.p16, c.p16);
    EXPECT_EQ(readF32(m->t("o"), 40), ref) << c.kind;
  }
}

TEST_F(BinaryOpTest, LayerReluComposesTheSameInBlockAndRemainder) {
  // activation = 1 with a fused leaky ReLU: only the fused activation, in every position (negative
  // results keep slope times the value, in the block and in the remainder alike).
  Layer* l = make(0, 1);
  Layer* act = attach(l, 6, 0.5f);
  const std::vector<float> va(40, -2.0f), vb(40, 0.5f);
  fillF32(&m->t("a"), 1, 5, 8, va);
  fillF32(&m->t("b"), 1, 5, 8, vb);
  ASSERT_EQ(run(l), 1);
  EXPECT_TRUE(act->computedByProducer);
  for (float v : readF32(m->t("o"), 40)) EXPECT_EQ(v, -0.75f);

  // Without a fused activation, activation = 1 is a ReLU on Add and Sub results, and only there.
  reset();
  Layer* relu = make(1, 1);
  fillF32(&m->t("a"), 1, 5, 8, va);
  fillF32(&m->t("b"), 1, 5, 8, vb);
  ASSERT_EQ(run(relu), 1);
  for (float v : readF32(m->t("o"), 40)) EXPECT_EQ(v, 0.0f);
}

TEST_F(BinaryOpTest, BroadcastCasesApplyTheFusedActivationButNotTheLayerRelu) {
  struct Case {
    Shape a, b;
    int op;
  } cases[] = {
      {{1, 7, 12}, {1, 1, 12}, 0},  // per channel, Add (12 channels: one block of the x12 build)
      {{2, 3, 1}, {2, 3, 10}, 1},   // per pixel, Sub with the one-channel operand first
      {{2, 3, 9}, {2, 3, 1}, 0},    // per pixel, Add
      {{3, 4, 6}, {1, 4, 1}, 1},    // general broadcast, Sub
      {{3, 5, 7}, {1, 1, 1}, 1},    // a scalar, Sub, with a remainder
      {{1, 1, 1}, {2, 9, 3}, 0},    // a scalar first, Add
  };
  for (const Case& c : cases) {
    const Shape so{std::max(c.a.h, c.b.h), std::max(c.a.w, c.b.w), std::max(c.a.c, c.b.c)};
    const auto va = ramp(c.a.h * c.a.w * c.a.c, -4.0f, 3.0f, 3);
    const auto vb = ramp(c.b.h * c.b.w * c.b.c, -2.0f, 2.5f, 5);
    const size_t n = static_cast<size_t>(so.h) * so.w * so.c;
    // A fused bounded ReLU with upper 1.5 clamps every result on both sides.
    reset();
    Layer* l = make(c.op);
    Layer* act = attach(l, 2, 1.5f);
    fillF32(&m->t("a"), c.a.h, c.a.w, c.a.c, va);
    fillF32(&m->t("b"), c.b.h, c.b.w, c.b.c, vb);
    ASSERT_EQ(run(l), 1);
    EXPECT_TRUE(act->computedByProducer);
    EXPECT_EQ(readF32(m->t("o"), n), refBinary(c.op, va, c.a, vb, c.b, so, 2, 1.5f)) << c.a.c << " " << c.b.c;
    // The layer's own activation = 1 asks for a ReLU in the same-shape case only: here negative
    // results stay.
    reset();
    Layer* plain = make(c.op, 1);
    fillF32(&m->t("a"), c.a.h, c.a.w, c.a.c, va);
    fillF32(&m->t("b"), c.b.h, c.b.w, c.b.c, vb);
    ASSERT_EQ(run(plain), 1);
    EXPECT_EQ(readF32(m->t("o"), n), refBinary(c.op, va, c.a, vb, c.b, so)) << c.a.c << " " << c.b.c;
  }
}

TEST_F(BinaryOpTest, EmptyOutputReturnsOneAndStillMarks) {
  Layer* l = make(0);
  Layer* act = attach(l, 1, 0.0f);
  fillF32(&m->t("a"), 0, 4, 8, {});
  fillF32(&m->t("b"), 0, 4, 8, {});
  EXPECT_EQ(run(l), 1);
  EXPECT_TRUE(act->computedByProducer);
}

TEST_F(BinaryOpTest, UnknownOperationIsRefusedWithoutMarking) {
  Layer* l = make(4);
  Layer* act = attach(l, 1, 0.0f);
  fillF32(&m->t("a"), 1, 2, 4, ramp(8, -1, 1));
  fillF32(&m->t("b"), 1, 2, 4, ramp(8, -1, 1));
  EXPECT_EQ(run(l), 0);
  EXPECT_FALSE(act->computedByProducer);
}

TEST_F(BinaryOpTest, InPlaceEqualsSeparateOutput) {
  for (const char* target : {"a", "b"}) {
    reset();
    const auto va = ramp(54, -2, 2, 8), vb = ramp(54, -2, 2, 9);
    Layer* sep = make(1, 0, "a", "b", "o");
    fillF32(&m->t("a"), 1, 9, 6, va);
    fillF32(&m->t("b"), 1, 9, 6, vb);
    ASSERT_EQ(run(sep), 1);
    const auto expect = readF32(m->t("o"), 54);
    Layer* inPlace = make(1, 0, "a", "b", target);
    ASSERT_EQ(run(inPlace), 1);
    EXPECT_EQ(readF32(m->t(target), 54), expect) << target;
  }
}

TEST_F(BinaryOpTest, MismatchedChannelCountsReadNothingPastAnInput) {
  // Equal height and width, channel counts 2 and 4: not a per-pixel operand. Each input is given
  // exactly its own length, so any read past it would show under the sanitizers; the result is the
  // clamped broadcast.
  Layer* l = make(0);
  const auto va = ramp(12, -1, 1, 3), vb = ramp(24, -1, 1, 4);
  fillF32(&m->t("a"), 2, 3, 2, va);
  fillF32(&m->t("b"), 2, 3, 4, vb);
  ASSERT_EQ(run(l), 1);
  EXPECT_EQ(readF32(m->t("o"), 24), refBinary(0, va, {2, 3, 2}, vb, {2, 3, 4}, {2, 3, 4}));
}

TEST_F(BinaryOpTest, BufferTooShortForItsShapeIsRefused) {
  Layer* l = make(2);
  fillF32(&m->t("a"), 4, 4, 1, ramp(16, 0, 1));
  fillF32(&m->t("b"), 4, 4, 8, ramp(128, 0, 1));
  m->t("a").allocateBuffer(kDataFp32, 3);  // far less than its 16 pixels
  EXPECT_EQ(run(l), 0);
}

// ---- half precision -------------------------------------------------------------------------------

class BinaryOpHalfTest : public BinaryOpTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_FP16();
    m->env.fp16 = true;
  }
};

// One half operation, exact: the exact result of the two halves rounded once.
uint16_t halfOp(int op, uint16_t a, uint16_t b) {
  return toHalfD(refOp(op, fromHalf(a), fromHalf(b)));
}

TEST_F(BinaryOpHalfTest, EveryCaseInBothBuildsRoundsEachOperationOnce) {
  struct Case {
    Shape a, b;
    bool lane4Direct;
  } cases[] = {
      {{1, 5, 16}, {1, 5, 16}, false}, {{1, 5, 16}, {1, 5, 16}, true},  // F16, and F16Lane4 forced
      {{1, 7, 6}, {1, 7, 6}, false},                                    // 6 channels: F16Lane4
      {{1, 7, 24}, {1, 1, 24}, false}, {{1, 1, 12}, {3, 3, 12}, false},  // per channel
      {{2, 3, 1}, {2, 3, 13}, false},  {{2, 3, 13}, {2, 3, 1}, true},    // per pixel
      {{4, 4, 6}, {1, 1, 1}, false},   {{3, 2, 4}, {5, 2, 4}, true},     // broadcast
      {{1, 1, 1}, {3, 5, 7}, false},   {{5, 3, 3}, {1, 1, 1}, true},     // a scalar, remainders
  };
  for (const Case& c : cases) {
    for (int op = 0; op < 4; ++op) {
      reset();
      m->env.fp16 = true;
      Layer* l = make(op);
      const Shape so{std::max(c.a.h, c.b.h), std::max(c.a.w, c.b.w), std::max(c.a.c, c.b.c)};
      fillF16(&m->t("a"), c.a.h, c.a.w, c.a.c, ramp(c.a.h * c.a.w * c.a.c, -3.0f, 3.0f, 1));
      fillF16(&m->t("b"), c.b.h, c.b.w, c.b.c, ramp(c.b.h * c.b.w * c.b.c, 0.5f, 4.0f, 2));
      const size_t n = static_cast<size_t>(so.h) * so.w * so.c;
      presetBuffer(&m->t("o"), kDataFp16, n, 8);
      const int result = c.lane4Direct ? (l->reshape(), simd::dispatchBinaryOpF16Lane4(l)) : run(l);
      const bool perChannelSub = op == 1 && c.a.c == c.b.c && (c.a.h * c.a.w == 1 || c.b.h * c.b.w == 1) &&
                                 !(c.a.h == c.b.h && c.a.w == c.b.w);
      if (perChannelSub) {
        EXPECT_EQ(result, 0);
        continue;
      }
      ASSERT_EQ(result, 1);
      const auto ha = readF16(m->t("a"), c.a.h * c.a.w * c.a.c), hb = readF16(m->t("b"), c.b.h * c.b.w * c.b.c);
      const auto y = readF16(m->t("o"), n);
      size_t i = 0;
      for (int h = 0; h < so.h; ++h) {
        for (int w = 0; w < so.w; ++w) {
          for (int ch = 0; ch < so.c; ++ch, ++i) {
            auto at = [&](const std::vector<uint16_t>& v, Shape s) {
              return v[(std::min(h, s.h - 1) * s.w + std::min(w, s.w - 1)) * s.c + std::min(ch, s.c - 1)];
            };
            ASSERT_EQ(y[i], halfOp(op, at(ha, c.a), at(hb, c.b))) << "op " << op << " i " << i;
          }
        }
      }
      EXPECT_TRUE(sentinelsIntact(m->t("o"), kDataFp16, n, 8));
    }
  }
}

TEST_F(BinaryOpHalfTest, FusedLeakyReluInHalfBlocksAndSinglePrecisionRemainder) {
  // 40 halves with 8 channels: F16, one 32-value block, 8 in the remainder.
  Layer* l = make(0);
  attach(l, 6, 0.1f);
  const auto va = ramp(40, -8.0f, 2.0f, 6), vb = ramp(40, -2.0f, 1.0f, 7);
  fillF16(&m->t("a"), 1, 5, 8, va);
  fillF16(&m->t("b"), 1, 5, 8, vb);
  ASSERT_EQ(run(l), 1);
  const auto ha = readF16(m->t("a"), 40), hb = readF16(m->t("b"), 40);
  const auto y = readF16(m->t("o"), 40);
  const double slopeH = fromHalf(toHalf(0.1f));
  for (size_t i = 0; i < 40; ++i) {
    const float sum = fromHalf(ha[i]) + fromHalf(hb[i]);
    uint16_t expect;
    if (i < 32) {
      // Half sum, then half product and half addition of the slope term.
      const double r = fromHalf(toHalf(sum));
      expect = r >= 0 ? toHalfD(r) : toHalfD(fromHalf(toHalfD(slopeH * r)));
    } else {
      expect = toHalf((sum > 0 ? sum : 0.0f) + 0.1f * (sum < 0 ? sum : 0.0f));
    }
    EXPECT_EQ(y[i], expect) << i;
  }
}

TEST_F(BinaryOpHalfTest, BroadcastElementsApplyTheFusedActivationInSinglePrecision) {
  // General broadcast, one element at a time: the sum in half precision, then the leaky ReLU in
  // single precision with the fp32 slope on the widened sum, rounded to half once.
  Layer* l = make(0);
  Layer* act = attach(l, 6, 0.1f);
  fillF16(&m->t("a"), 3, 4, 6, ramp(72, -6.0f, 2.0f, 4));
  fillF16(&m->t("b"), 1, 4, 1, ramp(4, -1.0f, 0.7f, 5));
  ASSERT_EQ(run(l), 1);
  EXPECT_TRUE(act->computedByProducer);
  const auto ha = readF16(m->t("a"), 72), hb = readF16(m->t("b"), 4), y = readF16(m->t("o"), 72);
  for (size_t i = 0; i < 72; ++i) {
    const size_t w = (i / 6) % 4;
    const float sum = fromHalf(halfOp(0, ha[i], hb[w]));
    EXPECT_EQ(y[i], toHalf((sum > 0 ? sum : 0.0f) + 0.1f * (sum < 0 ? sum : 0.0f))) << i;
  }
}

}  // namespace
}  // namespace face_roi
