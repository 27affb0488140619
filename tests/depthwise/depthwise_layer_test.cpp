// The depthwise layer as the network runs it: forward picks the kernel, and refuses (0, output
// untouched) the layers its kernels are not defined for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core_layers.h"
#include "tests/depthwise/support/dw_reference.h"

namespace face_roi::testing {
namespace {

DwShape depthwise(int h, int w, int c) {
  DwShape s;
  s.hIn = h, s.wIn = w, s.cIn = s.cOut = s.group = c;
  return s;
}

void expectOutput(const DwFixture& f, const std::vector<float>& want) {
  std::string why;
  EXPECT_TRUE(sameValues(f.output(), want, &why)) << why;
  EXPECT_TRUE(f.canariesIntact());
}

// forward returns 0 and leaves every output element at its sentinel.
void expectRefused(DwFixture& f) {
  EXPECT_EQ(f.layer->forward(&f.m.env), 0);
  EXPECT_TRUE(sentinelsIntactAs(f.fp16, f.m.t("y"), 0, f.outCount + DwFixture::kExtra));
}

TEST(DepthwiseLayer, ArmKernelFusesReluAndMarksIt) {
  const DwShape s = depthwise(6, 10, 16);
  const DwData d = dwData(s, false, true, 5);
  DwFixture f;
  ASSERT_TRUE(f.build(s, d, false, DwAct{1, 0, 0}));
  ASSERT_EQ(f.layer->forward(&f.m.env), 1);
  EXPECT_TRUE(f.act->skipped);
  expectOutput(f, dwReference(s, d, Order::FusedF32, 0, DwAct{1, 0, 0}));
}

TEST(DepthwiseLayer, GenericFlagKeepsTheArmKernelsOut) {
  // 16 channels 10 wide would be the ARM kernel's (fused multiply-add); the vector member rounds each
  // product, which the reference tells apart.
  const DwShape s = depthwise(6, 10, 16);
  const DwData d = dwData(s, false, true, 6);
  DwFixture f;
  ASSERT_TRUE(f.build(s, d, false));
  f.m.env.genericDepthwise = true;
  ASSERT_EQ(f.layer->forward(&f.m.env), 1);
  expectOutput(f, dwReference(s, d, Order::SeparateF32, 0, {}));
}

TEST(DepthwiseLayer, TheDispatchersRunTheVectorLevelOfTheirPrecision) {
  // Each dispatcher computes the layer with the vector-level member of its own precision and width,
  // whatever the run flags say; the vector level's forward never takes an ARM member (16 channels 10
  // wide would be the ARM kernel's fused multiply-adds in single precision). A layer the kernels are
  // not defined for is refused by each.
  struct Run {
    const char* what;
    int (*dispatch)(Layer*);
    bool fp16;
    DwShape s;
    Order order;
    int lanes;
  };
  DwShape grouped = depthwise(5, 9, 12);
  grouped.cIn = 16;
  grouped.group = 2;  // oc_g 6, ic_g 8: the input-channel members
  const Run runs[] = {
      {"fp32 depthwise", simd::dispatchDepthwiseF32, false, depthwise(6, 10, 16), Order::SeparateF32, 0},
      {"fp32 grouped", simd::dispatchDepthwiseF32, false, grouped, Order::LanesF32, 8},
      {"fp16 depthwise", simd::dispatchDepthwiseF16, true, depthwise(6, 10, 20), Order::FusedF16, 0},
      {"fp16 4-lane depthwise", simd::dispatchDepthwiseF16Lane4, true, depthwise(6, 10, 16), Order::FusedF16, 0},
      {"fp16 grouped", simd::dispatchDepthwiseF16, true, grouped, Order::LanesF16, 8},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.what);
    if (r.fp16 && !processorHasFp16()) continue;
    const DwData d = dwData(r.s, r.fp16, true, 15);
    const std::vector<float> want = dwReference(r.s, d, r.order, r.lanes, {});
    DwFixture f;
    ASSERT_TRUE(f.build(r.s, d, r.fp16));
    f.m.env.fp16 = !r.fp16;  // the run flags are not the dispatcher's to read
    EXPECT_EQ(r.dispatch(f.layer), 1);
    expectOutput(f, want);
    DwShape bad = r.s;
    bad.group = 3;
    DwFixture g;
    DwShape data = bad;
    data.group = 1;  // weights for every input channel: at least as many as the refused layer reads
    g.build(bad, dwData(data, r.fp16, true, 16), r.fp16);
    EXPECT_EQ(r.dispatch(g.layer), 0);
    EXPECT_TRUE(sentinelsIntactAs(r.fp16, g.m.t("y"), 0, g.outCount + DwFixture::kExtra));
  }
  const DwShape s = depthwise(6, 10, 16);
  const DwData d = dwData(s, false, true, 17);
  DwFixture f;
  ASSERT_TRUE(f.build(s, d, false));
  auto* vector = static_cast<simd::DepthwiseConv*>(f.layer);
  EXPECT_EQ(vector->simd::DepthwiseConv::forward(&f.m.env), 1);
  expectOutput(f, dwReference(s, d, Order::SeparateF32, 0, {}));
}

TEST(DepthwiseLayer, RightPadTwoStaysInsideTheRow) {
  // pad_right 2 in single precision: the ARM member would read a second column past the row; the layer
  // takes the vector member, exact against the reference (and clean under the address sanitizer).
  DwShape s = depthwise(5, 8, 8);
  s.pr = 2;
  const DwData d = dwData(s, false, true, 7);
  DwFixture f;
  ASSERT_TRUE(f.build(s, d, false));
  ASSERT_EQ(s.wOut(), 9);
  ASSERT_EQ(f.layer->forward(&f.m.env), 1);
  expectOutput(f, dwReference(s, d, Order::SeparateF32, 0, {}));
}

TEST(DepthwiseLayer, GroupZeroReadsAsOne) {
  // Node parameter 10 = 0: one group, an ordinary convolution of all 6 input channels into 8.
  DwShape s = depthwise(5, 7, 8);
  s.cIn = 6;
  s.group = 1;
  const DwData d = dwData(s, false, true, 8);
  DwFixture f;
  ASSERT_TRUE(f.build(s, d, false, {}, 0));
  EXPECT_EQ(static_cast<core::DepthwiseConv*>(f.layer)->group, 1);
  ASSERT_EQ(f.layer->forward(&f.m.env), 1);
  expectOutput(f, dwReference(s, d, Order::SeparateF32, 0, {}));
}

TEST(DepthwiseLayer, GroupEqualToOutputsWithMoreInputsIsGrouped) {
  // group = C_out = 8 over 16 input channels: each output reads two inputs (weights 8 x 3 x 3 x 2).
  DwShape s = depthwise(5, 9, 8);
  s.cIn = 16;
  const DwData d = dwData(s, false, true, 9);
  DwFixture f;
  ASSERT_TRUE(f.build(s, d, false));
  ASSERT_EQ(f.layer->forward(&f.m.env), 1);
  expectOutput(f, dwReference(s, d, Order::SeparateF32, 0, {}));
}

TEST(DepthwiseLayer, BiaslessLayerWiderThanTheSharedZeros) {
  // 1040 channels without a bias: the shared zero tensor is grown to cover them, and every channel
  // starts from zero.
  const DwShape s = depthwise(3, 4, 1040);
  const DwData d = dwData(s, false, false, 10);
  DwFixture f;
  ASSERT_TRUE(f.build(s, d, false));
  ASSERT_EQ(f.m.constants.at(kZeroTensorName).elementCount(), 1040);
  ASSERT_EQ(f.layer->forward(&f.m.env), 1);
  expectOutput(f, dwReference(s, d, Order::FusedF32, 0, {}));
}

TEST(DepthwiseLayer, NullBiasCountsAsZeros) {
  // A layer whose bias pointer is null (no constants map to take the zero tensor from): every family
  // starts its sums from zero.
  struct Shape {
    const char* what;
    int c, cin, group, sw;
  };
  const Shape shapes[] = {{"ARM", 16, 16, 16, 1},      {"3x3 stride 1, 12", 12, 12, 12, 1},
                          {"general", 12, 12, 12, 3},  {"scalar", 5, 5, 5, 1},
                          {"grouped", 16, 8, 2, 1},     {"grouped over inputs", 6, 16, 1, 1},
                          {"grouped scalar", 6, 4, 2, 1}};
  for (bool fp16 : {false, true}) {
    if (fp16 && !processorHasFp16()) continue;
    for (const Shape& sh : shapes) {
      SCOPED_TRACE(std::string(sh.what) + (fp16 ? " fp16" : " fp32"));
      DwShape s = depthwise(5, 10, sh.c);
      s.cIn = sh.cin, s.group = sh.group, s.sw = sh.sw;
      DwData d = dwData(s, fp16, true, 14);
      DwFixture f;
      ASSERT_TRUE(f.build(s, d, fp16));
      static_cast<core::Conv*>(f.layer)->bias = nullptr;
      d.bias.clear();
      const DepthwiseKernel k = selectDepthwiseKernel([&] {
        DepthwiseChoice c;
        c.cIn = s.cIn, c.cOut = s.cOut, c.group = s.group, c.wOut = s.wOut(), c.strideW = s.sw;
        c.fp16 = fp16, c.fp16Arithmetic = fp16;
        return c;
      }());
      ASSERT_EQ(f.layer->forward(&f.m.env), 1);
      expectOutput(f, dwReference(s, d, kernelOrder(k), kernelLanes(k), {}));
    }
  }
}

struct Refusal {
  const char* why;
  DwShape s;
  int mutation;  // 0 none, 1 bias shortened after reshape, 2 weight dims changed, 3 input grown
};

TEST(DepthwiseLayer, RefusesWhatItsKernelsCannotCompute) {
  std::vector<Refusal> cases;
  {
    DwShape s = depthwise(5, 9, 8);
    s.group = 3;  // does not divide 8: channels 6 and 7 would stay unwritten
    cases.push_back({"group 3 of 8", s, 0});
    s.group = 16;
    cases.push_back({"group above the channels", s, 0});
    s = depthwise(5, 9, 8);
    s.cIn = 4;  // group = C_out over fewer input channels
    cases.push_back({"C_in below group", s, 0});
    cases.push_back({"bias shorter than the channels", depthwise(5, 9, 8), 1});
    cases.push_back({"weight dims of another layer", depthwise(5, 9, 8), 2});
    cases.push_back({"input changed after reshape", depthwise(5, 9, 8), 3});
  }
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.why);
    for (bool fp16 : {false, true}) {
      if (fp16 && !processorHasFp16()) continue;
      DwShape data = r.s;
      if (data.cIn % data.group != 0 || data.cOut % data.group != 0) data.group = 1;
      DwFixture f;
      f.build(r.s, dwData(data, fp16, true, 12), fp16);
      if (r.mutation == 1) f.m.constants.at("b").setDims(1, 1, 1, 4);
      if (r.mutation == 2) f.m.constants.at("w").setDims(8, 3, 3, 2);
      if (r.mutation == 3) fillAs(fp16, &f.m.t("x"), r.s.hIn, r.s.wIn + 4, r.s.cIn, {});
      expectRefused(f);
    }
  }
}

TEST(DepthwiseLayer, BuffersShorterThanTheShapesAreRefused) {
  // An output or input buffer that holds fewer elements than its dims (a tensor filled from elsewhere):
  // no kernel reads or writes past it; forward reports 0 and the output keeps its sentinels.
  struct Shape {
    const char* what;
    int c, cin, group, sw;
  };
  const Shape shapes[] = {{"ARM", 16, 16, 16, 1},  {"3x3 stride 1", 12, 12, 12, 1}, {"scalar", 5, 5, 5, 1},
                          {"grouped", 16, 8, 2, 1}, {"grouped scalar", 6, 4, 2, 1}};
  for (bool fp16 : {false, true}) {
    if (fp16 && !processorHasFp16()) continue;
    for (const Shape& sh : shapes) {
      for (bool shortOutput : {true, false}) {
        SCOPED_TRACE(std::string(sh.what) + (fp16 ? " fp16" : " fp32") + (shortOutput ? " output" : " input"));
        DwShape s = depthwise(5, 10, sh.c);
        s.cIn = sh.cin, s.group = sh.group, s.sw = sh.sw;
        DwFixture f;
        ASSERT_TRUE(f.build(s, dwData(s, fp16, true, 15), fp16));
        const size_t outHeld = shortOutput ? f.outCount - 1 : f.outCount;
        presetAs(fp16, &f.m.t("y"), outHeld, 0);
        if (!shortOutput) {
          Tensor& x = f.m.t("x");
          x.allocateBuffer(fp16 ? kDataFp16 : kDataFp32, static_cast<uint64_t>(x.size) - 1);
        }
        EXPECT_EQ(f.layer->forward(&f.m.env), 0);
        EXPECT_TRUE(sentinelsIntactAs(fp16, f.m.t("y"), 0, outHeld));
      }
    }
  }
}

TEST(DepthwiseLayer, RefusedReshapeNeverReachesAKernel) {
  // A bias of 4 values for 8 channels: reshape refuses, and forward returns 0 without writing,
  // although the output tensor still has room from an earlier shape.
  const DwShape s = depthwise(5, 9, 8);
  DwData d = dwData(s, false, true, 13);
  d.bias.resize(4);
  DwFixture f;
  EXPECT_FALSE(f.build(s, d, false));
  Tensor& y = f.m.t("y");
  y.setDims(1, s.hOut(), s.wOut(), 8);
  presetAs(false, &y, f.outCount, DwFixture::kExtra);
  expectRefused(f);
}

}  // namespace
}  // namespace face_roi::testing
