// The pointwise, 3x3 stride-1 pad-1 and first-layer families through the vector level's forward when the
// processor test answers "no half-precision arithmetic" in a half-precision run: the four-lane tree
// picks the members built on 4-lane half vectors. The engine never makes this combination itself (it
// runs in half precision only where the arithmetic exists); it is forced here before the first query.
// Those members still compute in half precision, so the program needs a processor that has it.
#include <gtest/gtest.h>

#include "layers/conv/conv_select.h"
#include "platform/sysctl.h"
#include "runtime/cpu_info.h"
#include "tests/conv/support/family_tester.h"

namespace face_roi::testing::family {
namespace {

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
  }
  // The kernel the four-lane tree picks for a tester's layer, by name.
  static std::string chosen(const Case& c, int k) {
    simd::ConvShape s;
    s.hIn = c.hIn, s.wIn = c.wIn, s.cIn = c.cIn, s.cOut = c.cOut;
    s.hOut = c.hOut(), s.wOut = c.wOut();
    s.kernelW = s.kernelH = k;
    s.padLeft = c.pl, s.padRight = c.pr, s.padTop = c.pt, s.padBottom = c.pb;
    s.strideW = s.strideH = c.stride();
    return simd::convKernelName(simd::selectConvKernel(s, simd::ConvPrecision::F16Lane4));
  }
  static void run(const FamilyTester& t, Mark mark, const char* expected) {
    EXPECT_EQ(chosen(t.spec(), t.spec().kernel()), expected);
    t.testForward(mark);
  }
};

TEST_F(Lane4Forced, PointwiseMembers) {
  const auto pw = [] { return FamilyTester(Family::Pointwise).fp16(); };
  run(pw().input(3, 5, 9).outputChannels(24).relu(), Mark::ComputedByProducer, "simd::convPointwiseF16x12");
  run(pw().input(3, 5, 9).outputChannels(20).leakyRelu(0.1f), Mark::ComputedByProducer,
      "simd::convPointwiseF16x8Lane4");
  run(pw().input(3, 5, 9).outputChannels(6).boundedRelu(0.5f), Mark::ComputedByProducer,
      "simd::convPointwiseF16x4");
}

TEST_F(Lane4Forced, K3S1P1Members) {
  const auto k3 = [] { return FamilyTester(Family::K3S1P1).fp16(); };
  run(k3().input(4, 9, 5).outputChannels(12).relu(), Mark::Skipped, "simd::convK3S1P1F16x8Lane4");
  run(k3().input(4, 9, 5).outputChannels(6), Mark::Skipped, "simd::convK3S1P1F16x8Lane4");
  run(k3().input(4, 9, 5).outputChannels(3).leakyRelu(0.2f), Mark::Skipped, "simd::convK3S1P1F16x4");
}

TEST_F(Lane4Forced, FirstLayerMembers) {
  const auto fl = [] { return FamilyTester(Family::FirstLayer).fp16(); };
  run(fl().input(16, 16, 3).outputChannels(8).relu(), Mark::Skipped, "simd::convFirstLayerC3F16x8Lane4");
  run(fl().input(16, 16, 3).outputChannels(24).bytes(0.0f, 1.0f / 255.0f), Mark::Skipped,
      "simd::convFirstLayerC3F16x12");
  run(fl().input(15, 15, 3).pads(1, 0, 1, 0).outputChannels(5), Mark::Skipped, "simd::convFirstLayerC3F16x4");
  run(fl().input(16, 16, 1).outputChannels(8).boundedRelu(0.3f), Mark::Skipped, "simd::convFirstLayerC1F16x4");
}

}  // namespace
}  // namespace face_roi::testing::family
