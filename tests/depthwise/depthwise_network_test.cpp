// Every depthwise layer of the embedded network, with its own weights and bias, through the layer's
// forward in both precisions, equal to the reference in the order of the kernel the layer chose.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/cpu_info.h"
#include "tests/depthwise/support/network_shapes.h"

namespace face_roi::testing {
namespace {

// Runs the embedded network's own depthwise layers and compares each output with a scalar
// reference. The helper joins generated input to the network's weights and bias, asks the
// selection rules for a kernel, and rounds the reference in that kernel's order of arithmetic.
// Each test supplies a table from layer shape to kernel name, so a changed selection shows up here
// as well.
void runNetworkLayers(bool fp16, const std::map<std::string, std::string>& expected) {
  const std::vector<NetworkDepthwise> layers = networkDepthwiseLayers();
  // networkDepthwiseLayers returns an empty list when a weight or bias is missing or stored in
  // another layout; without this count the loop would then pass with nothing checked.
  ASSERT_EQ(layers.size(), 19u);
  uint32_t seed = 40;
  for (const NetworkDepthwise& l : layers) {
    SCOPED_TRACE(l.name);
    DwData d = dwData(l.shape, fp16, true, seed++);
    d.weight = l.data.weight;
    d.bias = l.data.bias;
    // The network's values are floats while the half layer holds halves, so the reference must see
    // the same rounded numbers.
    if (fp16) {
      for (auto* v : {&d.weight, &d.bias}) {
        for (float& x : *v) x = fromHalf(toHalf(x));
      }
    }
    const DepthwiseKernel k = selectDepthwiseKernel(choiceFor(l.shape, fp16, cpuInfo().fp16Arithmetic));
    DwFixture f;
    ASSERT_TRUE(f.build(l.shape, d, fp16));
    ASSERT_EQ(f.layer->forward(&f.m.env), 1);
    std::string why;
    EXPECT_TRUE(sameValues(f.output(), dwReference(l.shape, d, kernelOrder(k), kernelLanes(k), {}), &why)) << why;
    EXPECT_TRUE(f.canariesIntact());
    const std::string key = std::to_string(l.shape.cOut) + (l.shape.sw == 2 ? "s2w" : "s1w") +
                            std::to_string(l.shape.wOut());
    EXPECT_EQ(depthwiseKernelName(k), expected.at(key));
  }
}

// Keys: output channels, stride, output width.
TEST(DepthwiseNetwork, SinglePrecision) {
  runNetworkLayers(false, {{"8s2w16", "arm::dwConv3x3S2F32x8"},
                           {"8s1w16", "arm::dwConv3x3S1F32x8"},
                           {"16s2w8", "arm::dwConv3x3S2F32x8"},
                           {"12s2w8", "arm::dwConv3x3S2F32x8"},
                           {"12s1w8", "arm::dwConv3x3S1F32x8"},
                           {"24s2w4", "simd::dwConvGeneralF32x12"},
                           {"12s2w4", "simd::dwConvGeneralF32x12"},
                           {"12s1w4", "simd::dwConvK3S1F32x12"}});
}

TEST(DepthwiseNetwork, HalfPrecision) {
  if (!processorHasFp16()) GTEST_SKIP() << "no half arithmetic";
  // The table holds only with half arithmetic: without it, 8 channels at stride 2 would go to
  // simd::dwConvGeneralF16x8Lane4.
  ASSERT_TRUE(cpuInfo().fp16Arithmetic);
  runNetworkLayers(true, {{"8s2w16", "simd::dwConvGeneralF16x8"},
                          {"8s1w16", "simd::dwConvK3S1F16x8"},
                          {"16s2w8", "arm::dwConv3x3S2F16x16"},
                          {"12s2w8", "simd::dwConvGeneralF16x12"},
                          {"12s1w8", "simd::dwConvK3S1F16x12"},
                          {"24s2w4", "arm::dwConv3x3S2F16x16"},
                          {"12s2w4", "simd::dwConvGeneralF16x12"},
                          {"12s1w4", "simd::dwConvK3S1F16x12"}});
}

}  // namespace
}  // namespace face_roi::testing
