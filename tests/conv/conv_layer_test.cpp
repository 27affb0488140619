// The convolution layer: forward runs the kernel the trees choose and passes its result on; a layer
// whose shape was refused, or whose tensors do not fit its parameters, never reaches a kernel.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "layers/conv/conv.h"
#include "layers/conv/conv_arm_select.h"
#include "layers/conv/conv_select.h"
#include "runtime/cpu_info.h"
#include "tests/conv/support/conv_arm_fp16_reference.h"
#include "tests/conv/support/conv_arm_reference.h"
#include "tests/conv/support/conv_tester.h"

namespace face_roi::testing {
namespace {

struct Case {
  std::string what;
  std::function<ConvTester()> make;
  RefOrder order;
  bool fuses;
};

// One shape per kernel of the general, dilated, scalar and one-output-channel families, as forward
// reaches them.
std::vector<Case> forwardCases() {
  return {
      {"general x8", [] { return ConvTester().input(10, 11, 6).outputChannels(24).kernel(5, 5).pad(2).relu(); }, RefOrder::Direct, true},
      {"general x4, no bias", [] { return ConvTester().input(10, 11, 6).outputChannels(6).kernel(5, 5).stride(2).pad(1).noBias(); }, RefOrder::Direct, true},
      {"padded 1x1 general", [] { return ConvTester().input(5, 7, 8).outputChannels(16).kernel(1, 1).pad(1).leakyRelu(0.1f); }, RefOrder::Direct, true},
      {"dilated", [] { return ConvTester().input(12, 12, 3).outputChannels(16).kernel(3, 3).dilation(2).pad(2).boundedRelu(0.5f); }, RefOrder::Direct, true},
      {"dilated 6 scalar", [] { return ConvTester().input(12, 12, 3).outputChannels(6).kernel(5, 5).dilation(2).relu(); }, RefOrder::Scalar, false},
      {"out1 deep", [] { return ConvTester().input(9, 10, 9).outputChannels(1).kernel(3, 3).pad(1).relu(); }, RefOrder::Out1Groups4, false},
      {"1x3 line", [] { return ConvTester().input(6, 19, 1).outputChannels(1).kernel(1, 3).pads(1, 1, 0, 0).relu(); }, RefOrder::Line4, true},
      {"3x1 at stride_w 2", [] { return ConvTester().input(9, 14, 1).outputChannels(1).kernel(3, 1).stride(1, 2).pad(1); }, RefOrder::Out1Groups4, false},
  };
}

TEST(ConvLayer, ForwardF32) {
  // The ARM tree first: the shapes it takes are checked against the ARM kernel's order.
  for (const Case& c : forwardCases()) {
    SCOPED_TRACE(c.what);
    const ConvTester t = c.make();
    const arm::ArmConvKernelId arm = arm::selectArmConvF32(convShapeOfCase(t.spec()));
    if (arm::armConvKernelFunction(arm) != nullptr) {
      checkArmKernel(t, arm, true);
    } else {
      t.testForward(c.order, c.fuses);
    }
  }
  // Two input channels into one: the pair kernel, undilated; a dilated pair goes to the scalar kernel.
  ConvTester().input(8, 9, 2).outputChannels(1).kernel(3, 3).pad(1).relu().testForward(RefOrder::Out1Groups2, false);
  ConvTester().input(8, 9, 2).outputChannels(1).kernel(3, 3).dilation(2).pad(2).testForward(RefOrder::Scalar, false);
}

TEST(ConvLayer, ForwardF16) {
  // With half-precision arithmetic the 8-lane tree: deep one-output layers use 8-lane groups, the
  // line members 8 columns per step.
  // The ARM tree first, where it has the kernel it names.
  for (const Case& c : forwardCases()) {
    SCOPED_TRACE(c.what);
    RefOrder order = c.order;
    if (c.what == "out1 deep") order = RefOrder::Out1Groups8;
    if (c.what == "1x3 line") order = RefOrder::Line8;
    ConvTester t = c.make();
    t.fp16();
    const arm::ArmConvKernelId arm = arm::selectArmConvF16(convShapeOfCase(t.spec()));
    if (arm::armConvKernelFunction(arm) != nullptr && cpuInfo().fp16Arithmetic) {
      checkArmKernelF16(t, arm, true);
    } else {
      t.testForward(order, c.fuses);
    }
  }
  ConvTester().input(8, 9, 2).outputChannels(1).kernel(3, 3).pad(1).fp16().testForward(RefOrder::Out1Groups4, false);
}

TEST(ConvLayer, ArmTreesRunTheirKernelsAndPassTheResultOn) {
  // A 1x1 layer of 16 channels: the fp32 ARM 1x1 rule takes it and reports the kernel's result; the
  // fp16 tree runs its kernel only on a processor with half-precision arithmetic, and declines
  // otherwise, running nothing.
  Maps m;
  NodeBuilder nb("Conv", {"x", "y"}, {"w"});
  nb.param(0, 1).param(1, 1).param(6, 1).param(7, 1);
  m.constants["w"].setDims(16, 1, 1, 16);
  auto* conv = dynamic_cast<core::Conv*>(m.keep(createArmConv(nb.node(), &m.tensors, &m.constants)));
  ASSERT_NE(conv, nullptr);
  fillF32(&m.t("x"), 4, 4, 16, std::vector<float>(256, 1.0f));
  m.constants["__dummy_zero_tensor__"].setDims(1, 1, 1, 1024);
  ASSERT_TRUE(conv->reshape());
  EXPECT_STREQ(arm::armConvKernelName(arm::selectArmConvF32(simd::convShapeOf(*conv))), "arm::conv1x1F32x16");
  int result = -1;
  EXPECT_TRUE(arm::tryConvKernelF32(conv, &result));
  EXPECT_EQ(result, 1);
  result = -1;
  const bool half = cpuInfo().fp16Arithmetic;
  EXPECT_EQ(arm::tryConvKernelF16(conv, &result), half);
  EXPECT_EQ(result, half ? 1 : -1);
}

// A 3x3 layer (pads 1 but the bottom one 0, so the general kernels take it) of 4 output channels over
// a 4 x 5 x 2 input (3 x 5 x 4 output), built by hand so that its tensors can be spoilt after reshape.
struct Spoilt {
  Maps m;
  NodeBuilder nb{"Conv", {"x", "y"}, {"w", "b"}};
  Layer* layer = nullptr;

  explicit Spoilt(int strideW = 1) {
    nb.param(0, 3).param(1, 3).param(2, 1).param(3, 1).param(4, 1).param(5, 0).param(6, strideW).param(7, 1);
    Tensor& w = m.constants["w"];
    w.setDims(4, 3, 3, 2);
    w.format = 1;
    auto* wp = static_cast<float*>(w.allocateBuffer(kDataFp32, 72));
    for (int i = 0; i < 72; ++i) wp[i] = 0.125f;
    fillF32(&m.constants["b"], 1, 1, 4, {1, 2, 3, 4});
    layer = m.keep(createArmConv(nb.node(), &m.tensors, &m.constants));
    fillF32(&m.t("x"), 4, 5, 2, std::vector<float>(40, 1.0f));
  }
  // Output preset to sentinels; forward's result.
  int forward() {
    presetBuffer(&m.t("y"), kDataFp32, 60, 8);
    return layer->forward(&m.env);
  }
  bool untouched() const { return sentinelsIntact(m.tensors.at("y"), kDataFp32, 0, 68); }
};

TEST(ConvLayer, RefusedShapeNeverReachesAKernel) {
  {
    // Stride 0: reshape refuses; the output keeps whatever dims it had.
    Spoilt s(0);
    EXPECT_FALSE(s.layer->reshape());
    s.m.t("y").setDims(1, 3, 5, 4);
    EXPECT_EQ(s.forward(), 0);
    EXPECT_TRUE(s.untouched());
  }
  {
    // The input grew after reshape: the output dims no longer follow from it.
    Spoilt s;
    ASSERT_TRUE(s.layer->reshape());
    s.m.t("x").setDims(1, 4, 9, 2);
    EXPECT_EQ(s.forward(), 0);
    EXPECT_TRUE(s.untouched());
  }
  {
    // Weights for another input depth (3 channels where the input has 2): the shape rule does not
    // look at it, the kernels would read past the weights.
    Spoilt s;
    s.m.constants["w"].setDims(4, 3, 3, 3);
    ASSERT_TRUE(s.layer->reshape());
    EXPECT_EQ(s.forward(), 0);
    EXPECT_TRUE(s.untouched());
    EXPECT_NE(convLayerError(*dynamic_cast<core::Conv*>(s.layer)), nullptr);
  }
  {
    // Weights of another kernel size than the layer's fields.
    Spoilt s;
    s.m.constants["w"].setDims(4, 1, 9, 2);
    ASSERT_TRUE(s.layer->reshape());
    EXPECT_EQ(s.forward(), 0);
    EXPECT_TRUE(s.untouched());
  }
  {
    // The sound layer computes: 1 + 0.125 per tap and channel inside the input (corner: 4 taps x 2).
    Spoilt s;
    ASSERT_TRUE(s.layer->reshape());
    EXPECT_EQ(s.forward(), 1);
    EXPECT_EQ(static_cast<const float*>(s.m.t("y").buffers[kDataFp32])[0], 1.0f + 8 * 0.125f);
    EXPECT_TRUE(sentinelsIntact(s.m.t("y"), kDataFp32, 60, 8));
  }
}

TEST(ConvLayer, KernelThatDeclinesIsReportedAsFailure) {
  // The weights are already held in the 4-channel blocked layout (another kernel asked for it), so
  // the 8-channel general kernel cannot have its own layout and declines: forward says so.
  Spoilt s;
  ASSERT_TRUE(s.layer->reshape());
  ASSERT_NE(s.m.constants["w"].dataFp32(12, false, false, false), nullptr);
  s.m.constants["w"].setDims(8, 3, 3, 2);
  s.m.constants["b"].setDims(1, 1, 1, 8);
  ASSERT_TRUE(s.layer->reshape());
  presetBuffer(&s.m.t("y"), kDataFp32, 120, 8);
  EXPECT_STREQ(simd::convKernelName(simd::selectConvKernel(simd::convShapeOf(*dynamic_cast<core::Conv*>(s.layer)),
                                                           simd::ConvPrecision::F32)),
               "simd::convGeneralF32x8");
  EXPECT_EQ(s.layer->forward(&s.m.env), 0);
  EXPECT_TRUE(sentinelsIntact(s.m.t("y"), kDataFp32, 0, 128));
}

}  // namespace
}  // namespace face_roi::testing
