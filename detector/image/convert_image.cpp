/*
 * Converts images between packed RGB layouts, planar or semi-planar YUV, and luma alone.
 * convertImage picks the routine by code and hands most of the work to libyuv, while three of the
 * luma conversions are computed here. Two of those share a template set up with the pixel size and
 * channel offsets; the third has its own weights. Nothing is allocated or kept between calls, so
 * the caller supplies destination planes large enough for the source's size.
 */
#include "detector/image/convert_image.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>

#include <cstddef>
#include <cstring>

namespace {

// Heights below 1 are refused here, whereas libyuv takes a negative height as a request to flip
// the picture. Strides are not checked.
inline bool refused(const uint8_t* src, const uint8_t* dst, int width, int height) {
  return src == nullptr || dst == nullptr || width < 1 || height < 1;
}

// The weights add up to 111 of 128 and the 64 rounds to nearest. Black gives 16; white gives
// (28305 + 64) >> 7 = 221, plus 16 = 237, so the sum always fits a byte.
inline uint8_t luma7(int r, int g, int b) { return static_cast<uint8_t>(((13 * b + 65 * g + 33 * r + 64) >> 7) + 16); }

// Eight pixels a step; the tail of a row goes through a zeroed eight-pixel scratch copy.
template <int Bpp, int R, int G, int B>
void luma7Row(const uint8_t* src, uint8_t* dst, int width) {
  auto block = [](const uint8_t* s, uint8_t* d) {
    for (int k = 0; k < 8; ++k) d[k] = luma7(s[Bpp * k + R], s[Bpp * k + G], s[Bpp * k + B]);
  };
  int i = 0;
  for (; i + 8 <= width; i += 8) block(src + Bpp * i, dst + i);
  if (i < width) {
    uint8_t in[8 * Bpp] = {};
    uint8_t out[8];
    // At width 10 and three bytes a pixel, the loop covers pixels 0 to 7 and this copies the last
    // 6 bytes. A full block read straight from src would run past the row's pixels, and a full
    // block written to dst would do the same.
    std::memcpy(in, src + Bpp * i, static_cast<size_t>(width - i) * Bpp);
    block(in, out);
    std::memcpy(dst + i, out, static_cast<size_t>(width - i));
  }
}

template <int Bpp, int R, int G, int B>
int luma7Plane(const uint8_t* src, int srcStride, uint8_t* dstY, int dstStrideY, int width, int height) {
  if (refused(src, dstY, width, height)) return -1;
  for (int j = 0; j < height; ++j) {
    // The row offset is widened before the multiplication, so a large plane does not overflow int.
    luma7Row<Bpp, R, G, B>(src + static_cast<ptrdiff_t>(j) * srcStride, dstY + static_cast<ptrdiff_t>(j) * dstStrideY,
                           width);
  }
  return 0;
}

}  // namespace

int convertRgb24ToYPlane(const uint8_t* src, int srcStride, uint8_t* dstY, int dstStrideY, int width, int height) {
  // Offsets 2, 1, 0 mean that blue comes first in memory, as in libyuv's RGB24.
  return luma7Plane<3, 2, 1, 0>(src, srcStride, dstY, dstStrideY, width, height);
}

int convertAbgrToYPlane(const uint8_t* src, int srcStride, uint8_t* dstY, int dstStrideY, int width, int height) {
  // Red comes first in memory here, and the fourth byte of each pixel is skipped.
  return luma7Plane<4, 0, 1, 2>(src, srcStride, dstY, dstStrideY, width, height);
}

int convertRawToYPlane(const uint8_t* src, int srcStride, uint8_t* dstY, int dstStrideY, int width, int height) {
  if (refused(src, dstY, width, height)) return -1;
  for (int j = 0; j < height; ++j) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(j) * srcStride;
    uint8_t* d = dstY + static_cast<ptrdiff_t>(j) * dstStrideY;
    for (int i = 0; i < width; ++i) {
      // 4224 is 16 x 256 + 128: the offset of 16 and the rounding half in one. Black gives 16 and
      // white (56100 + 4224) >> 8 = 235, not luma7's 237, so the two formulas are not
      // interchangeable.
      d[i] = static_cast<uint8_t>((66 * s[3 * i] + 129 * s[3 * i + 1] + 25 * s[3 * i + 2] + 4224) >> 8);
    }
  }
  return 0;
}

int convertImage(const ImageDesc* src, const ImageDesc* dst, int code) {
  if (src == nullptr || dst == nullptr) return -1;
  // The size comes from the source's first plane alone; the width, height and format recorded in
  // dst are not consulted.
  const int w = src->width[0];
  const int h = src->height[0];
  uint8_t* const* s = src->plane;
  const int32_t* ss = src->stride;
  uint8_t* const* d = dst->plane;
  const int32_t* ds = dst->stride;
  switch (code) {
    case kConvertRgb24ToArgb: return libyuv::RGB24ToARGB(s[0], ss[0], d[0], ds[0], w, h);
    case kConvertArgbToRgb24: return libyuv::ARGBToRGB24(s[0], ss[0], d[0], ds[0], w, h);
    case kConvertRawToArgb: return libyuv::RAWToARGB(s[0], ss[0], d[0], ds[0], w, h);
    case kConvertRgb24ToY: return convertRgb24ToYPlane(s[0], ss[0], d[0], ds[0], w, h);
    case kConvertRawToY: return convertRawToYPlane(s[0], ss[0], d[0], ds[0], w, h);
    case kConvertArgbToY: return libyuv::ARGBToI400(s[0], ss[0], d[0], ds[0], w, h);
    case kConvertAbgrToY: return convertAbgrToYPlane(s[0], ss[0], d[0], ds[0], w, h);
    case kConvertRawToI420: return libyuv::RAWToI420(s[0], ss[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h);
    case kConvertRgb24ToI420: return libyuv::RGB24ToI420(s[0], ss[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h);
    case kConvertAbgrToI420: return libyuv::ABGRToI420(s[0], ss[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h);
    case kConvertArgbToI420: return libyuv::ARGBToI420(s[0], ss[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h);
    case kConvertBgraToI420: return libyuv::BGRAToI420(s[0], ss[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h);
    case kConvertRgbaToI420: return libyuv::RGBAToI420(s[0], ss[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h);
    case kConvertI420ToRgb24: return libyuv::I420ToRGB24(s[0], ss[0], s[1], ss[1], s[2], ss[2], d[0], ds[0], w, h);
    // libyuv's RAW stores red first, the byte order the detector's letterbox needs; I420ToRGB24
    // would swap red and blue.
    case kConvertI420ToRaw: return libyuv::I420ToRAW(s[0], ss[0], s[1], ss[1], s[2], ss[2], d[0], ds[0], w, h);
    case kConvertI420ToArgb: return libyuv::I420ToARGB(s[0], ss[0], s[1], ss[1], s[2], ss[2], d[0], ds[0], w, h);
    case kConvertI420ToAbgr: return libyuv::I420ToABGR(s[0], ss[0], s[1], ss[1], s[2], ss[2], d[0], ds[0], w, h);
    case kConvertI420ToRgba: return libyuv::I420ToRGBA(s[0], ss[0], s[1], ss[1], s[2], ss[2], d[0], ds[0], w, h);
    case kConvertI420ToBgra: return libyuv::I420ToBGRA(s[0], ss[0], s[1], ss[1], s[2], ss[2], d[0], ds[0], w, h);
    // The semi-planar formats hold both chroma channels interleaved in plane 1, so its stride
    // counts the bytes of U and V together and plane 2 is not used.
    case kConvertI420ToNv21:
      return libyuv::I420ToNV21(s[0], ss[0], s[1], ss[1], s[2], ss[2], d[0], ds[0], d[1], ds[1], w, h);
    case kConvertI420ToNv12:
      return libyuv::I420ToNV12(s[0], ss[0], s[1], ss[1], s[2], ss[2], d[0], ds[0], d[1], ds[1], w, h);
    case kConvertNv12ToI420:
      return libyuv::NV12ToI420(s[0], ss[0], s[1], ss[1], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h);
    case kConvertNv21ToI420:
      return libyuv::NV21ToI420(s[0], ss[0], s[1], ss[1], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h);
    // A code outside the list writes nothing and returns 0, the same value as a finished
    // conversion.
    default: return 0;
  }
}
