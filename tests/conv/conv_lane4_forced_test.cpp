// The half-precision run as the layer takes it when the processor test answers "no half-precision
// arithmetic": the 4-lane tree. The engine never makes that combination (it runs in half precision only
// where the arithmetic exists), so the answer is forced before the first query; the 4-lane builds
// still compute in half precision, so the tests need a processor that has it.
#include <gtest/gtest.h>

#include "platform/sysctl.h"
#include "runtime/cpu_info.h"
#include "tests/conv/support/conv_network_shapes.h"
#include "tests/conv/support/conv_tester.h"

namespace face_roi::testing {
namespace {

// Runs during static initialisation, before anything asks for the processor capabilities.
const bool kAnswerFixed = [] {
  cadeno::platform::setFp16AnswerForTesting(cadeno::platform::Fp16Answer::Absent);
  return true;
}();

class ConvLane4Forced : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_FP16();
    ASSERT_TRUE(kAnswerFixed);
    ASSERT_FALSE(cpuInfo().fp16Arithmetic);
  }
};

TEST_F(ConvLane4Forced, NetworkShapes) { checkNetworkShapes(true); }

TEST_F(ConvLane4Forced, FourLaneMembersThroughTheLayer) {
  // general 8 as two 4-lane vectors; general 4 with a shifted last block; dilated 8; the 4-column
  // line member with a fused leaky ReLU; the 4-lane one-output member for a deep input.
  ConvTester().input(9, 10, 5).outputChannels(16).kernel(5, 5).pad(2).relu().fp16().testForward(RefOrder::Direct);
  ConvTester().input(9, 10, 5).outputChannels(6).kernel(3, 3).stride(2).pad(1).fp16().testForward(RefOrder::Direct);
  ConvTester().input(9, 10, 3).outputChannels(8).kernel(3, 3).dilation(2).pad(2).boundedRelu(0.5f).fp16().testForward(RefOrder::Direct);
  ConvTester().input(5, 17, 1).outputChannels(1).kernel(1, 3).pads(1, 1, 0, 0).leakyRelu(0.1f).fp16().testForward(RefOrder::Line4);
  ConvTester().input(5, 17, 1).outputChannels(1).kernel(3, 1).pads(2, 0, 1, 1).relu().fp16().testForward(RefOrder::Line4);
  ConvTester().input(6, 9, 12).outputChannels(1).kernel(3, 3).pad(1).relu().fp16().testForward(RefOrder::Out1Groups4, false);
}

}  // namespace
}  // namespace face_roi::testing
