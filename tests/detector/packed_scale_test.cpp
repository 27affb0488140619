// The packed-pixel scaler: its paths against the per-pixel reference, and the examples whose numbers
// follow from the whole-pixel rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "detector/image/scale.h"
#include "detector/image/scale_rows.h"
#include "tests/detector/support/image_reference.h"

namespace {

// Scales into a destination without row padding, so the 16 bytes of 0xA5 after the last row catch
// a write past the end. The guards are cut off before returning, leaving exactly dw x dh x bpp
// bytes to compare.
std::vector<uint8_t> runPacked(const ref::Plane& s, int dw, int dh, int filter) {
  const size_t bytes = static_cast<size_t>(dw) * dh * s.bpp;
  std::vector<uint8_t> out(bytes + 16, 0xA5);
  EXPECT_EQ(scalePackedImage(s.data.data(), s.stride, s.width, s.height, out.data(), dw * s.bpp, dw, dh, s.bpp,
                             filter),
            0);
  for (size_t i = bytes; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "guard " << i;
  out.resize(bytes);
  return out;
}

TEST(ScalePacked, EveryPathMatchesThePerPixelReference) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // Copy, odd whole steps (point sampling), halving, vertical only, enlargement, reduction with a
  // clipped span, width-only changes, one-pixel and one-row sources.
  const Case sizes[] = {{20, 10, 20, 10}, {30, 30, 10, 10}, {32, 16, 16, 8},  {33, 17, 16, 8}, {20, 10, 20, 7},
                        {20, 10, 20, 23}, {9, 7, 31, 20},   {50, 40, 21, 13}, {64, 9, 20, 9},  {20, 9, 64, 9},
                        {1, 1, 5, 4},     {4, 1, 2, 3},     {1, 6, 3, 2},     {37, 5, 17, 5},  {100, 60, 32, 20}};
  // The flag is global, so the sizes run first with the normal kernels and then with the portable
  // ones, and it goes back to 0 at the end for the tests that follow.
  for (int portable = 0; portable < 2; ++portable) {
    forcePortableKernels = static_cast<uint8_t>(portable);
    for (int bpp : {3, 4}) {
      for (const Case& c : sizes) {
        for (int filter = 0; filter <= 2; ++filter) {
          // One pixel of padding per row keeps stride and width x bpp apart, so mixing them up
          // reads wrong bytes.
          const ref::Plane s = ref::randomPlane(c.sw, c.sh, bpp, c.sw * 7 + c.dh + filter, bpp);
          std::vector<uint8_t> want = ref::scalePacked(s, c.dw, c.dh, filter);
          // The scaler runs before the 3-byte portable case is skipped, so that case still has its
          // return value and guard bytes checked.
          const std::vector<uint8_t> got = runPacked(s, c.dw, c.dh, filter);
          // The portable 3-byte column filter keeps the 16-bit formula for every pixel: its own test below.
          if (portable && bpp == 3) continue;
          size_t at = 0;
          while (at < got.size() && got[at] == want[at]) ++at;
          ASSERT_EQ(at, got.size()) << "bpp " << bpp << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x"
                                    << c.dh << " f" << filter << " portable " << portable << " byte " << at;
        }
      }
    }
  }
  forcePortableKernels = 0;
}

TEST(ScalePacked, OwnSizeIsOnePlaneCopyWhateverTheFilter) {
  // Source rows of 52 bytes lie 60 apart while output rows lie 52 apart, so copying the block in
  // one go would go wrong from row 1 on.
  const ref::Plane s = ref::randomPlane(13, 7, 4, 1, 8);
  for (int filter = 0; filter <= 2; ++filter) {
    const std::vector<uint8_t> out = runPacked(s, 13, 7, filter);
    for (int j = 0; j < 7; ++j)
      for (int q = 0; q < 52; ++q) ASSERT_EQ(out[j * 52 + q], s.data[j * s.stride + q]);
  }
}

// The step is 300 / 100 = 3.0. Filters 0 and 1 start at 1.5 and filter 2 at 1.5 - 0.5 = 1.0; both
// fall in pixel 1, so the three filters must agree on pixels 1, 4, 7 and so on.
TEST(ScalePacked, OddWholeStepsPointSampleThePixelCentre) {
  const ref::Plane s = ref::randomPlane(300, 300, 3, 2);
  for (int filter = 0; filter <= 2; ++filter) {
    const std::vector<uint8_t> out = runPacked(s, 100, 100, filter);
    for (int j = 0; j < 100; ++j)
      for (int i = 0; i < 100; ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(out[(j * 100 + i) * 3 + k], s.at(3 * i + 1, 3 * j + 1, k));
  }
}

TEST(ScalePacked, HalvingAveragesOrPicksPerByte) {
  const ref::Plane s = ref::randomPlane(256, 256, 4, 3);
  const std::vector<uint8_t> box = runPacked(s, 128, 128, 2);
  const std::vector<uint8_t> point = runPacked(s, 128, 128, 0);
  for (int j = 0; j < 128; ++j)
    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 4; ++k) {
        // With a step of 2.0 the box covers source pixels 2i and 2i + 1 on two rows, while point
        // sampling starts at 1.0 and so takes the odd pixel of the odd row.
        const int sum = s.at(2 * i, 2 * j, k) + s.at(2 * i + 1, 2 * j, k) + s.at(2 * i, 2 * j + 1, k) +
                        s.at(2 * i + 1, 2 * j + 1, k);
        ASSERT_EQ(box[(j * 128 + i) * 4 + k], (sum + 2) >> 2);
        ASSERT_EQ(point[(j * 128 + i) * 4 + k], s.at(2 * i + 1, 2 * j + 1, k));
      }
}

TEST(ScalePacked, OddWidthPointSamplingWritesTheLastPixelWhole) {
  const ref::Plane s = ref::randomPlane(10, 2, 3, 4);
  const std::vector<uint8_t> out = runPacked(s, 5, 2, 0);  // step 2.0, start 1.0: pixels 1, 3, ..., 9
  // Row 1 starts at byte 15 and its fifth pixel 12 bytes later, at 27. These are the last three
  // bytes before the guards.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out[27 + k], s.at(9, 1, k));
}

TEST(ScalePacked, ThreeBytePixelsUseTheSevenBitWeightsOnTheBlockedPart) {
  // A white 3-byte row, 40 pixels to 20 with equal heights (linear): the first 16 destination pixels
  // go through the 7-bit weights ((127 x 255) >> 7 = 252 or 253 by the weight split), the last four
  // through the 16-bit formula, which keeps 255.
  ref::Plane s;
  // 41 pixels to 20 give a step of 134348, about 2.05, so the whole-pixel halving path does not
  // take this row and the column filter does.
  s.width = 41;
  s.height = 1;
  s.bpp = 3;
  s.stride = 41 * 3;
  s.data.assign(s.stride, 255);
  const std::vector<uint8_t> out = runPacked(s, 20, 1, 2);
  for (int i = 0; i < 20; ++i) {
    for (int k = 0; k < 3; ++k) {
      const int v = out[i * 3 + k];
      // The 7-bit weights add up to 127, not 128, so white becomes 32385 >> 7 = 253. The 16-bit
      // formula adds a share of b - a, which is 0 here, and keeps 255.
      if (i < 16) EXPECT_EQ(v, (127 * 255) >> 7) << i;
      else EXPECT_EQ(v, 255) << i;
    }
  }
  forcePortableKernels = 1;  // the portable form: the 16-bit formula everywhere
  const std::vector<uint8_t> portable = runPacked(s, 20, 1, 2);
  forcePortableKernels = 0;
  for (uint8_t v : portable) EXPECT_EQ(v, 255);
}

TEST(ScalePacked, Refusals) {
  // The refusal has to come before pixels are read: 32768 rows at stride 256 would need 8 MB, and
  // this buffer holds 16384 bytes.
  std::vector<uint8_t> src(64 * 64 * 4, 1);
  std::vector<uint8_t> dst(64, 0x3C);
  struct Case {
    const char* what;
    int sw, sh, dw, dh, bpp, filter;
  };
  for (const Case& c : {Case{"width 32768", 32768, 1, 4, 1, 4, 2}, Case{"height 32768", 1, 32768, 1, 4, 4, 2},
                        Case{"zero width", 0, 4, 4, 4, 4, 2}, Case{"negative height", 4, -4, 4, 4, 4, 2},
                        Case{"zero destination", 4, 4, 4, 0, 4, 2}, Case{"box filter", 8, 8, 4, 4, 4, 3},
                        Case{"two bytes a pixel", 8, 8, 4, 4, 2, 2}}) {
    EXPECT_EQ(scalePackedImage(src.data(), 256, c.sw, c.sh, dst.data(), 16, c.dw, c.dh, c.bpp, c.filter), -1) << c.what;
    for (uint8_t b : dst) ASSERT_EQ(b, 0x3C) << c.what;
  }
  EXPECT_EQ(scalePackedImage(nullptr, 256, 4, 4, dst.data(), 16, 4, 4, 4, 2), -1);
  EXPECT_EQ(scalePackedImage(src.data(), 256, 4, 4, nullptr, 16, 4, 4, 4, 2), -1);
  // Through the entry: formats 0 to 3 are 4-byte pixels, 4 and 5 3-byte ones.
  const ref::Plane s = ref::randomPlane(12, 6, 4, 5);
  // The destination's format is not set, yet the call must succeed with the source's format 2.
  // Sizes 12x6 to 6x3 are an exact halving of 4-byte pixels.
  ImageDesc a{}, b{};
  std::vector<uint8_t> out(6 * 3 * 4);
  a.plane[0] = const_cast<uint8_t*>(s.data.data());
  a.width[0] = 12;
  a.height[0] = 6;
  a.stride[0] = s.stride;
  a.format = 2;
  b.plane[0] = out.data();
  b.width[0] = 6;
  b.height[0] = 3;
  b.stride[0] = 24;
  EXPECT_EQ(scaleImage(&a, &b, 2), 0);
  EXPECT_EQ(out, ref::scalePacked(s, 6, 3, 2));
}

}  // namespace
