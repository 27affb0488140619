// The pooling layer in half precision as it runs when the processor query answers "no half-precision
// arithmetic": the 4-lane members. The engine never makes that combination (it runs in half precision
// only where the arithmetic exists); the answer is forced here before the first query, and the members
// still compute in half precision, so the tests need a processor that has it.
#include <gtest/gtest.h>

#include <string>

#include "layers/pooling/pooling.h"
#include "layers/pooling/pooling_rules.h"
#include "platform/sysctl.h"
#include "runtime/cpu_info.h"
#include "tests/pooling/support/pool_reference.h"

namespace face_roi {
namespace {

using namespace face_roi::testing;

// Runs during static initialisation, before anything asks for the processor capabilities.
const bool kAnswerFixed = [] {
  cadeno::platform::setFp16AnswerForTesting(cadeno::platform::Fp16Answer::Absent);
  return true;
}();

class PoolingLane4 : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_FP16();
    ASSERT_TRUE(kAnswerFixed);
    ASSERT_FALSE(cpuInfo().fp16Arithmetic);
  }
};

struct Case {
  const char* what;
  const char* type;
  Window win;
  int h, w, c;
  RefOp op;
  const char* member;
};

TEST_F(PoolingLane4, ForwardRunsTheFourLaneMembersExactly) {
  const Case cases[] = {
      {"the network's MaxPool_9", "MaxPool", {2, 2, 0, 0, 0, 0, 2, 2}, 64, 64, 8, RefOp::VectorMax,
       "simd::maxPoolF16x8Lane4"},
      {"max, 12 channels", "MaxPool", {3, 3, 1, 1, 1, 1, 1, 1}, 7, 11, 12, RefOp::VectorMax, "simd::maxPoolF16x4"},
      {"3x3 s2 tile", "MaxPool", {3, 3, 1, 1, 1, 1, 2, 2}, 17, 19, 16, RefOp::VectorMax,
       "simd::maxPool3x3S2F16x8Lane4"},
      {"3x3 s2 tile, 4 channels", "MaxPool", {3, 3, 1, 1, 1, 1, 2, 2}, 9, 10, 4, RefOp::VectorMax,
       "simd::maxPool3x3S2F16x4"},
      {"tile lookalike, stride_h 1", "MaxPool", {3, 3, 1, 1, 1, 1, 2, 1}, 9, 12, 8, RefOp::VectorMax,
       "simd::maxPoolF16x8Lane4"},
      {"average, 16 channels", "AveragePool", {3, 3, 1, 1, 1, 1, 1, 1}, 7, 11, 16, RefOp::VectorAvg,
       "simd::avgPoolF16x8Lane4"},
      {"average, 12 channels", "AveragePool", {2, 3, 1, 0, 2, 1, 2, 1}, 8, 13, 12, RefOp::VectorAvg,
       "simd::avgPoolF16x4"},
      {"global average, 8 channels", "GlobalAveragePool", {}, 5, 6, 8, RefOp::VectorAvg,
       "simd::globalAvgPoolF16Lane4"},
      {"global average, 12 channels", "GlobalAveragePool", {}, 5, 6, 12, RefOp::VectorAvg,
       "simd::globalAvgPoolF16Lane4"},
      {"global average, 6 channels", "GlobalAveragePool", {}, 3, 3, 6, RefOp::VectorAvg,
       "simd::globalAvgPoolF16Lane4"},
      {"global average, 3 channels", "GlobalAveragePool", {}, 3, 3, 3, RefOp::ScalarAvg, "simd::poolScalarF16"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<float> values = ramp(static_cast<size_t>(k.h) * k.w * k.c, -6.0f, 6.0f, k.c + k.h);
    PoolFixture f(k.type, k.win, k.h, k.w, k.c, true, values);
    ASSERT_TRUE(f.reshape());
    EXPECT_STREQ(pooling::poolingKernelName(pooling::selectPoolingKernel(
                     pooling::poolingCaseOf(*f.layer, true, cpuInfo().fp16Arithmetic))),
                 k.member);
    ASSERT_EQ(f.layer->forward(&f.m.env), 1);
    EXPECT_EQ(firstDifference(f.output(), f.reference(k.op)), -1);
    EXPECT_TRUE(f.canariesIntact());
  }
}

TEST_F(PoolingLane4, NanAndMinusInfinityInTheFourLaneMaxima) {
  // A NaN in one cell spreads to every window holding it, in its channel only; a pixel of minus
  // infinity loses to its neighbours.
  std::vector<float> values = ramp(6 * 10 * 8, -1.0f, 1.0f, 4);
  values[(2 * 10 + 3) * 8 + 5] = NAN;
  for (int ch = 0; ch < 8; ++ch) values[(5 * 10 + 9) * 8 + ch] = -INFINITY;
  PoolFixture f("MaxPool", {2, 2, 0, 0, 0, 0, 1, 1}, 6, 10, 8, true, values);
  ASSERT_TRUE(f.reshape());
  ASSERT_EQ(f.layer->forward(&f.m.env), 1);
  const std::vector<float> got = f.output();
  EXPECT_EQ(firstDifference(got, f.reference(RefOp::VectorMax)), -1);
  EXPECT_TRUE(std::isnan(got[(1 * 9 + 2) * 8 + 5]));
  EXPECT_FALSE(std::isnan(got[(1 * 9 + 2) * 8 + 4]));
}

}  // namespace
}  // namespace face_roi
