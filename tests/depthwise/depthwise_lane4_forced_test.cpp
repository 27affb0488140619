// The half-precision run as the layer chooses it when the processor test answers "no half-precision
// arithmetic": the vector level's 4-lane members. The engine never makes that combination (it runs in half
// precision only where the arithmetic exists), so the answer is forced before the first query; the
// members still compute in half precision and need a processor that has it.
#include <gtest/gtest.h>

#include <string>

#include "platform/sysctl.h"
#include "runtime/cpu_info.h"
#include "tests/depthwise/support/network_shapes.h"

namespace face_roi::testing {
namespace {

// Runs during static initialisation, before anything asks for the processor capabilities.
const bool kAnswerFixed = [] {
  cadeno::platform::setFp16AnswerForTesting(cadeno::platform::Fp16Answer::Absent);
  return true;
}();

class DepthwiseLane4 : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_FP16();
    ASSERT_TRUE(kAnswerFixed);
    ASSERT_FALSE(cpuInfo().fp16Arithmetic);
  }
};

// Through forward, equal to the reference of the kernel the rules name.
void runThroughLayer(const std::string& what, const DwShape& s, const DwData& d, const char* expected) {
  SCOPED_TRACE(what);
  const DepthwiseKernel k = selectDepthwiseKernel(choiceFor(s, true, false));
  EXPECT_STREQ(depthwiseKernelName(k), expected);
  DwFixture f;
  ASSERT_TRUE(f.build(s, d, true));
  ASSERT_EQ(f.layer->forward(&f.m.env), 1);
  std::string why;
  EXPECT_TRUE(sameValues(f.output(), dwReference(s, d, kernelOrder(k), kernelLanes(k), {}), &why)) << why;
  EXPECT_TRUE(f.canariesIntact());
}

TEST_F(DepthwiseLane4, NetworkLayers) {
  const auto layers = networkDepthwiseLayers();
  ASSERT_EQ(layers.size(), 19u);
  uint32_t seed = 70;
  for (const NetworkDepthwise& l : layers) {
    DwData d = dwData(l.shape, true, true, seed++);
    d.weight = l.data.weight;
    d.bias = l.data.bias;
    for (auto* v : {&d.weight, &d.bias}) {
      for (float& x : *v) x = fromHalf(toHalf(x));
    }
    const char* want = l.shape.cOut >= 16 ? (l.shape.sw == 2 ? "arm::dwConv3x3S2F16x16" : "arm::dwConv3x3S1F16x16")
                       : l.shape.cOut == 8 ? (l.shape.sw == 2 ? "simd::dwConvGeneralF16x8Lane4"
                                                              : "simd::dwConvK3S1F16x8Lane4")
                                           : (l.shape.sw == 2 ? "simd::dwConvGeneralF16x12" : "simd::dwConvK3S1F16x12");
    runThroughLayer(l.name, l.shape, d, want);
  }
}

TEST_F(DepthwiseLane4, OtherShapes) {
  struct Shape {
    const char* what;
    int c, cin, group, sw;
    const char* want;
  };
  const Shape shapes[] = {
      {"10 channels", 10, 10, 10, 1, "simd::dwConvK3S1F16x8Lane4"},
      {"4 channels", 4, 4, 4, 1, "simd::dwConvK3S1F16x4"},
      {"16 channels, stride 3", 16, 16, 16, 3, "simd::dwConvGeneralF16x8Lane4"},
      {"grouped, oc_g 8", 16, 16, 2, 1, "simd::groupConvF16x8Lane4"},
      {"grouped, oc_g 4", 8, 4, 2, 1, "simd::groupConvF16x4"},
      {"grouped, oc_g 2, ic_g 8", 8, 32, 4, 1, "simd::groupConvInF16x8"},
  };
  uint32_t seed = 100;
  for (const Shape& sh : shapes) {
    DwShape s;
    s.hIn = 6, s.wIn = 13, s.cOut = sh.c, s.cIn = sh.cin, s.group = sh.group, s.sw = sh.sw;
    runThroughLayer(sh.what, s, dwData(s, true, true, seed++), sh.want);
  }
}

}  // namespace
}  // namespace face_roi::testing
