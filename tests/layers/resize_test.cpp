// Resize: the shape rule, nearest sampling byte-exact in both precisions (it only moves values, so it
// runs on both processors), bilinear sampling against a scalar reference with the same arithmetic
// order, and the refused cases.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "layers/layer_factories.h"
#include "layers/resize.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi {
namespace {

using namespace face_roi::testing;

// Node settings for one resize. An output size of 0 leaves the size to the scales, so a default
// Params doubles both axes with nearest sampling.
struct Params {
  int mode = 0;
  int coord = 0;
  int outW = 0;
  int outH = 0;
  float scaleW = 2.0f;
  float scaleH = 2.0f;
};

// Each TEST_P here runs twice: the bool selects half precision, and the *As helpers of the harness
// then use the matching buffer slot.
class ResizeTest : public ::testing::TestWithParam<bool> {
 protected:
  bool fp16() const { return GetParam(); }
  void SetUp() override { reset(); }
  // Replaces the maps, so a test that resizes twice starts its second run with new tensors. Layers
  // and tensor references taken before a reset must not be used after it.
  void reset() {
    m = std::make_unique<Maps>();
    m->env.fp16 = fp16();
  }
  Layer* make(const Params& p) {
    NodeBuilder nb("Resize", {"x", "y"});
    nb.param(0, p.mode).param(1, p.coord).param(2, p.outW).param(3, p.outH);
    nb.paramFloat(16, p.scaleW).paramFloat(17, p.scaleH);
    return m->keep(createSimdResize(nb.node(), &m->tensors, &m->constants));
  }
  // Resizes an h x w x c input of 0.. ; the output and its dims.
  std::vector<float> resize(const Params& p, int h, int w, int c, int* oh, int* ow) {
    // The order matters: reshape needs the dims of x, the output count n comes from the dims
    // reshape stored in y, and y must be preset before forward so that a write into the 8 values
    // behind n shows up. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    Layer* l = make(p);
    fillAs(fp16(), &m->t("x"), h, w, c, iota(static_cast<size_t>(h) * w * c));
    EXPECT_TRUE(l->reshape());
    const Tensor& y = m->t("y");
    *oh = y.dims[1];
    *ow = y.dims[2];
    const size_t n = static_cast<size_t>(*oh) * *ow * c;
    presetAs(fp16(), &m->t("y"), n, 8);
    EXPECT_EQ(l->forward(&m->env), 1);
    EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y"), n, 8));
    return readAs(fp16(), m->t("y"), n);
  }
  std::unique_ptr<Maps> m;
};

TEST_P(ResizeTest, NearestDoublingCopiesTheSourcePixel) {
  int oh, ow;
  // 24 channels as in the model (8-lane half member), and 12 (4-lane member).
  for (int c : {24, 12, 5}) {
    reset();
    const auto y = resize({}, 4, 3, c, &oh, &ow);
    ASSERT_EQ(oh, 8);
    ASSERT_EQ(ow, 6);
    for (int yy = 0; yy < 8; ++yy) {
      for (int x = 0; x < 6; ++x) {
        for (int ch = 0; ch < c; ++ch) {
          // Integer division finds the source pixel: output row 5, column 3 reads row 2, column 1,
          // which is pixel 2 * 3 + 1 = 7, and with 5 channels its channel 2 holds 37. The largest
          // input value is 287, which a half holds exactly, so both precisions can be compared
          // with ==.
          ASSERT_EQ(y[(yy * 6 + x) * c + ch], static_cast<float>(((yy / 2) * 3 + x / 2) * c + ch)) << c;
        }
      }
    }
  }
}

TEST_P(ResizeTest, NearestAlignCornersRoundsHalvesAwayFromZero) {
  Params p;
  p.coord = 1;
  p.outW = 5;
  p.outH = 1;
  int oh, ow;
  // Aligned corners give a scale of (3 - 1) / (5 - 1) = 0.5, so the columns fall on 0, 0.5, 1, 1.5
  // and 2. Rounding halves to even would turn the second one into 0 instead of 1.
  EXPECT_EQ(resize(p, 1, 3, 1, &oh, &ow), (std::vector<float>{0, 1, 1, 2, 2}));
  // An output size of 1 takes scale = input size: pixel 0 samples source 0.
  reset();
  p.outW = 1;
  EXPECT_EQ(resize(p, 1, 3, 2, &oh, &ow), (std::vector<float>{0, 1}));
}

// Nearest mode has to give the same values for coord 2 as for coord 0. The 6 x 5 input becomes 3 x
// 8 (5 * 1.5 = 7.5 rounds up), so one axis shrinks while the other grows by a ratio that is not
// whole.
TEST_P(ResizeTest, NearestHalfPixelEqualsAsymmetric) {
  int oh, ow;
  Params p;
  p.scaleW = 1.5f;
  p.scaleH = 0.5f;
  const auto a = resize(p, 6, 5, 3, &oh, &ow);
  reset();
  p.coord = 2;
  EXPECT_EQ(resize(p, 6, 5, 3, &oh, &ow), a);
}

// Covers only the shape rule: x gets dims but no data, and forward is not run. Params lists width
// before height while dims hold height first, so sizes 10, 7 must come out as dims[1] = 7 and
// dims[2] = 10.
TEST(ResizeShape, SizesAndScales) {
  struct Case {
    Params p;
    int h, w, oh, ow;
  } cases[] = {
      {{0, 0, 0, 0, 2.0f, 2.0f}, 12, 12, 24, 24},
      {{0, 0, 0, 0, 1.5f, 1.5f}, 5, 5, 8, 8},      // 7.5 rounds away from zero
      {{0, 0, 10, 7, 3.0f, 3.0f}, 4, 4, 7, 10},    // explicit sizes win
      {{0, 0, 10, 0, 0.5f, 0.5f}, 4, 6, 2, 3},     // only one size given: both from the scales
  };
  for (const Case& c : cases) {
    Maps m;
    NodeBuilder nb("Resize", {"x", "y"});
    nb.param(2, c.p.outW).param(3, c.p.outH).paramFloat(16, c.p.scaleW).paramFloat(17, c.p.scaleH);
    Layer* l = m.keep(createSimdResize(nb.node(), &m.tensors, &m.constants));
    m.t("x").setDims(1, c.h, c.w, 3);
    ASSERT_TRUE(l->reshape());
    EXPECT_EQ(m.t("y").dims[1], c.oh);
    EXPECT_EQ(m.t("y").dims[2], c.ow);
    EXPECT_EQ(m.t("y").dims[3], 3);
  }
}

// One negative value is enough for a refusal: {4, -1} has a valid width, and its positive scales
// do not stand in for the bad height.
TEST(ResizeShape, NegativeSizesOrScalesAreRefused) {
  struct Case {
    int outW, outH;
    float scaleW, scaleH;
  } cases[] = {{-2, -3, 2.0f, 2.0f}, {4, -1, 2.0f, 2.0f}, {0, 0, -2.0f, 2.0f}, {0, 0, 2.0f, -0.5f}};
  for (const Case& c : cases) {
    Maps m;
    NodeBuilder nb("Resize", {"x", "y"});
    nb.param(2, c.outW).param(3, c.outH).paramFloat(16, c.scaleW).paramFloat(17, c.scaleH);
    Layer* l = m.keep(createSimdResize(nb.node(), &m.tensors, &m.constants));
    m.t("x").setDims(1, 4, 4, 3);
    EXPECT_FALSE(l->reshape()) << c.outW << " " << c.outH << " " << c.scaleW << " " << c.scaleH;
  }
}

// Two refusals at different stages. An input of height 0 already fails in reshape, while an
// unknown mode passes it, because the shape does not depend on the mode, and fails in forward. In
// both cases forward must return 0 and leave the output untouched.
TEST_P(ResizeTest, InputWithoutPixelsAndUnknownModesAreRefused) {
  Layer* l = make({});
  fillAs(fp16(), &m->t("x"), 0, 4, 3, {});
  EXPECT_FALSE(l->reshape());
  // The refused reshape gives no output shape to rely on, so the test sets 2 x 8 x 3 = 48 values
  // by hand and then expects all 48 sentinels to survive.
  m->t("y").setDims(1, 2, 8, 3);
  presetAs(fp16(), &m->t("y"), 48, 0);
  EXPECT_EQ(l->forward(&m->env), 0);
  EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y"), 0, 48));

  reset();
  Params p;
  p.mode = 2;
  Layer* bad = make(p);
  fillAs(fp16(), &m->t("x"), 2, 2, 3, iota(12));
  ASSERT_TRUE(bad->reshape());
  // 2 x 2 x 3 doubled is 4 x 4 x 3, again 48 values.
  presetAs(fp16(), &m->t("y"), 48, 0);
  EXPECT_EQ(bad->forward(&m->env), 0);
  EXPECT_TRUE(sentinelsIntactAs(fp16(), m->t("y"), 0, 48));
}

INSTANTIATE_TEST_SUITE_P(Precisions, ResizeTest, ::testing::Values(false, true));

// ---- bilinear -------------------------------------------------------------------------------------

struct Tap {
  int i0, i1;
  float w;
};

// Source position of output index i along one axis: two neighbours and the weight of the second.
// The weight is taken from the floor before clamping. With half-pixel, scale 0.5 and i = 0, f is
// -0.25, the floor is -1 and w is 0.75; both indices clamp to 0, so the weight no longer matters.
// A plain cast would truncate to 0 and give a weight of -0.25.
Tap refTap(int i, float scale, int coord, int size) {
  const float f = coord == 2 ? (static_cast<float>(i) + 0.5f) * scale - 0.5f : static_cast<float>(i) * scale;
  const int x0 = static_cast<int>(std::floor(f));
  int x1 = x0 + 1 < size ? x0 + 1 : size - 1;
  return {x0 < 0 ? 0 : x0, x1 < 0 ? 0 : x1, f - static_cast<float>(x0)};
}

// Aligned corners divide the gaps between pixels instead of the pixels: 5 to 10 gives 4/9 rather
// than 0.5. An output of 1 has no gap, so it falls back to in / out and avoids a division by zero.
float scaleOf(int in, int out, int coord) {
  const int a = coord == 1 && out > 1 ? 1 : 0;
  return static_cast<float>(in - a) / static_cast<float>(out - a);
}

// fp32: both products rounded, then added, horizontally and then vertically.
std::vector<float> refBilinearF32(const std::vector<float>& in, int inH, int inW, int c, int outH, int outW, int coord) {
  const float sh = scaleOf(inH, outH, coord), sw = scaleOf(inW, outW, coord);
  std::vector<float> out;
  for (int y = 0; y < outH; ++y) {
    const Tap ty = refTap(y, sh, coord, inH);
    for (int x = 0; x < outW; ++x) {
      const Tap tx = refTap(x, sw, coord, inW);
      for (int ch = 0; ch < c; ++ch) {
        // Blends horizontally within input row r for the current x and channel. An algebraically
        // equal form such as a + w * (b - a) can round differently and would break the bit
        // comparison.
        auto row = [&](int r) {
          return (1.0f - tx.w) * in[(r * inW + tx.i0) * c + ch] + tx.w * in[(r * inW + tx.i1) * c + ch];
        };
        out.push_back((1.0f - ty.w) * row(ty.i0) + ty.w * row(ty.i1));
      }
    }
  }
  return out;
}

TEST(ResizeBilinear, Fp32MatchesTheReferenceInEveryCoordinateMode) {
  // The sizes cover doubling, uneven growth, reduction, a single source pixel whose neighbours all
  // clamp to itself, and an unchanged size.
  struct Case {
    int inH, inW, c, outH, outW;
  } cases[] = {{4, 5, 8, 8, 10}, {3, 3, 5, 7, 4}, {6, 7, 3, 3, 2}, {1, 1, 4, 3, 3}, {5, 2, 9, 5, 2}};
  for (const Case& c : cases) {
    for (int coord : {0, 1, 2}) {
      const auto in = ramp(static_cast<size_t>(c.inH) * c.inW * c.c, -4.0f, 4.0f, 11);
      std::vector<float> out(static_cast<size_t>(c.outH) * c.outW * c.c + 4, 123.0f);
      // The call takes width before height, the reverse of the Case fields and of the reference.
      // The four extra values of 123 behind the output reveal a write past its end.
      simd::resizeBilinearF32(in.data(), c.inW, c.inH, out.data(), c.outW, c.outH, c.c, coord,
                              scaleOf(c.inW, c.outW, coord), scaleOf(c.inH, c.outH, coord));
      const auto ref = refBilinearF32(in, c.inH, c.inW, c.c, c.outH, c.outW, coord);
      // Comparing bits is stricter than comparing floats, for which 0 and -0 are equal.
      for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(bitsOf(out[i]), bitsOf(ref[i])) << coord << " " << i;
      for (size_t i = ref.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 123.0f);
    }
  }
}

TEST(ResizeBilinear, HalfPixelFirstRowAndAsymmetricLastRowClampToTheEdges) {
  // 2 x 1 -> 4 x 1, one channel: half-pixel row 0 has fy = -0.25 and uses input row 0 twice;
  // asymmetric row 3 has fy = 1.5 and r1 clamped to row 1.
  const std::vector<float> in{10.0f, 20.0f};
  std::vector<float> out(4);
  simd::resizeBilinearF32(in.data(), 1, 2, out.data(), 1, 4, 1, 2, 1.0f, 0.5f);
  EXPECT_EQ(out[0], 10.0f);
  simd::resizeBilinearF32(in.data(), 1, 2, out.data(), 1, 4, 1, 0, 1.0f, 0.5f);
  EXPECT_EQ(out[3], 20.0f);
  // Row 1 has fy = 0.5, halfway between 10 and 20.
  EXPECT_EQ(out[1], 15.0f);
}

// Half members: rows blended in fp32 and rounded; vertically, whole vectors in half arithmetic
// (t = half((1 - wy) a), out = t + b wy fused), the rest in fp32 rounded once.
std::vector<uint16_t> refBilinearF16(const std::vector<uint16_t>& in, int inH, int inW, int c, int outH, int outW,
                                     int coord, size_t lanes) {
  const float sh = scaleOf(inH, outH, coord), sw = scaleOf(inW, outW, coord);
  const size_t len = static_cast<size_t>(outW) * c;
  std::vector<uint16_t> out;
  for (int y = 0; y < outH; ++y) {
    const Tap ty = refTap(y, sh, coord, inH);
    // Here i counts values along an output row, so it is split into pixel and channel first. The
    // blend is rounded to half before the vertical step uses it, as that step starts from stored
    // halves.
    auto row = [&](int r, size_t i) {
      const int x = static_cast<int>(i) / c, ch = static_cast<int>(i) % c;
      const Tap tx = refTap(x, sw, coord, inW);
      return fromHalf(toHalf((1.0f - tx.w) * fromHalf(in[(r * inW + tx.i0) * c + ch]) +
                             tx.w * fromHalf(in[(r * inW + tx.i1) * c + ch])));
    };
    const double w0 = fromHalf(toHalf(1.0f - ty.w)), w1 = fromHalf(toHalf(ty.w));
    for (size_t i = 0; i < len; ++i) {
      const float a = row(ty.i0, i), b = row(ty.i1, i);
      // Only whole vectors take the half path. A row of 3 pixels x 5 channels has 15 values: 8
      // lanes cover 8 and leave 7, 4 lanes cover 12 and leave 3. The two paths round differently,
      // so the lane count is part of the expected result.
      if (i < len / lanes * lanes) {
        const double t = fromHalf(toHalfD(w0 * a));
        // Double holds the product of two halves exactly, and for the inputs and weights used here
        // the sum as well, so toHalfD does the only rounding, like a fused multiply-add.
        out.push_back(toHalfD(t + static_cast<double>(b) * w1));
      } else {
        // The rest uses the fp32 weights, not the rounded w0 and w1.
        out.push_back(toHalf((1.0f - ty.w) * a + ty.w * b));
      }
    }
  }
  return out;
}

TEST(ResizeBilinear, HalfMembersMatchTheirReference) {
  SKIP_WITHOUT_FP16();
  struct Case {
    // Rows of 80, 15, 60 and 63 values: the first has no rest for either lane count, 60 has one
    // only for 8 lanes, and 15 and 63 have one for both.
    int inH, inW, c, outH, outW;
  } cases[] = {{4, 5, 8, 8, 10}, {3, 3, 5, 7, 3}, {6, 7, 12, 3, 5}, {2, 3, 9, 5, 7}};
  for (const Case& c : cases) {
    for (int coord : {0, 1, 2}) {
      std::vector<uint16_t> in;
      // Converting the input once gives both members and the reference the same halves to start
      // from.
      for (float v : ramp(static_cast<size_t>(c.inH) * c.inW * c.c, -4.0f, 4.0f, 13)) in.push_back(toHalf(v));
      const size_t n = static_cast<size_t>(c.outH) * c.outW * c.c;
      const float sw = scaleOf(c.inW, c.outW, coord), sh = scaleOf(c.inH, c.outH, coord);
      std::vector<uint16_t> out8(n + 4, kSentinel16), out4(n + 4, kSentinel16);
      simd::resizeBilinearF16(in.data(), c.inW, c.inH, out8.data(), c.outW, c.outH, c.c, coord, sw, sh);
      simd::resizeBilinearF16Lane4(in.data(), c.inW, c.inH, out4.data(), c.outW, c.outH, c.c, coord, sw, sh);
      const auto ref8 = refBilinearF16(in, c.inH, c.inW, c.c, c.outH, c.outW, coord, 8);
      const auto ref4 = refBilinearF16(in, c.inH, c.inW, c.c, c.outH, c.outW, coord, 4);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(out8[i], ref8[i]) << "8 lanes, coord " << coord << " i " << i;
        ASSERT_EQ(out4[i], ref4[i]) << "4 lanes, coord " << coord << " i " << i;
      }
      for (size_t i = n; i < n + 4; ++i) EXPECT_EQ(out8[i], kSentinel16);
    }
  }
}

// Runs bilinear, half-pixel sampling through the layer instead of calling the member directly. No
// buffer is preset for y, and the reference reads the halves stored in x, so the input rounding is
// shared.
TEST(ResizeBilinear, ForwardInHalfPrecision) {
  SKIP_WITHOUT_FP16();
  Maps m;
  m.env.fp16 = true;
  NodeBuilder nb("Resize", {"x", "y"});
  nb.param(0, 1).param(1, 2).paramFloat(16, 2.0f).paramFloat(17, 2.0f);
  Layer* l = m.keep(createSimdResize(nb.node(), &m.tensors, &m.constants));
  fillF16(&m.t("x"), 3, 2, 24, ramp(144, -2.0f, 2.0f, 3));
  ASSERT_TRUE(l->reshape());
  ASSERT_EQ(l->forward(&m.env), 1);
  const auto ref = refBilinearF16(readF16(m.t("x"), 144), 3, 2, 24, 6, 4, 2, 8);
  EXPECT_EQ(readF16(m.t("y"), ref.size()), ref);
}

}  // namespace
}  // namespace face_roi
