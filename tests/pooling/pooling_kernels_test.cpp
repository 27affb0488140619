// Every pooling member in both precisions against the plain reference of its arithmetic: borders,
// remainders of the interior tiles, windows without a valid cell, NaN and minus infinity, canaries past
// the output. Then the layer as the network runs it: its one pooling shape, the faults the selection
// and the kernels keep away from (dilations, layers the 3 x 3 stride-2 tile does not fit, empty
// windows of an average, refused shapes).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "layers/activation.h"
#include "layers/layer_factories.h"
#include "layers/pooling/pooling.h"
#include "layers/pooling/pooling_rules.h"
#include "runtime/cpu_info.h"
#include "tests/pooling/support/pool_reference.h"

namespace face_roi {
namespace {

using namespace face_roi::testing;

using Kernel = int (*)(core::Pooling*);

struct Member {
  const char* name;
  Kernel run;
  bool fp16;
  int block;
  RefOp op;
};

constexpr RefOp kVMax = RefOp::VectorMax, kSMax = RefOp::ScalarMax, kVAvg = RefOp::VectorAvg,
                kSAvg = RefOp::ScalarAvg;

const Member kGeneralMax[] = {
    {"maxPoolF32x4", simd::maxPoolF32x4, false, 4, kVMax},
    {"maxPoolF32x8", simd::maxPoolF32x8, false, 8, kVMax},
    {"maxPoolF16x4", simd::maxPoolF16x4, true, 4, kVMax},
    {"maxPoolF16x8", simd::maxPoolF16x8, true, 8, kVMax},
    {"maxPoolF16x8Lane4", simd::maxPoolF16x8Lane4, true, 8, kVMax},
    {"maxPoolF16x16", simd::maxPoolF16x16, true, 16, kVMax},
};

const Member kTileMax[] = {
    {"maxPool3x3S2F32x4", simd::maxPool3x3S2F32x4, false, 4, kVMax},
    {"maxPool3x3S2F32x8", simd::maxPool3x3S2F32x8, false, 8, kVMax},
    {"maxPool3x3S2F16x4", simd::maxPool3x3S2F16x4, true, 4, kVMax},
    {"maxPool3x3S2F16x8", simd::maxPool3x3S2F16x8, true, 8, kVMax},
    {"maxPool3x3S2F16x8Lane4", simd::maxPool3x3S2F16x8Lane4, true, 8, kVMax},
    {"maxPool3x3S2F16x16", simd::maxPool3x3S2F16x16, true, 16, kVMax},
};

const Member kAverage[] = {
    {"avgPoolF32x4", simd::avgPoolF32x4, false, 4, kVAvg},
    {"avgPoolF32x8", simd::avgPoolF32x8, false, 8, kVAvg},
    {"avgPoolF16x4", simd::avgPoolF16x4, true, 4, kVAvg},
    {"avgPoolF16x8", simd::avgPoolF16x8, true, 8, kVAvg},
    {"avgPoolF16x8Lane4", simd::avgPoolF16x8Lane4, true, 8, kVAvg},
    {"avgPoolF16x16", simd::avgPoolF16x16, true, 16, kVAvg},
};

const Member kScalar[] = {
    {"poolScalarF32 max", [](core::Pooling* l) { return simd::poolScalarF32(l, 0); }, false, 1, kSMax},
    {"poolScalarF32 average", [](core::Pooling* l) { return simd::poolScalarF32(l, 1); }, false, 1, kSAvg},
    {"poolScalarF16 max", [](core::Pooling* l) { return simd::poolScalarF16(l, 0); }, true, 1, kSMax},
    {"poolScalarF16 average", [](core::Pooling* l) { return simd::poolScalarF16(l, 1); }, true, 1, kSAvg},
};

bool isMax(RefOp op) { return op == kVMax || op == kSMax; }

// Values in [-4, 4) with, for max pooling, the cells that tell the maxima apart: a 3 x 3 corner of
// minus infinity in every channel, a NaN in channel 1 mid-image and in channel 0 of the last pixel,
// and signed zeros.
std::vector<float> poolValues(int h, int w, int c, bool specials, uint32_t seed) {
  std::vector<float> v = ramp(static_cast<size_t>(h) * w * c, -4.0f, 4.0f, seed);
  if (!specials) return v;
  auto at = [&](int y, int x, int ch) -> float& { return v[(static_cast<size_t>(y) * w + x) * c + ch]; };
  for (int y = 0; y < std::min(h, 3); ++y) {
    for (int x = 0; x < std::min(w, 3); ++x) {
      for (int ch = 0; ch < c; ++ch) at(y, x, ch) = -INFINITY;
    }
  }
  if (c > 1) at(h / 2, w / 2, 1) = NAN;
  at(h - 1, w - 1, 0) = NAN;
  if (h > 4 && w > 4) {
    at(h - 2, 0, 0) = -0.0f;
    at(h - 2, 1, 0) = 0.0f;
  }
  return v;
}

struct Shape {
  const char* what;
  int h, w;
  Window win;
};

// Runs one member on one shape at channel count c and compares it with the reference.
void expectMember(const Member& k, const char* type, const Shape& s, int c, bool specials) {
  SCOPED_TRACE(std::string(k.name) + ", " + s.what + ", C " + std::to_string(c));
  PoolFixture f(type, s.win, s.h, s.w, c, k.fp16, poolValues(s.h, s.w, c, specials, s.h * 131 + s.w + c));
  ASSERT_TRUE(f.reshape());
  ASSERT_EQ(k.run(f.layer), 1);
  const std::vector<float> got = f.output(), want = f.reference(k.op);
  const long at = firstDifference(got, want);
  EXPECT_EQ(at, -1) << "element " << at << ": got " << (at >= 0 ? got[at] : 0.0f) << ", want "
                    << (at >= 0 ? want[at] : 0.0f);
  EXPECT_TRUE(f.canariesIntact());
}

// Shapes for the members that take any window: interior tiles with and without a remainder, rows too
// narrow for a tile, asymmetric and negative pads, pads past the kernel (windows without a valid row
// or column), strides that differ by axis.
const Shape kAnyWindow[] = {
    {"2x2 s2 (the network's)", 8, 8, {2, 2, 0, 0, 0, 0, 2, 2}},
    {"3x3 s1 p1, two tiles and one left", 7, 11, {3, 3, 1, 1, 1, 1, 1, 1}},
    {"3x3 s2 pl1 pr0", 9, 13, {3, 3, 1, 0, 1, 1, 2, 2}},
    {"5x5 s1 p2, no tile", 5, 6, {5, 5, 2, 2, 2, 2, 1, 1}},
    {"3x2 strides 2,1 pads 1,2,0,1", 6, 19, {3, 2, 1, 2, 0, 1, 2, 1}},
    {"2x2 pads 3 left and top: empty windows", 4, 9, {2, 2, 3, 0, 3, 0, 1, 1}},
    {"1x1", 3, 3, {1, 1, 0, 0, 0, 0, 1, 1}},
    {"4x3 strides 3,2 pads 2,1,1,2", 5, 17, {4, 3, 2, 1, 1, 2, 3, 2}},
    {"3x3 negative pads", 6, 14, {3, 3, -1, -1, 0, -1, 1, 1}},
    {"3x3 s2 p1 (the tile's own shape)", 12, 20, {3, 3, 1, 1, 1, 1, 2, 2}},
};

TEST(PoolingMembers, GeneralMaxEqualsTheReferenceOnEveryShape) {
  for (const Member& k : kGeneralMax) {
    if (k.fp16 && !processorHasFp16()) continue;
    for (const Shape& s : kAnyWindow) {
      for (int mult : {1, 3}) expectMember(k, "MaxPool", s, k.block * mult, true);
    }
  }
}

TEST(PoolingMembers, AverageEqualsTheReferenceOnEveryShape) {
  for (const Member& k : kAverage) {
    if (k.fp16 && !processorHasFp16()) continue;
    for (const Shape& s : kAnyWindow) {
      for (int mult : {1, 2}) expectMember(k, "AveragePool", s, k.block * mult, false);
    }
  }
}

TEST(PoolingMembers, ScalarEqualsTheReferenceIncludingDilations) {
  std::vector<Shape> shapes(std::begin(kAnyWindow), std::end(kAnyWindow));
  shapes.push_back({"3x3 dilation_h 2 pad_top 2", 7, 9, {3, 3, 1, 1, 2, 2, 1, 1, 1, 2}});
  shapes.push_back({"3x3 s2 dilations 2 pads 2", 9, 10, {3, 3, 2, 2, 2, 2, 2, 2, 2, 2}});
  shapes.push_back({"2x3 dilations 3,2 pads 0", 8, 11, {2, 3, 0, 0, 0, 0, 1, 2, 3, 2}});
  for (const Member& k : kScalar) {
    if (k.fp16 && !processorHasFp16()) continue;
    for (const Shape& s : shapes) {
      for (int c : {1, 3, 6}) expectMember(k, isMax(k.op) ? "MaxPool" : "AveragePool", s, c, isMax(k.op));
    }
  }
}

TEST(PoolingMembers, ScalarMaximumKeepsANanOnlyFromTheLastValidCell) {
  // A 1 x 2 window over two cells: NaN first gives the second cell, NaN last gives NaN. The vector
  // maximum gives NaN either way.
  for (bool fp16 : {false, true}) {
    if (fp16 && !processorHasFp16()) continue;
    for (bool nanFirst : {true, false}) {
      const std::vector<float> v = nanFirst ? std::vector<float>{NAN, 2.5f} : std::vector<float>{2.5f, NAN};
      PoolFixture f("MaxPool", {2, 1, 0, 0, 0, 0, 1, 1}, 1, 2, 1, fp16, v);
      ASSERT_TRUE(f.reshape());
      ASSERT_EQ(fp16 ? simd::poolScalarF16(f.layer, 0) : simd::poolScalarF32(f.layer, 0), 1);
      const float got = f.output()[0];
      if (nanFirst) {
        EXPECT_EQ(got, 2.5f);
      } else {
        EXPECT_TRUE(std::isnan(got));
      }
    }
  }
}

TEST(PoolingMembers, MaximaOfMinusInfinityAreTheStartValue) {
  // fp32 never goes below the lowest finite float; fp16 starts at minus infinity and keeps it.
  for (bool fp16 : {false, true}) {
    if (fp16 && !processorHasFp16()) continue;
    const std::vector<float> v(2 * 2 * 8, -INFINITY);
    for (const Member* k : {fp16 ? &kGeneralMax[3] : &kGeneralMax[1], fp16 ? &kScalar[2] : &kScalar[0]}) {
      PoolFixture f("MaxPool", {2, 2, 0, 0, 0, 0, 2, 2}, 2, 2, 8, fp16, v);
      ASSERT_TRUE(f.reshape());
      ASSERT_EQ(k->run(f.layer), 1);
      for (float got : f.output()) EXPECT_EQ(got, fp16 ? -INFINITY : -FLT_MAX) << k->name;
    }
  }
}

// Shapes the 3 x 3 stride-2 tile fits: the last row and column tiles moved back (odd sizes, a width
// of 5 outputs), pads of 0 at the right and bottom, the smallest output of 2 x 4.
const Shape kTileShapes[] = {
    {"64x64 p1", 64, 64, {3, 3, 1, 1, 1, 1, 2, 2}},
    {"65x65 p1: tiles at 31 and 29", 65, 65, {3, 3, 1, 1, 1, 1, 2, 2}},
    {"W_out 5", 9, 10, {3, 3, 1, 1, 1, 1, 2, 2}},
    {"pads right and bottom 0", 10, 13, {3, 3, 1, 0, 1, 0, 2, 2}},
    {"2 x 4 outputs", 4, 8, {3, 3, 1, 1, 1, 1, 2, 2}},
    {"7 x 9", 7, 9, {3, 3, 1, 1, 1, 1, 2, 2}},
};

// Shapes that pass the tile's selection tests (3 x 3, stride_w 2, pad_left 1) but not its other
// assumptions: the member computes them as its general sibling does, inside the tensors.
const Shape kTileMisfits[] = {
    {"stride_h 1", 9, 12, {3, 3, 1, 1, 1, 1, 2, 1}},
    {"one output row", 2, 12, {3, 3, 1, 1, 1, 1, 2, 2}},
    {"three output columns", 9, 6, {3, 3, 1, 1, 1, 1, 2, 2}},
    {"pad_right 2", 9, 12, {3, 3, 1, 2, 1, 1, 2, 2}},
    {"pad_bottom 2", 9, 12, {3, 3, 1, 1, 1, 2, 2, 2}},
    {"pad_top 0", 9, 12, {3, 3, 1, 1, 0, 1, 2, 2}},
    {"stride_h 3", 13, 12, {3, 3, 1, 1, 1, 1, 2, 3}},
};

TEST(PoolingMembers, Tile3x3S2EqualsTheReferenceWhereItFitsAndWhereItDoesNot) {
  for (const Member& k : kTileMax) {
    if (k.fp16 && !processorHasFp16()) continue;
    for (const Shape& s : kTileShapes) {
      for (int mult : {1, 2}) expectMember(k, "MaxPool", s, k.block * mult, true);
    }
    for (const Shape& s : kTileMisfits) expectMember(k, "MaxPool", s, k.block, true);
  }
}

struct BorderMember {
  void (*run)(core::Pooling*, int32_t*, int32_t, int32_t);
  bool max;
};

// The border kernels of one precision.
std::vector<BorderMember> bordersOf(bool fp16) {
  if (fp16) {
    return {{simd::maxPoolF16x8Border, true}, {simd::maxPoolF16x4Border, true},
            {simd::maxPoolF16x8Lane4Border, true}, {simd::maxPoolF16x16Border, true},
            {simd::avgPoolF16x8Border, false}, {simd::avgPoolF16x4Border, false}};
  }
  return {{simd::maxPoolF32x8Border, true}, {simd::maxPoolF32x4Border, true}, {simd::avgPoolF32x4Border, false}};
}

// The input accessor as a driver calls it, so that a border kernel finds the buffer in place.
void fetchInput(PoolFixture* f) {
  if (f->fp16) {
    f->m.t("x").dataFp16(0, false, false, false);
  } else {
    f->m.t("x").dataFp32(0, false, false, false);
  }
}

TEST(PoolingMembers, BorderKernelsHonourTheCursorContract) {
  // Columns 2 .. 4 of row 1 only; a cursor at or past the end writes nothing.
  for (bool fp16 : {false, true}) {
    if (fp16 && !processorHasFp16()) continue;
    for (const BorderMember& b : bordersOf(fp16)) {
      PoolFixture f(b.max ? "MaxPool" : "AveragePool", {3, 3, 1, 1, 1, 1, 1, 1}, 4, 7, 16, fp16,
                    poolValues(4, 7, 16, false, 5));
      ASSERT_TRUE(f.reshape());
      fetchInput(&f);
      int32_t cursor = 5;
      b.run(f.layer, &cursor, 5, 1);
      b.run(f.layer, &cursor, 3, 1);
      EXPECT_EQ(cursor, 5);
      EXPECT_TRUE(sentinelsIntactAs(fp16, f.m.t("y"), 0, f.outCount()));
      cursor = 2;
      b.run(f.layer, &cursor, 5, 1);
      EXPECT_EQ(cursor, 5);
      const std::vector<float> got = f.output();
      const std::vector<float> want = f.reference(b.max ? kVMax : kVAvg);
      for (int x = 0; x < 7; ++x) {
        for (int ch = 0; ch < 16; ++ch) {
          const size_t i = (1 * 7 + x) * 16 + ch;
          if (x >= 2 && x < 5) {
            EXPECT_EQ(got[i], want[i]) << x << " " << ch;
          } else {
            EXPECT_TRUE(sentinelsIntactAs(fp16, f.m.t("y"), i, 1)) << x << " " << ch;
          }
        }
      }
    }
  }
}

TEST(PoolingMembers, BorderKernelsComputeOnlyTheColumnsOfTheRow) {
  // A cursor before column 0 and an end past W_out on the last row: the row's 7 columns are computed
  // and nothing past the tensor is touched; a row outside the output writes nothing. The cursor ends
  // at end either way.
  for (bool fp16 : {false, true}) {
    if (fp16 && !processorHasFp16()) continue;
    for (const BorderMember& b : bordersOf(fp16)) {
      PoolFixture f(b.max ? "MaxPool" : "AveragePool", {3, 3, 1, 1, 1, 1, 1, 1}, 4, 7, 16, fp16,
                    poolValues(4, 7, 16, false, 9));
      ASSERT_TRUE(f.reshape());
      fetchInput(&f);
      for (int32_t row : {-1, 4, 1000}) {
        int32_t cursor = 0;
        b.run(f.layer, &cursor, 7, row);
        EXPECT_EQ(cursor, 7);
      }
      EXPECT_TRUE(sentinelsIntactAs(fp16, f.m.t("y"), 0, f.outCount()));
      int32_t cursor = -3;
      b.run(f.layer, &cursor, 7 + 40, 3);
      EXPECT_EQ(cursor, 7 + 40);
      EXPECT_TRUE(f.canariesIntact());
      EXPECT_TRUE(sentinelsIntactAs(fp16, f.m.t("y"), 0, 3 * 7 * 16));
      const std::vector<float> got = f.output(), want = f.reference(b.max ? kVMax : kVAvg);
      for (size_t i = 3 * 7 * 16; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
    }
  }
}

// --- global averages -------------------------------------------------------------------------------

struct GlobalMember {
  const char* name;
  Kernel run;
  bool fp16;
  bool arm;  // takes only multiples of 4
};

const GlobalMember kGlobal[] = {
    {"arm::globalAvgPoolF32", arm::globalAvgPoolF32, false, true},
    {"simd::globalAvgPoolF32", simd::globalAvgPoolF32, false, false},
    {"simd::globalAvgPoolF16", simd::globalAvgPoolF16, true, false},
    {"simd::globalAvgPoolF16Lane4", simd::globalAvgPoolF16Lane4, true, false},
};

TEST(PoolingMembers, GlobalAveragesEqualTheReferenceAtEveryBlockSplit) {
  // 40: one 32-channel block then 32 and 36; 12 and 6: shifted last blocks; 3: the scalar member.
  for (const GlobalMember& k : kGlobal) {
    if (k.fp16 && !processorHasFp16()) continue;
    for (int c : {3, 4, 5, 6, 8, 12, 16, 24, 40}) {
      if (k.arm && c % 4 != 0) continue;
      for (int hw : {1, 5}) {
        SCOPED_TRACE(std::string(k.name) + ", C " + std::to_string(c) + ", " + std::to_string(hw) + "x" +
                     std::to_string(hw + 2));
        PoolFixture f("GlobalAveragePool", {}, hw, hw + 2, c, k.fp16, ramp(hw * (hw + 2) * c, -3.0f, 5.0f, c));
        ASSERT_TRUE(f.reshape());
        ASSERT_EQ(k.run(f.layer), 1);
        // Below 4 channels the scalar member computes it, with its single-precision sums.
        const RefOp op = c < 4 ? kSAvg : kVAvg;
        const long at = firstDifference(f.output(), f.reference(op));
        EXPECT_EQ(at, -1) << at;
        EXPECT_TRUE(f.canariesIntact());
      }
    }
  }
}

TEST(PoolingMembers, GlobalAverageOfAOnePixelInputIsThePixel) {
  for (const GlobalMember& k : kGlobal) {
    if (k.fp16 && !processorHasFp16()) continue;
    const std::vector<float> v = ramp(8, -100.0f, 100.0f, 9);
    PoolFixture f("GlobalAveragePool", {}, 1, 1, 8, k.fp16, v);
    ASSERT_TRUE(f.reshape());
    ASSERT_EQ(k.run(f.layer), 1);
    EXPECT_EQ(firstDifference(f.output(), f.input), -1) << k.name;
  }
}

// --- the layer -------------------------------------------------------------------------------------

bool haveHalfRun() { return processorHasFp16() && cpuInfo().fp16Arithmetic; }

TEST(PoolingLayer, TheNetworksMaxPoolThroughForwardInBothPrecisions) {
  // MaxPool_9: 2 x 2, stride 2, no padding, 64 x 64 x 8 -> 32 x 32 x 8.
  for (bool fp16 : {false, true}) {
    if (fp16 && !haveHalfRun()) continue;
    PoolFixture f("MaxPool", {2, 2, 0, 0, 0, 0, 2, 2, 1, 1}, 64, 64, 8, fp16, poolValues(64, 64, 8, true, 3));
    ASSERT_TRUE(f.reshape());
    EXPECT_EQ(f.outH(), 32);
    EXPECT_EQ(f.outW(), 32);
    EXPECT_STREQ(pooling::poolingKernelName(pooling::selectPoolingKernel(pooling::poolingCaseOf(*f.layer, fp16, fp16))),
                 fp16 ? "simd::maxPoolF16x8" : "simd::maxPoolF32x8");
    ASSERT_EQ(f.layer->forward(&f.m.env), 1);
    EXPECT_EQ(firstDifference(f.output(), f.reference(kVMax)), -1);
    EXPECT_TRUE(f.canariesIntact());
  }
}

TEST(PoolingLayer, ForwardComputesEveryKindAndLeavesAnAttachedActivationAlone) {
  struct Case {
    const char* type;
    Window win;
    int h, w, c;
    RefOp op32, op16;
  };
  const Case cases[] = {
      {"MaxPool", {3, 3, 1, 1, 1, 1, 2, 2}, 16, 16, 16, kVMax, kVMax},    // 3x3S2 tile
      {"MaxPool", {3, 3, 1, 1, 1, 1, 2, 2}, 16, 16, 6, kSMax, kSMax},     // scalar, C 6
      {"maxpool", {2, 2, 0, 0, 0, 0, 2, 2}, 8, 8, 12, kVMax, kVMax},      // case differs: max
      {"AveragePool", {3, 3, 1, 1, 1, 1, 1, 1}, 9, 9, 8, kVAvg, kVAvg},
      {"AveragePool", {3, 3, 1, 1, 1, 1, 1, 1}, 9, 9, 6, kSAvg, kSAvg},
      {"GlobalAveragePool", {}, 5, 7, 40, kVAvg, kVAvg},
      {"GlobalAveragePool", {}, 5, 7, 3, kSAvg, kSAvg},
  };
  for (bool fp16 : {false, true}) {
    if (fp16 && !haveHalfRun()) continue;
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.type) + " C " + std::to_string(k.c) + (fp16 ? " fp16" : " fp32"));
      PoolFixture f(k.type, k.win, k.h, k.w, k.c, fp16, poolValues(k.h, k.w, k.c, k.op32 == kVMax, 11));
      NodeBuilder relu("Relu", {"y", "y"});
      relu.param(0, 1);
      Layer* act = f.m.keep(createSimdActivation(relu.node(), &f.m.tensors, &f.m.constants));
      f.layer->postOps = {act};
      ASSERT_TRUE(f.reshape());
      ASSERT_EQ(f.layer->forward(&f.m.env), 1);
      EXPECT_EQ(firstDifference(f.output(), f.reference(fp16 ? k.op16 : k.op32)), -1);
      EXPECT_TRUE(f.canariesIntact());
      EXPECT_FALSE(act->skipped);
      EXPECT_FALSE(act->computedByProducer);
    }
  }
}

TEST(PoolingLayer, DilatedLayersAreComputedWithTheirDilatedWindows) {
  // The vector members take every window at dilation 1; a dilated max or average goes to the scalar
  // member, which reads the dilated cells (and only cells inside the input).
  for (bool fp16 : {false, true}) {
    if (fp16 && !haveHalfRun()) continue;
    for (const char* type : {"MaxPool", "AveragePool"}) {
      const Window win{3, 3, 2, 2, 2, 2, 1, 1, 2, 2};
      PoolFixture f(type, win, 10, 12, 8, fp16, poolValues(10, 12, 8, false, 21));
      ASSERT_TRUE(f.reshape());
      EXPECT_EQ(pooling::selectPoolingKernel(pooling::poolingCaseOf(*f.layer, fp16, fp16)),
                fp16 ? pooling::PoolingKernel::PoolScalarF16 : pooling::PoolingKernel::PoolScalarF32);
      ASSERT_EQ(f.layer->forward(&f.m.env), 1);
      const RefOp op = std::string(type) == "MaxPool" ? kSMax : kSAvg;
      EXPECT_EQ(firstDifference(f.output(), f.reference(op)), -1) << type;
      EXPECT_TRUE(f.canariesIntact());
    }
  }
}

TEST(PoolingLayer, TileLookalikesTakeTheGeneralMemberThroughForward) {
  for (bool fp16 : {false, true}) {
    if (fp16 && !haveHalfRun()) continue;
    for (const Shape& s : kTileMisfits) {
      SCOPED_TRACE(s.what);
      PoolFixture f("MaxPool", s.win, s.h, s.w, 8, fp16, poolValues(s.h, s.w, 8, true, 2));
      ASSERT_TRUE(f.reshape());
      EXPECT_EQ(pooling::selectPoolingKernel(pooling::poolingCaseOf(*f.layer, fp16, fp16)),
                fp16 ? pooling::PoolingKernel::MaxPoolF16x8 : pooling::PoolingKernel::MaxPoolF32x8);
      ASSERT_EQ(f.layer->forward(&f.m.env), 1);
      EXPECT_EQ(firstDifference(f.output(), f.reference(kVMax)), -1);
      EXPECT_TRUE(f.canariesIntact());
    }
  }
}

TEST(PoolingLayer, AveragesOfWindowsWithoutAValidCellAreZero) {
  // Pads of 4 on a 3 x 3 window: the corner windows hold no cell at all, and whole rows have no valid
  // kernel row. An average of nothing is 0, never 0 x (1 / 0).
  for (bool fp16 : {false, true}) {
    if (fp16 && !haveHalfRun()) continue;
    for (int c : {8, 4, 3}) {  // vector member of 8, of 4, the scalar member
      PoolFixture f("AveragePool", {3, 3, 4, 4, 4, 4, 1, 1}, 3, 4, c, fp16, ramp(3 * 4 * c, 1.0f, 2.0f, c));
      ASSERT_TRUE(f.reshape());
      ASSERT_EQ(f.layer->forward(&f.m.env), 1);
      const std::vector<float> got = f.output();
      EXPECT_EQ(got[0], 0.0f);
      EXPECT_EQ(firstDifference(got, f.reference(c % 4 == 0 ? kVAvg : kSAvg)), -1) << c;
    }
  }
  // The scalar member on a window whose rows hold cells but whose columns do not: 0 as well.
  PoolFixture f("AveragePool", {2, 1, 3, 0, 0, 0, 1, 1}, 2, 2, 3, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_TRUE(f.reshape());
  ASSERT_EQ(simd::poolScalarF32(f.layer, 1), 1);
  const std::vector<float> got = f.output();
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(got[ch], 0.0f) << ch;
  EXPECT_FALSE(std::isnan(got[0]));
}

TEST(PoolingLayer, AKernelWithoutColumnsGivesTheEmptyValueEverywhere) {
  // kernel_w 0 (and -2): no window holds a cell, in the interior tiles as in the borders.
  for (bool fp16 : {false, true}) {
    if (fp16 && !haveHalfRun()) continue;
    for (int kw : {0, -2}) {
      for (const char* type : {"MaxPool", "AveragePool"}) {
        for (int c : {8, 3}) {
          SCOPED_TRACE(std::string(type) + " kernel_w " + std::to_string(kw) + " C " + std::to_string(c));
          PoolFixture f(type, {kw, 2, 1, 1, 0, 0, 1, 1}, 4, 6, c, fp16, ramp(24 * c, -1.0f, 1.0f, 8));
          ASSERT_TRUE(f.reshape());
          ASSERT_GE(f.outW(), 8);  // wide enough for interior tiles
          ASSERT_EQ(f.layer->forward(&f.m.env), 1);
          const float empty = std::string(type) == "MaxPool" ? startValue(fp16) : 0.0f;
          for (float v : f.output()) ASSERT_EQ(v, empty);
          EXPECT_TRUE(f.canariesIntact());
        }
      }
    }
  }
}

TEST(PoolingLayer, GlobalAverageOfAnInputWithoutPixelsIsZero) {
  for (bool fp16 : {false, true}) {
    if (fp16 && !haveHalfRun()) continue;
    for (int c : {8, 6, 3}) {
      PoolFixture f("GlobalAveragePool", {}, 0, 5, c, fp16, {});
      ASSERT_TRUE(f.reshape());
      ASSERT_EQ(f.layer->forward(&f.m.env), 1);
      for (float v : f.output()) EXPECT_EQ(v, 0.0f) << c;
      EXPECT_TRUE(f.canariesIntact());
    }
  }
}

TEST(PoolingLayer, ALayerWhoseShapeWasRefusedOrIsStaleIsNotComputed) {
  for (bool fp16 : {false, true}) {
    if (fp16 && !haveHalfRun()) continue;
    // Stride 0: the shape rule refuses; forward must not reach a kernel.
    {
      PoolFixture f("MaxPool", {2, 2, 0, 0, 0, 0, 0, 2}, 8, 8, 8, fp16, ramp(512, 0, 1));
      EXPECT_FALSE(f.layer->reshape());
      presetAs(fp16, &f.m.t("y"), 64, 0);
      EXPECT_EQ(f.layer->forward(&f.m.env), 0);
      EXPECT_TRUE(sentinelsIntactAs(fp16, f.m.t("y"), 0, 64));
    }
    // Never reshaped: the output has no shape.
    {
      PoolFixture f("AveragePool", {2, 2, 0, 0, 0, 0, 2, 2}, 8, 8, 8, fp16, ramp(512, 0, 1));
      EXPECT_EQ(f.layer->forward(&f.m.env), 0);
    }
    // The input grew after the reshape: the output would be too small for the new windows.
    {
      PoolFixture f("MaxPool", {2, 2, 0, 0, 0, 0, 2, 2}, 8, 8, 8, fp16, ramp(512, 0, 1));
      ASSERT_TRUE(f.reshape());
      fillAs(fp16, &f.m.t("x"), 16, 16, 8, ramp(2048, 0, 1));
      EXPECT_EQ(f.layer->forward(&f.m.env), 0);
      EXPECT_TRUE(sentinelsIntactAs(fp16, f.m.t("y"), 0, f.outCount() + PoolFixture::kCanary));
    }
    // A global average whose channel count changed after the reshape.
    {
      PoolFixture f("GlobalAveragePool", {}, 4, 4, 8, fp16, ramp(128, 0, 1));
      ASSERT_TRUE(f.reshape());
      fillAs(fp16, &f.m.t("x"), 4, 4, 16, ramp(256, 0, 1));
      EXPECT_EQ(f.layer->forward(&f.m.env), 0);
      EXPECT_TRUE(sentinelsIntactAs(fp16, f.m.t("y"), 0, 8 + PoolFixture::kCanary));
    }
  }
}

TEST(PoolingLayer, MembersDeclineWhatTheyCannotComputeInsteadOfWritingPastIt) {
  // A vector member given a channel count that is not a whole number of its blocks (the rules never
  // do this), and an output buffer shorter than the output's shape: nothing is written.
  PoolFixture f("MaxPool", {2, 2, 0, 0, 0, 0, 2, 2}, 8, 8, 12, false, ramp(768, -1.0f, 1.0f));
  ASSERT_TRUE(f.reshape());
  EXPECT_EQ(simd::maxPoolF32x8(f.layer), 0);
  EXPECT_EQ(simd::avgPoolF32x8(f.layer), 0);
  EXPECT_EQ(simd::maxPool3x3S2F32x8(f.layer), 0);
  EXPECT_TRUE(sentinelsIntactAs(false, f.m.t("y"), 0, f.outCount() + PoolFixture::kCanary));
  for (bool fp16 : {false, true}) {
    if (fp16 && !haveHalfRun()) continue;
    PoolFixture g("MaxPool", {2, 2, 0, 0, 0, 0, 2, 2}, 8, 8, 8, fp16, ramp(512, -1.0f, 1.0f));
    ASSERT_TRUE(g.reshape());
    presetAs(fp16, &g.m.t("y"), g.outCount() / 2, 0);  // half the pixels' room
    EXPECT_EQ(g.layer->forward(&g.m.env), 0);
    EXPECT_TRUE(sentinelsIntactAs(fp16, g.m.t("y"), 0, g.outCount() / 2));
  }
}

TEST(PoolingLayer, OutputsWithoutRowsOrChannelsAreLeftAlone) {
  for (bool fp16 : {false, true}) {
    if (fp16 && !haveHalfRun()) continue;
    // A 3-row window on a 1-row input: no output row.
    PoolFixture rows("MaxPool", {2, 3, 0, 0, 0, 0, 2, 2}, 1, 8, 8, fp16, ramp(64, 0, 1));
    ASSERT_TRUE(rows.reshape());
    EXPECT_EQ(rows.outH(), 0);
    EXPECT_EQ(rows.layer->forward(&rows.m.env), 1);
    EXPECT_TRUE(rows.canariesIntact());
    for (const char* type : {"MaxPool", "AveragePool", "GlobalAveragePool"}) {
      PoolFixture none(type, {2, 2, 0, 0, 0, 0, 2, 2}, 4, 4, 0, fp16, {});
      ASSERT_TRUE(none.reshape());
      EXPECT_EQ(none.layer->forward(&none.m.env), 1) << type;
      EXPECT_TRUE(sentinelsIntactAs(fp16, none.m.t("y"), 0, PoolFixture::kCanary)) << type;
    }
  }
}

}  // namespace
}  // namespace face_roi
