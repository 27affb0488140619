// The 4-lane half-precision builds as the layers choose them when the processor test answers "no
// half-precision arithmetic" while the run is in half precision: a combination the engine never makes
// (it runs in half precision only where that arithmetic exists), forced here before the first query.
// The builds still compute in half precision, so the tests need a processor that has it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "layers/layer_factories.h"
#include "platform/sysctl.h"
#include "runtime/cpu_info.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi {
namespace {

using namespace face_roi::testing;

// Runs during static initialisation, before anything asks for the processor capabilities.
const bool kAnswerFixed = [] {
  cadeno::platform::setFp16AnswerForTesting(cadeno::platform::Fp16Answer::Absent);
  return true;
}();

class Lane4Forced : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_FP16();
    ASSERT_TRUE(kAnswerFixed);
    ASSERT_FALSE(cpuInfo().fp16Arithmetic);
    m.env.fp16 = true;
  }
  Maps m;
};

TEST_F(Lane4Forced, ActivationTakesSixteenHalfSteps) {
  // ReLU over 48 halves with a NaN at 40: the 4-lane build's main loop (steps of 16) covers it and
  // keeps the NaN; the 8-lane build (steps of 32) would leave it to the remainder, which gives 0.
  NodeBuilder nb("Relu", {"x", "y"});
  nb.param(0, 1);
  Layer* l = m.keep(createSimdActivation(nb.node(), &m.tensors, &m.constants));
  std::vector<float> in = ramp(48, -2.0f, 2.0f);
  in[40] = std::numeric_limits<float>::quiet_NaN();
  fillF16(&m.t("x"), 1, 1, 48, in);
  ASSERT_TRUE(l->reshape());
  ASSERT_EQ(l->forward(&m.env), 1);
  const auto y = readF16(m.t("y"), 48);
  EXPECT_TRUE(std::isnan(fromHalf(y[40])));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(fromHalf(y[i]), std::fmax(fromHalf(toHalf(in[i])), 0.0f)) << i;
}

TEST_F(Lane4Forced, ElementwiseComputesWholeSixteenHalfBlocksInHalf) {
  // Add with a fused leaky ReLU over 48 halves of 16 channels: three 16-value blocks, all in half
  // arithmetic (the 8-lane build would do the last 16 in single precision).
  NodeBuilder nb("Add", {"a", "b", "o"});
  Layer* l = m.keep(createSimdBinaryOp(nb.node(), &m.tensors, &m.constants));
  NodeBuilder na("Activation", {"o", "o2"});
  na.param(0, 6).paramFloat(16, 0.1f);
  Layer* act = m.keep(createSimdActivation(na.node(), &m.tensors, &m.constants));
  l->addPostOp(act);
  fillF16(&m.t("a"), 1, 3, 16, ramp(48, -8.0f, 2.0f, 6));
  fillF16(&m.t("b"), 1, 3, 16, ramp(48, -2.0f, 1.0f, 7));
  ASSERT_TRUE(l->reshape());
  ASSERT_EQ(l->forward(&m.env), 1);
  EXPECT_TRUE(act->computedByProducer);
  const auto ha = readF16(m.t("a"), 48), hb = readF16(m.t("b"), 48), y = readF16(m.t("o"), 48);
  const double slopeH = fromHalf(toHalf(0.1f));
  for (size_t i = 0; i < 48; ++i) {
    const double r = fromHalf(toHalfD(static_cast<double>(fromHalf(ha[i])) + fromHalf(hb[i])));
    EXPECT_EQ(y[i], r >= 0 ? toHalfD(r) : toHalfD(slopeH * r)) << i;
  }
}

TEST_F(Lane4Forced, DataMovementGivesTheSameBytes) {
  NodeBuilder nc("Concat", {"p", "q", "c"});
  Layer* cat = m.keep(createArmConcat(nc.node(), &m.tensors, &m.constants));
  fillF16(&m.t("p"), 2, 3, 8, iota(48));
  fillF16(&m.t("q"), 2, 3, 5, iota(30));
  ASSERT_TRUE(cat->reshape());
  ASSERT_EQ(cat->forward(&m.env), 1);
  const auto y = readF16(m.t("c"), 78);
  for (int p = 0; p < 6; ++p) {
    for (int c = 0; c < 13; ++c) {
      EXPECT_EQ(y[p * 13 + c], toHalf(static_cast<float>(c < 8 ? p * 8 + c : p * 5 + c - 8)));
    }
  }

  NodeBuilder ns("Slice", {"c", "s"});
  ns.param(0, 2).param(1, 10).param(2, 3).param(3, 1);
  Layer* sl = m.keep(createSimdSlice(ns.node(), &m.tensors, &m.constants));
  ASSERT_TRUE(sl->reshape());
  ASSERT_EQ(sl->forward(&m.env), 1);
  const auto s = readF16(m.t("s"), 48);
  for (int p = 0; p < 6; ++p) {
    for (int c = 0; c < 8; ++c) EXPECT_EQ(s[p * 8 + c], y[p * 13 + 2 + c]);
  }
}

}  // namespace
}  // namespace face_roi
