// The plane scaler: every strategy against a per-pixel reference written from the slope and tap rules,
// the examples whose numbers follow from those rules, the refusals of scaleI420 and scaleImage, and the
// row kernels and their choosers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "detector/image/scale.h"
#include "detector/image/scale_rows.h"
#include "tests/detector/support/image_reference.h"

namespace {

// Index of the first differing byte, or -1.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Vectors of different length count as different even when the shorter one is a prefix: lengths
  // 10 and 12 give 10, not -1.
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

// The library's scalePlane on an exactly sized destination, with guard bytes after it.
std::vector<uint8_t> runScalePlane(const ref::Plane& s, int dw, int dh, int filter) {
  // scalePlane is given no buffer size and its result is not looked at here, so the guard bytes
  // are what reveals a row or a vector block written too far.
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh + 16, 0xA5);
  scalePlane(s.data.data(), s.stride, s.width, s.height, out.data(), dw, dw, dh, filter);
  for (size_t i = static_cast<size_t>(dw) * dh; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "guard " << i;
  out.resize(static_cast<size_t>(dw) * dh);
  return out;
}

// Source width and height, then destination width and height, in pixels of one byte.
struct SizeCase {
  int sw, sh, dw, dh;
};

// Sizes that reach every strategy: copy, vertical only, exact 2x, exact half, enlargement, reduction,
// width-only changes, point sampling, odd widths (vector tails), one-pixel sources.
const SizeCase kSizes[] = {
    {64, 48, 64, 48},   {64, 48, 64, 36},  {64, 48, 64, 100}, {33, 20, 66, 40},  {1, 1, 2, 2},
    {1, 5, 2, 10},      {64, 48, 32, 24},  {70, 34, 35, 17},  {40, 30, 100, 77}, {127, 9, 128, 10},
    {17, 3, 45, 29},    {1, 1, 7, 5},      {1, 7, 9, 3},      {5, 1, 13, 2},     {160, 120, 31, 23},
    {128, 72, 57, 31},  {64, 48, 100, 48}, {64, 48, 20, 48},  {300, 10, 100, 9}, {33, 17, 16, 8},
    {9, 9, 5, 5},       {2, 2, 1, 1},      {1280, 720, 128, 72}, {640, 360, 64, 36}, {3, 40, 2, 41}, {20, 30, 45, 17}, {45, 17, 20, 30},
    // One row made taller: every row is that row at fraction 0, and nothing past it is read.
    {5, 1, 5, 3},       {32, 1, 32, 5},
};

TEST(ScalePlane, EveryStrategyMatchesThePerPixelReference) {
  for (int portable = 0; portable < 2; ++portable) {
    // Both kernel sets must give the same bytes for one-byte pixels, so unlike the packed test no
    // case is skipped here.
    forcePortableKernels = static_cast<uint8_t>(portable);
    for (const SizeCase& c : kSizes) {
      for (int filter = 0; filter <= 3; ++filter) {
        // The last argument pads rows by 0, 1 or 2 bytes depending on the width: 64 gives 1, 33
        // gives 0, 5 gives 2. The seed changes with size and filter, so cases do not share one
        // picture.
        const ref::Plane s = ref::randomPlane(c.sw, c.sh, 1, c.sw * 31 + c.sh + filter, c.sw % 3);
        const std::vector<uint8_t> want = ref::scalePlane(s, c.dw, c.dh, filter);
        const std::vector<uint8_t> got = runScalePlane(s, c.dw, c.dh, filter);
        const long at = firstDifference(got, want);
        // The message indexes with at, which is -1 on success; that is fine because gtest
        // evaluates the streamed values only when the assertion fails. The index splits into
        // column and row: 100 in a destination 64 wide is 36,1.
        ASSERT_EQ(at, -1) << "got " << int(got[at]) << " want " << int(want[at]) << " at " << at % c.dw << ","
                          << at / c.dw << " for " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " filter " << filter
                             << " portable " << portable;
      }
    }
  }
  // The flag is global, so the tests after this one need it back at 0.
  forcePortableKernels = 0;
}

TEST(ScalePlane, HalvingByFilter) {
  const ref::Plane s = ref::randomPlane(256, 256, 1, 7);
  const std::vector<uint8_t> box = runScalePlane(s, 128, 128, 2);
  const std::vector<uint8_t> point = runScalePlane(s, 128, 128, 0);
  const std::vector<uint8_t> linear = runScalePlane(s, 128, 128, 1);
  for (int j = 0; j < 128; ++j) {
    for (int i = 0; i < 128; ++i) {
      // The four pixels of one 2x2 block, upper row first. With 10, 11, 20, 21 the box filter
      // gives 64 >> 2 = 16, point sampling takes 21, and linear averages the upper row alone to 22
      // >> 1 = 11.
      const int a = s.at(2 * i, 2 * j), b = s.at(2 * i + 1, 2 * j), c = s.at(2 * i, 2 * j + 1),
                d = s.at(2 * i + 1, 2 * j + 1);
      ASSERT_EQ(box[j * 128 + i], (a + b + c + d + 2) >> 2);
      ASSERT_EQ(point[j * 128 + i], d);
      ASSERT_EQ(linear[j * 128 + i], (a + b + 1) >> 1);
    }
  }
}

TEST(ScalePlane, DoublingRepeatsAndAveragesAndEndsOnTheLastPixel) {
  const ref::Plane s = ref::randomPlane(64, 64, 1, 9);
  const std::vector<uint8_t> out = runScalePlane(s, 128, 128, 2);
  // Horizontal doubling of source row y. Even columns copy and odd ones average with the right
  // neighbour, rounding up. Column 126 is pixel 63 itself and column 127 has no neighbour to its
  // right, so both are the last pixel.
  auto h = [&](int y, int i) {
    if (i >= 126) return static_cast<int>(s.at(63, y));
    return i % 2 == 0 ? s.at(i / 2, y) : (s.at(i / 2, y) + s.at(i / 2 + 1, y) + 1) >> 1;
  };
  for (int j = 0; j < 128; ++j) {
    for (int i = 0; i < 128; ++i) {
      // Rows are averaged after the columns were already rounded, so the rounding happens twice
      // and the order shows. Pixels 0, 1 above 0, 0 give 1 and 0 across, then (1 + 0 + 1) >> 1 =
      // 1, where one average of the four would give 0. Rows 126 and 127 both come from source row
      // 63.
      const int want = j >= 126 ? h(63, i) : j % 2 == 0 ? h(j / 2, i) : (h(j / 2, i) + h(j / 2 + 1, i) + 1) >> 1;
      ASSERT_EQ(out[j * 128 + i], want) << i << "," << j;
    }
  }
  // Even pixels of even rows are source pixels.
  EXPECT_EQ(out[2 * 128 + 4], s.at(2, 1));
}

TEST(ScalePlane, OneRowDoubledWritesExactlyTwoRows) {
  const ref::Plane s = ref::randomPlane(20, 1, 1, 3);
  // Room for three rows although two are asked for: the third, bytes 80 to 119, must keep its
  // fill. With one source row there is nothing below to blend with, so both written rows are
  // equal.
  std::vector<uint8_t> out(40 * 3, 0x5A);
  scalePlane(s.data.data(), s.stride, 20, 1, out.data(), 40, 40, 2, 2);
  EXPECT_EQ(std::memcmp(out.data(), out.data() + 40, 40), 0);
  for (int i = 80; i < 120; ++i) ASSERT_EQ(out[i], 0x5A);
}

TEST(ScalePlane, HeightOnlyStartsOnRowZeroAndBlendsBySlope) {
  const ref::Plane s = ref::randomPlane(640, 480, 1, 11);
  int x = 0, y = 0, dx = 0, dy = 0;
  // The step is 480 x 65536 / 360, rounded down, about 1.333 rows. Destination row 1 therefore
  // sits in source row 1 with the remainder 21845, whose upper eight bits are 85; that gives the
  // weights 171 and 85 used below.
  EXPECT_EQ(fixedDiv(480, 360), 87381);
  const std::vector<uint8_t> out = runScalePlane(s, 640, 360, 2);
  // Row 0 has to be an unblended copy, which shows that this path starts at position 0 and not
  // half a step in, as the general slope rule would have it.
  for (int i = 0; i < 640; ++i) {
    ASSERT_EQ(out[i], s.at(i, 0));
    ASSERT_EQ(out[640 + i], (s.at(i, 1) * (256 - 85) + s.at(i, 2) * 85 + 128) >> 8);
  }
  (void)x, (void)y, (void)dx, (void)dy;
}

TEST(ScalePlane, WidthOnlyChangeFiltersEachRowAlone) {
  // Bilinear with equal heights becomes linear: each destination row comes from its own source row.
  ref::Plane s = ref::randomPlane(64, 8, 1, 5);
  const std::vector<uint8_t> out = runScalePlane(s, 40, 8, 2);
  for (int j = 0; j < 8; ++j) {
    // A one-row picture cut out of s, stride included. Since it has no other rows, a match proves
    // that nothing from neighbouring rows entered the result.
    ref::Plane one = s;
    one.height = 1;
    one.data.assign(s.data.begin() + j * s.stride, s.data.begin() + (j + 1) * s.stride);
    // Filter 1 is passed on purpose: the columns must start where linear does, at half a step (1.6
    // / 2 = 0.8), and not half a pixel earlier as bilinear would.
    const std::vector<uint8_t> row = ref::scalePlane(one, 40, 1, 1);
    ASSERT_EQ(std::vector<uint8_t>(out.begin() + 40 * j, out.begin() + 40 * (j + 1)), row) << j;
  }
}

TEST(ScalePlane, ReductionByFiveStartsAtTwoPixels) {
  int x = 0, y = 0, dx = 0, dy = 0;
  // Half of the step 5.0 is 2.5, and bilinear takes off another half pixel, which leaves exactly
  // 2.0, or 131072.
  computeScaleSlope(640, 480, 128, 96, 2, &x, &y, &dx, &dy);
  EXPECT_EQ(dx, 327680);
  EXPECT_EQ(dy, 327680);
  EXPECT_EQ(x, 131072);
  EXPECT_EQ(y, 131072);
  const ref::Plane s = ref::randomPlane(640, 480, 1, 13);
  const std::vector<uint8_t> out = runScalePlane(s, 128, 96, 2);
  // Start and step are whole, so the fractions stay 0 and bilinear returns plain source pixels.
  // The last one read is column 637, row 477, well inside the picture.
  for (int j = 0; j < 96; ++j)
    for (int i = 0; i < 128; ++i) ASSERT_EQ(out[j * 128 + i], s.at(2 + 5 * i, 2 + 5 * j));
}

TEST(ScaleSlope, RulesPerFilter) {
  struct Case {
    int src, dst, filter, start, step;
  };
  // The enlargement 64 to 128 has step 32509. Its last position, 127 x 32509, lies in pixel 62
  // with a fraction just below one, so the right tap is pixel 63 and stays in the row.
  const Case cases[] = {
      {480, 360, 0, 43690, 87381},   // half a step
      {480, 360, 1, 43690, 87381},
      {480, 360, 2, 43690 - 32768, 87381},  // half a step minus half a pixel
      {64, 128, 2, 0, (64 * 65536 - 65537) / 127},  // the last pixel lands just inside
      {1, 2, 2, 0, 0},  // a single pixel: step 0 (the enlargement rule would give -1)
      {1, 9, 2, 0, 0},
  };
  for (const Case& c : cases) {
    int x = 0, y = 0, dx = 0, dy = 0;
    // The same sizes go in for width and height, so both axes are checked against one expected
    // start and step.
    computeScaleSlope(c.src, c.src, c.dst, c.dst, c.filter, &x, &y, &dx, &dy);
    EXPECT_EQ(x, c.start) << c.src << "->" << c.dst << " f" << c.filter;
    EXPECT_EQ(dx, c.step) << c.src << "->" << c.dst << " f" << c.filter;
    EXPECT_EQ(y, c.start);
    EXPECT_EQ(dy, c.step);
  }
  // One pixel enlarged to one pixel is not an enlargement; dst < 2 writes nothing when dst > src.
  int x = 7, y = 7, dx = 7, dy = 7;
  // The outputs keep the 7 they held before the call, so a caller that may pass such sizes has to
  // initialise them itself.
  computeScaleSlope(0, 0, 1, 1, 2, &x, &y, &dx, &dy);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(dx, 7);
  // Division by zero is defined to give 0 instead of trapping.
  EXPECT_EQ(fixedDiv(5, 0), 0);
  // Negative input keeps its sign: -1.5 x 65536 is -98304.
  EXPECT_EQ(fixedDiv(-3, 2), -98304);
}

TEST(ScaleI420, ChromaPlanesAreHalfRoundedUp) {
  struct Case {
    int sw, sh, dw, dh, scw, sch, dcw, dch;
  };
  // A size of 5 gives chroma 3, and 3 gives 2. In the second case luma is an exact halving, but
  // chroma goes from 127x95 to 64x48, which is not, so the planes of one call must be able to take
  // different strategies.
  for (const Case& c : {Case{5, 5, 3, 3, 3, 3, 2, 2}, Case{254, 190, 127, 95, 127, 95, 64, 48},
                        Case{7, 3, 15, 9, 4, 2, 8, 5}}) {
    // Three seeds make the planes differ, so swapping u and v or scaling one of them twice would
    // show.
    const ref::Plane y = ref::randomPlane(c.sw, c.sh, 1, 1);
    const ref::Plane u = ref::randomPlane(c.scw, c.sch, 1, 2);
    const ref::Plane v = ref::randomPlane(c.scw, c.sch, 1, 3);
    std::vector<uint8_t> dy(static_cast<size_t>(c.dw) * c.dh), du(static_cast<size_t>(c.dcw) * c.dch),
        dv(static_cast<size_t>(c.dcw) * c.dch);
    ASSERT_EQ(scaleI420(y.data.data(), y.stride, u.data.data(), u.stride, v.data.data(), v.stride, c.sw, c.sh,
                        dy.data(), c.dw, du.data(), c.dcw, dv.data(), c.dcw, c.dw, c.dh, 2),
              0);
    EXPECT_EQ(dy, ref::scalePlane(y, c.dw, c.dh, 2));
    EXPECT_EQ(du, ref::scalePlane(u, c.dcw, c.dch, 2));
    EXPECT_EQ(dv, ref::scalePlane(v, c.dcw, c.dch, 2));
  }
}

TEST(ScaleI420, RefusesWithoutWriting) {
  // Enough for two rows of the widest case, but not for 32769 rows at stride 40000. The size
  // checks must therefore come before pixels are read.
  std::vector<uint8_t> src(32769 * 2, 9);
  std::vector<uint8_t> dst(64, 0x33);
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  struct Case {
    const char* what;
    int sw, sh, dw, dh, filter;
    bool nullPlane;
  };
  // The step case fails on its quotient: 32768 / 1 in 16.16 is 2 to the power 31, one more than a
  // signed 32-bit value can hold. The sizes themselves are within the limit.
  const Case refused[] = {
      {"width 32769", 32769, 1, 4, 1, 2, false}, {"height 32769", 1, 32769, 1, 4, 2, false},
      {"box filter", 8, 8, 4, 4, 3, false},      {"zero source height", 8, 0, 4, 4, 2, false},
      {"zero source width", 0, 8, 4, 4, 2, false}, {"zero destination", 8, 8, 0, 4, 2, false},
      {"negative source", -8, 8, 4, 4, 2, false}, {"negative destination", 8, 8, 4, -4, 2, false},
      {"null plane", 8, 8, 4, 4, 2, true},        {"step past 16.16", 32768, 1, 1, 1, 0, false},
      {"negative filter", 8, 8, 4, 4, -1, false},
  };
  for (const Case& c : refused) {
    // One source buffer serves the three planes, and nullPlane replaces just the middle one. The
    // destination holds luma from 0, u from 32 and v from 48, so a stray write to one of them
    // changes dst.
    EXPECT_EQ(scaleI420(s, 40000, s, 40000, c.nullPlane ? nullptr : s, 40000, c.sw, c.sh, d, 8, d + 32, 4,
                        d + 48, 4, c.dw, c.dh, c.filter),
              -1)
        << c.what;
    for (uint8_t b : dst) ASSERT_EQ(b, 0x33) << c.what;
  }
  // 32768 itself is accepted.
  std::vector<uint8_t> out(16 * 3);
  // The step is 2048.0 here, which fits 16.16. One luma row still has one chroma row, because half
  // of 1 is rounded up.
  EXPECT_EQ(scaleI420(s, 32768, s, 16384, s, 16384, 32768, 1, out.data(), 16, out.data() + 16, 8,
                      out.data() + 32, 8, 16, 1, 2),
            0);
}

TEST(ScaleImage, DispatchesByFormat) {
  const ref::Plane s = ref::randomPlane(16, 12, 1, 4);
  std::vector<uint8_t> out(8 * 6, 0x77);
  ImageDesc src{}, dst{};
  src.plane[0] = const_cast<uint8_t*>(s.data.data());
  src.width[0] = 16;
  src.height[0] = 12;
  src.stride[0] = 16;
  dst.plane[0] = out.data();
  dst.width[0] = 8;
  dst.height[0] = 6;
  dst.stride[0] = 8;
  // These formats return 0 but leave the destination as it was, so a result of 0 does not prove
  // that a picture was written.
  for (int format : {7, 8, 10, -1}) {
    src.format = format;
    EXPECT_EQ(scaleImage(&src, &dst, 2), 0);
    for (uint8_t b : out) ASSERT_EQ(b, 0x77) << format;
  }
  src.format = kImagePlane;  // plane 0 alone; planes 1 and 2 are null and not read
  // Filter 3 is accepted on this route, although scaleI420 refuses it. At exactly half size it
  // gives the 2x2 average.
  EXPECT_EQ(scaleImage(&src, &dst, 3), 0);
  EXPECT_EQ(out, ref::scalePlane(s, 8, 6, 3));
  // The one-plane scaler checks nothing itself; its entry refuses what it could not scale.
  dst.width[0] = 0;
  EXPECT_EQ(scaleImage(&src, &dst, 2), -1);
  // The width is put back first, so that the null plane is the one reason left for the next
  // refusal.
  dst.width[0] = 8;
  src.plane[0] = nullptr;
  EXPECT_EQ(scaleImage(&src, &dst, 2), -1);
  EXPECT_EQ(scaleImage(nullptr, &dst, 2), -1);
}

// --- row kernels ---

using ref::randomBytes;

TEST(ScaleRows, InterpolationFormsAgreeWithTheFormula) {
  using namespace scale_rows;
  for (int width : {1, 15, 16, 17, 33, 64, 100}) {
    // Two rows lie back to back in one buffer, so the stride handed to the kernels equals the
    // width and b is found at src[width + i].
    const std::vector<uint8_t> src = randomBytes(2 * width, width);
    for (int fraction : {0, 1, 77, 128, 200, 255}) {
      std::vector<uint8_t> want(width);
      for (int i = 0; i < width; ++i) {
        // The two special fractions agree with the general formula: (256a + 128) >> 8 is a, and
        // 128(a + b + 1) >> 8 is (a + b + 1) >> 1. They are shortcuts, not other results.
        const int a = src[i], b = src[width + i];
        want[i] = static_cast<uint8_t>(fraction == 0 ? a : fraction == 128 ? (a + b + 1) >> 1
                                                        : (a * (256 - fraction) + b * fraction + 128) >> 8);
      }
      for (InterpolateRowFn fn : {interpolateRowPortable, interpolateRowVectorRest}) {
        std::vector<uint8_t> got(width);
        fn(got.data(), src.data(), width, width, fraction);
        ASSERT_EQ(got, want) << width << " f" << fraction;
      }
      // The plain vector form is tried on multiples of 16 bytes, here 16 and 64; the Rest form has
      // to manage other widths too. chooseInterpolateRow divides them by the same rule.
      if (width % 16 == 0) {
        std::vector<uint8_t> got(width);
        interpolateRowVector(got.data(), src.data(), width, width, fraction);
        ASSERT_EQ(got, want);
      }
    }
  }
  // A negative stride blends with the row before.
  const std::vector<uint8_t> rows = randomBytes(32, 1);
  std::vector<uint8_t> got(16);
  // The source pointer stands on the second row and the stride leads back to the first. At 128
  // both rows weigh the same, so the expected value does not depend on their order.
  interpolateRowVector(got.data(), rows.data() + 16, -16, 16, 128);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], (rows[i] + rows[16 + i] + 1) >> 1);
}

TEST(ScaleRows, ColumnAndHalvingFormsAgree) {
  using namespace scale_rows;
  for (int dw : {1, 7, 8, 9, 16, 20, 31, 48}) {
    const std::vector<uint8_t> src = randomBytes(static_cast<size_t>(8 * dw + 8) * 4, dw);
    // Taps, 1-byte: a + (((b - a) frac) >> 16).
    const int x = 12345, dx = 3 * 65536 + 4321;
    // Positions advance by about 3.07 pixels. The second one is 12345 + 200929 = 213274, which is
    // pixel 3 with fraction 16666; for a = 100 and b = 104 that gives 100 + (66664 >> 16) = 101.
    std::vector<uint8_t> want(dw);
    for (int i = 0; i < dw; ++i) {
      const int64_t p = x + int64_t{i} * dx;
      const int a = src[p >> 16], b = src[(p >> 16) + 1];
      want[i] = static_cast<uint8_t>(a + (((b - a) * static_cast<int>(p & 0xFFFF)) >> 16));
    }
    std::vector<uint8_t> got(dw);
    for (ColumnsFn fn : {filterColumnsPortable, filterColumnsBy8Rest}) {
      fn(got.data(), src.data(), dw, x, dx);
      ASSERT_EQ(got, want) << dw;
    }
    // The block form works in groups of 8 pixels, so it is called for multiples of 8 alone.
    if (dw % 8 == 0) {
      filterColumnsBy8(got.data(), src.data(), dw, x, dx);
      ASSERT_EQ(got, want);
    }
    // Halving, 1-byte.
    const ptrdiff_t stride = 2 * dw;
    // The three forms of one halving rule, with kind choosing the expected formula: 0 takes the
    // lower right pixel, 1 averages the upper pair, 2 averages the four. The rows are 2 x dw long
    // without padding.
    struct Form {
      HalveRowFn portable, block, rest;
      int kind;
    };
    for (const Form& f : {Form{halveRowPointPortable, halveRowPointBy16, halveRowPointBy16Rest, 0},
                          Form{halveRowLinearPortable, halveRowLinearBy16, halveRowLinearBy16Rest, 1},
                          Form{halveRowBoxPortable, halveRowBoxBy16, halveRowBoxBy16Rest, 2}}) {
      for (int i = 0; i < dw; ++i) {
        const int a = src[2 * i], b = src[2 * i + 1], c = src[stride + 2 * i], d = src[stride + 2 * i + 1];
        want[i] = static_cast<uint8_t>(f.kind == 0 ? b : f.kind == 1 ? (a + b + 1) >> 1 : (a + b + c + d + 2) >> 2);
      }
      for (HalveRowFn fn : {f.portable, f.rest}) {
        fn(src.data(), stride, got.data(), dw);
        ASSERT_EQ(got, want) << dw << " kind " << f.kind;
      }
      // Here the block is 16 destination pixels, twice that of the column filter, so 8 goes to the
      // Rest form.
      if (dw % 16 == 0) {
        f.block(src.data(), stride, got.data(), dw);
        ASSERT_EQ(got, want);
      }
    }
  }
}

TEST(ScaleRows, DoublingKernels) {
  using namespace scale_rows;
  for (int w : {1, 2, 15, 16, 17, 40}) {
    const std::vector<uint8_t> src = randomBytes(w, w);
    std::vector<uint8_t> got(2 * w);
    up2xColumns(got.data(), src.data(), w);
    for (int i = 0; i < w; ++i) {
      // The source buffer ends with its last pixel, so that pixel has to be repeated instead of
      // averaged with the byte after it.
      const bool last = i == w - 1;
      ASSERT_EQ(got[2 * i], src[i]);
      ASSERT_EQ(got[2 * i + 1], last ? src[i] : (src[i] + src[i + 1] + 1) >> 1) << w << " " << i;
    }
    doubleColumns(got.data(), src.data(), 2 * w - 1, 0, 0);  // odd width ends with one copy
    for (int i = 0; i < 2 * w - 1; ++i) ASSERT_EQ(got[i], src[i / 2]);
  }
  for (int w : {1, 16, 63, 64, 100, 129}) {
    const std::vector<uint8_t> rows = randomBytes(2 * w, w);
    std::vector<uint8_t> out(2 * w);
    // The first output row copies the upper row and the second averages it with the row below. The
    // widths lie on both sides of 64, to cover full blocks as well as remainders.
    up2xRowPair(out.data(), rows.data(), w, w, w);
    for (int i = 0; i < w; ++i) {
      ASSERT_EQ(out[i], rows[i]);
      ASSERT_EQ(out[w + i], (rows[i] + rows[w + i] + 1) >> 1);
    }
    // The source is the last row in the buffer and 12345 as a stride would lead far outside it, so
    // the kernel must work from the one row it is given.
    duplicateRow(out.data(), rows.data() + w, 12345, w, w);
    for (int i = 0; i < w; ++i) ASSERT_TRUE(out[i] == rows[w + i] && out[w + i] == rows[w + i]);
  }
}

TEST(ScaleRows, ChoosersPickByWidthPixelSizeAndFilter) {
  using namespace scale_rows;
  // What counts is the row length in bytes, width x bpp, being a multiple of 16: 32 x 1 and 4 x 4
  // are, 33 x 1 and 5 x 3 = 15 are not.
  EXPECT_EQ(chooseInterpolateRow(32, 1, 2), &interpolateRowVector);
  EXPECT_EQ(chooseInterpolateRow(33, 1, 2), &interpolateRowVectorRest);
  EXPECT_EQ(chooseInterpolateRow(4, 4, 0), &interpolateRowVector);  // 16 bytes
  EXPECT_EQ(chooseInterpolateRow(5, 3, 1), &interpolateRowVectorRest);
  struct Columns {
    int width, bpp, filter;
    ColumnsFn want;
  };
  // Filter 0 selects by pixel size alone. Otherwise the width in pixels must be a multiple of 8
  // for 1-byte, 4 for 4-byte and 16 for 3-byte pixels to get the block form, so 12 is a Rest case
  // at 1 byte but a block case at 4.
  for (const Columns& c : {Columns{16, 1, 0, pointColumns}, Columns{16, 3, 0, pointColumns3},
                           Columns{16, 4, 0, pointColumns4}, Columns{16, 1, 2, filterColumnsBy8},
                           Columns{12, 1, 1, filterColumnsBy8Rest}, Columns{12, 4, 2, filterColumns4By4},
                           Columns{10, 4, 2, filterColumns4By4Rest}, Columns{32, 3, 1, filterColumns3By16},
                           Columns{20, 3, 2, filterColumns3By16Rest}}) {
    EXPECT_EQ(chooseFilterColumns(c.width, c.bpp, c.filter), c.want) << c.width << " " << c.bpp << " " << c.filter;
  }
  struct Halve {
    int width, bpp, filter;
    HalveRowFn want;
  };
  // 1-byte rows need a multiple of 16 destination pixels for the block form, 3- and 4-byte rows a
  // multiple of 8. Filters 3 and 7 pick the box kernels just as 2 does.
  for (const Halve& c : {Halve{32, 1, 0, halveRowPointBy16}, Halve{8, 1, 1, halveRowLinearBy16Rest},
                         Halve{16, 1, 3, halveRowBoxBy16}, Halve{8, 3, 0, halveRowPoint3By8},
                         Halve{9, 3, 2, halveRowBox3By8Rest}, Halve{16, 4, 1, halveRowLinear4By8},
                         Halve{5, 4, 7, halveRowBox4By8Rest}}) {
    EXPECT_EQ(chooseHalveRow(c.width, c.bpp, c.filter), c.want) << c.width << " " << c.bpp << " " << c.filter;
  }
  // With the flag set the width stops mattering: the widths here are multiples that would
  // otherwise select block forms.
  forcePortableKernels = 1;
  EXPECT_EQ(chooseInterpolateRow(32, 1, 2), &interpolateRowPortable);
  EXPECT_EQ(chooseFilterColumns(16, 1, 2), &filterColumnsPortable);
  EXPECT_EQ(chooseFilterColumns(16, 3, 2), &filterColumns3Portable);
  EXPECT_EQ(chooseFilterColumns(16, 4, 2), &filterColumns4Portable);
  EXPECT_EQ(chooseFilterColumns(16, 4, 0), &pointColumns4);  // point sampling has one form
  EXPECT_EQ(chooseHalveRow(32, 1, 2), &halveRowBoxPortable);
  EXPECT_EQ(chooseHalveRow(8, 4, 0), &halveRowPoint4Portable);
  forcePortableKernels = 0;
  // These three return their kernel directly, and the flag is back at 0 by now. The arguments
  // match those of the other choosers.
  EXPECT_EQ(chooseUp2xColumns(8, 1, 2), &up2xColumns);
  EXPECT_EQ(chooseUp2xRowPair(8, 1, 2), &up2xRowPair);
  EXPECT_EQ(chooseDuplicateRow(8, 1, 2), &duplicateRow);
}

}  // namespace
