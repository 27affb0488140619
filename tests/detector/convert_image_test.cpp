// The conversion entry: code 17 (the detector's) equal to libyuv's own function, the packed-to-luma
// conversions against their formulas, and the codes without a conversion.
#include <gtest/gtest.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>

#include <array>
#include <functional>
#include <random>
#include <vector>

#include "detector/image/convert_image.h"
#include "tests/detector/support/image_reference.h"

namespace {

using ref::randomBytes;

// Sizes with odd sides matter because I420 chroma is subsampled by two in both directions, so the
// last column or row of a picture has only half a chroma block behind it. The expected bytes come
// from calling libyuv directly with the same planes and strides.
TEST(ConvertImage, Code17IsLibyuvsI420ToRaw) {
  for (auto [w, h] : {std::pair{128, 72}, std::pair{31, 127}, std::pair{1, 1}, std::pair{17, 5}}) {
    // Chroma sides round up: 31 x 127 needs planes of 16 x 64, and 1 x 1 still needs one sample of
    // each. Rounding down would leave the last column and row without chroma to read.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y = randomBytes(w * h, w), u = randomBytes(cw * ch, h), v = randomBytes(cw * ch, w + h);
    // The two fills differ on purpose: a byte that only one side wrote, or that neither side
    // wrote, makes the final comparison fail.
    std::vector<uint8_t> got(w * h * 3, 1), want(w * h * 3, 2);
    ImageDesc src{}, dst{};
    src.plane[0] = y.data();
    src.plane[1] = u.data();
    src.plane[2] = v.data();
    // Only entry 0 of the sizes is set. The chroma entries and the destination's sizes stay zero,
    // so the conversion has to work out those extents from the luma size.
    src.width[0] = w;
    src.height[0] = h;
    src.stride[0] = w;
    src.stride[1] = src.stride[2] = cw;
    dst.plane[0] = got.data();
    dst.stride[0] = 3 * w;
    ASSERT_EQ(convertImage(&src, &dst, kConvertI420ToRaw), 0);
    ASSERT_EQ(libyuv::I420ToRAW(y.data(), w, u.data(), cw, v.data(), cw, want.data(), 3 * w, w, h), 0);
    EXPECT_EQ(got, want) << w << "x" << h;
    // R,G,B order: a grey (Y 126, neutral chroma) pixel has three equal bytes.
  }
  std::vector<uint8_t> out(64, 0x44);
  ImageDesc src{}, dst{};
  std::vector<uint8_t> plane(64, 128);
  // One buffer can serve as all three source planes because the source is only read: 4 x 4 luma
  // takes 16 bytes and each 2 x 2 chroma plane 4, well within 64.
  src.plane[0] = src.plane[1] = src.plane[2] = plane.data();
  src.width[0] = src.height[0] = 4;
  src.stride[0] = 4;
  src.stride[1] = src.stride[2] = 2;
  // The stride is valid for 4 pixels of 3 bytes and the plane pointer keeps its null from the
  // initialiser, so the null pointer is the one thing left to refuse.
  dst.stride[0] = 12;
  EXPECT_EQ(convertImage(&src, &dst, kConvertI420ToRaw), -1);  // null destination plane
  for (uint8_t b : out) EXPECT_EQ(b, 0x44);
}

TEST(ConvertImage, LumaFormulas) {
  const int w = 21, h = 3;  // 21: two blocks of 8 and a tail through the scratch copy
  // Sized for the 4-byte format; the 3-byte conversions read only the first 189 of these 252
  // bytes.
  const std::vector<uint8_t> rgb = randomBytes(w * h * 4, 9);
  std::vector<uint8_t> out(w * h);
  ASSERT_EQ(convertRgb24ToYPlane(rgb.data(), w * 3, out.data(), w, w, h), 0);
  for (int i = 0; i < w * h; ++i) {
    const int b = rgb[3 * i], g = rgb[3 * i + 1], r = rgb[3 * i + 2];
    // The 7-bit weights sum to 111 and 64 rounds to nearest. White gives (111 * 255 + 64) >> 7 =
    // 221, plus 16 is 237, slightly above the usual 235.
    ASSERT_EQ(out[i], ((13 * b + 65 * g + 33 * r + 64) >> 7) + 16);
  }
  ASSERT_EQ(convertRawToYPlane(rgb.data(), w * 3, out.data(), w, w, h), 0);
  for (int i = 0; i < w * h; ++i) {
    const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    // Here the byte order is reversed and the weights have 8 bits. 4224 is 16 * 256 + 128, the
    // offset and the rounding half in one constant; white gives (220 * 255 + 4224) >> 8 = 235.
    ASSERT_EQ(out[i], (66 * r + 129 * g + 25 * b + 4224) >> 8);
  }
  ASSERT_EQ(convertAbgrToYPlane(rgb.data(), w * 4, out.data(), w, w, h), 0);
  for (int i = 0; i < w * h; ++i) {
    // The fourth byte of each pixel is skipped, and the weights are the 7-bit ones again.
    const int r = rgb[4 * i], g = rgb[4 * i + 1], b = rgb[4 * i + 2];
    ASSERT_EQ(out[i], ((13 * b + 65 * g + 33 * r + 64) >> 7) + 16);
  }
  // White and black: 235 and 16 at 8 bits, 237 and 16 at 7.
  const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
  // One variable takes all four results. Neighbouring expectations differ, so a call that wrote
  // nothing would leave the previous value and fail.
  uint8_t y = 0;
  convertRawToYPlane(white, 3, &y, 1, 1, 1);
  EXPECT_EQ(y, 235);
  convertRawToYPlane(black, 3, &y, 1, 1, 1);
  EXPECT_EQ(y, 16);
  convertRgb24ToYPlane(white, 3, &y, 1, 1, 1);
  EXPECT_EQ(y, 237);
  convertRgb24ToYPlane(black, 3, &y, 1, 1, 1);
  EXPECT_EQ(y, 16);
}

TEST(ConvertImage, RefusalsAndCodesWithoutConversion) {
  std::vector<uint8_t> src(64, 7), dst(64, 0x55);
  for (auto fn : {convertRgb24ToYPlane, convertRawToYPlane, convertAbgrToYPlane}) {
    EXPECT_EQ(fn(src.data(), 12, dst.data(), 4, 4, 0), -1);
    // libyuv's own functions take a negative height as a request to flip the picture; these
    // conversions refuse it instead.
    EXPECT_EQ(fn(src.data(), 12, dst.data(), 4, 4, -2), -1);
    EXPECT_EQ(fn(src.data(), 12, dst.data(), 4, 0, 4), -1);
    EXPECT_EQ(fn(nullptr, 12, dst.data(), 4, 4, 4), -1);
    EXPECT_EQ(fn(src.data(), 12, nullptr, 4, 4, 4), -1);
  }
  ImageDesc a{}, b{};
  a.plane[0] = a.plane[1] = a.plane[2] = src.data();
  b.plane[0] = b.plane[1] = b.plane[2] = dst.data();
  a.width[0] = a.height[0] = 2;
  a.stride[0] = a.stride[1] = a.stride[2] = 8;
  b.stride[0] = b.stride[1] = b.stride[2] = 8;
  // A code without a conversion still answers 0, so a zero result does not tell a caller that
  // anything was written.
  for (int code : {3, 4, 5, 26, -1}) EXPECT_EQ(convertImage(&a, &b, code), 0) << code;
  // The same buffer was the destination of the refused calls above, so this also shows that they
  // wrote nothing.
  for (uint8_t v : dst) ASSERT_EQ(v, 0x55);
  // A code that libyuv runs: luma of the packed pixels through the entry.
  EXPECT_EQ(convertImage(&a, &b, kConvertRawToY), 0);
  // 220 * 7 + 4224 = 5764, and shifted by 8 that is 22, distinct from the 0x55 fill.
  EXPECT_EQ(dst[0], (66 * 7 + 129 * 7 + 25 * 7 + 4224) >> 8);
}

TEST(ConvertImage, EachCodeRunsItsLibyuvFunctionWithThePlanesInOrder) {
  // Every plane of both images has one generous stride, so that each conversion finds room; the
  // source planes hold different random bytes, so that a swapped plane or a wrong function shows.
  const int w = 10, h = 6, stride = 4 * w;
  // 40 bytes a row is enough for 10 pixels of 4 bytes, the widest format here, so each plane has
  // 240 bytes.
  const size_t planeBytes = static_cast<size_t>(stride) * h;
  std::array<std::vector<uint8_t>, 3> src;
  for (int k = 0; k < 3; ++k) src[k] = randomBytes(planeBytes, 40 + k);
  using Planes = std::array<uint8_t*, 3>;
  using Direct = std::function<int(const Planes& s, const Planes& d)>;
  const int st = stride;
  struct Case {
    int code;
    Direct direct;
  };
  // Codes 3, 4 and 5 are absent because they convert nothing. For 6, 7 and 9 the reference is the
  // project's own luma function, so these rows prove only the dispatch; the formulas are checked
  // in LumaFormulas. The semi-planar rows pass two planes on the interleaved side, leaving the
  // third unused.
  const Case cases[] = {
      {0, [&](const Planes& s, const Planes& d) { return libyuv::RGB24ToARGB(s[0], st, d[0], st, w, h); }},
      {1, [&](const Planes& s, const Planes& d) { return libyuv::ARGBToRGB24(s[0], st, d[0], st, w, h); }},
      {2, [&](const Planes& s, const Planes& d) { return libyuv::RAWToARGB(s[0], st, d[0], st, w, h); }},
      {6, [&](const Planes& s, const Planes& d) { return convertRgb24ToYPlane(s[0], st, d[0], st, w, h); }},
      {7, [&](const Planes& s, const Planes& d) { return convertRawToYPlane(s[0], st, d[0], st, w, h); }},
      {8, [&](const Planes& s, const Planes& d) { return libyuv::ARGBToI400(s[0], st, d[0], st, w, h); }},
      {9, [&](const Planes& s, const Planes& d) { return convertAbgrToYPlane(s[0], st, d[0], st, w, h); }},
      {10, [&](const Planes& s, const Planes& d) { return libyuv::RAWToI420(s[0], st, d[0], st, d[1], st, d[2], st, w, h); }},
      {11, [&](const Planes& s, const Planes& d) { return libyuv::RGB24ToI420(s[0], st, d[0], st, d[1], st, d[2], st, w, h); }},
      {12, [&](const Planes& s, const Planes& d) { return libyuv::ABGRToI420(s[0], st, d[0], st, d[1], st, d[2], st, w, h); }},
      {13, [&](const Planes& s, const Planes& d) { return libyuv::ARGBToI420(s[0], st, d[0], st, d[1], st, d[2], st, w, h); }},
      {14, [&](const Planes& s, const Planes& d) { return libyuv::BGRAToI420(s[0], st, d[0], st, d[1], st, d[2], st, w, h); }},
      {15, [&](const Planes& s, const Planes& d) { return libyuv::RGBAToI420(s[0], st, d[0], st, d[1], st, d[2], st, w, h); }},
      {16, [&](const Planes& s, const Planes& d) { return libyuv::I420ToRGB24(s[0], st, s[1], st, s[2], st, d[0], st, w, h); }},
      {17, [&](const Planes& s, const Planes& d) { return libyuv::I420ToRAW(s[0], st, s[1], st, s[2], st, d[0], st, w, h); }},
      {18, [&](const Planes& s, const Planes& d) { return libyuv::I420ToARGB(s[0], st, s[1], st, s[2], st, d[0], st, w, h); }},
      {19, [&](const Planes& s, const Planes& d) { return libyuv::I420ToABGR(s[0], st, s[1], st, s[2], st, d[0], st, w, h); }},
      {20, [&](const Planes& s, const Planes& d) { return libyuv::I420ToRGBA(s[0], st, s[1], st, s[2], st, d[0], st, w, h); }},
      {21, [&](const Planes& s, const Planes& d) { return libyuv::I420ToBGRA(s[0], st, s[1], st, s[2], st, d[0], st, w, h); }},
      {22, [&](const Planes& s, const Planes& d) { return libyuv::I420ToNV21(s[0], st, s[1], st, s[2], st, d[0], st, d[1], st, w, h); }},
      {23, [&](const Planes& s, const Planes& d) { return libyuv::I420ToNV12(s[0], st, s[1], st, s[2], st, d[0], st, d[1], st, w, h); }},
      {24, [&](const Planes& s, const Planes& d) { return libyuv::NV12ToI420(s[0], st, s[1], st, d[0], st, d[1], st, d[2], st, w, h); }},
      {25, [&](const Planes& s, const Planes& d) { return libyuv::NV21ToI420(s[0], st, s[1], st, d[0], st, d[1], st, d[2], st, w, h); }},
  };
  for (const Case& c : cases) {
    std::array<std::vector<uint8_t>, 3> got, want;
    Planes srcPlanes{}, gotPlanes{}, wantPlanes{};
    ImageDesc a{}, b{};
    for (int k = 0; k < 3; ++k) {
      // Both sides get the same fill, because row padding and unused planes keep it and must
      // compare equal. A write where the reference makes none then shows up.
      got[k].assign(planeBytes, 0x11);
      want[k].assign(planeBytes, 0x11);
      srcPlanes[k] = src[k].data();
      gotPlanes[k] = got[k].data();
      wantPlanes[k] = want[k].data();
      a.plane[k] = src[k].data();
      b.plane[k] = got[k].data();
      a.stride[k] = b.stride[k] = stride;
    }
    a.width[0] = w;
    a.height[0] = h;
    // The destination's size entries and both formats are not read.
    b.width[0] = b.height[0] = 1;
    a.format = b.format = 7;
    ASSERT_EQ(c.direct(srcPlanes, wantPlanes), 0) << c.code;
    ASSERT_EQ(convertImage(&a, &b, c.code), 0) << c.code;
    // Whole planes are compared, padding included, and a failure does not stop the loop, so the
    // planes that differ are all reported for a code.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], want[k]) << "code " << c.code << " plane " << k;
  }
}

}  // namespace
