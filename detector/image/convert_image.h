// The single entry for the detector's pixel conversions: a numbered code chooses the conversion, two
// image descriptors supply planes, strides and the size (the source's width and height entries 0).
#pragma once

#include <cstdint>

#include "detector/image/image_desc.h"

// Conversion codes; libyuv's memory orders (RGB24 B,G,R; RAW R,G,B; ARGB B,G,R,A; ABGR R,G,B,A;
// BGRA A,R,G,B; RGBA A,B,G,R).
enum ConvertCode : int32_t {
  kConvertRgb24ToArgb = 0,
  kConvertArgbToRgb24 = 1,
  kConvertRawToArgb = 2,
  kConvertRgb24ToY = 6,
  kConvertRawToY = 7,
  kConvertArgbToY = 8,
  kConvertAbgrToY = 9,
  kConvertRawToI420 = 10,
  kConvertRgb24ToI420 = 11,
  kConvertAbgrToI420 = 12,
  kConvertArgbToI420 = 13,
  kConvertBgraToI420 = 14,
  kConvertRgbaToI420 = 15,
  kConvertI420ToRgb24 = 16,
  kConvertI420ToRaw = 17,  // R,G,B bytes: the detector's conversion
  kConvertI420ToArgb = 18,
  kConvertI420ToAbgr = 19,
  kConvertI420ToRgba = 20,
  kConvertI420ToBgra = 21,
  kConvertI420ToNv21 = 22,
  kConvertI420ToNv12 = 23,
  kConvertNv12ToI420 = 24,
  kConvertNv21ToI420 = 25,
};

// Runs the conversion of code and returns its result: 0 on success, -1 when it refuses its arguments.
// Codes without a conversion (3, 4, 5, above 25, negative) write nothing and give 0. The descriptors'
// format fields are not read.
int convertImage(const ImageDesc* src, const ImageDesc* dst, int code);

// Luma of packed pixels, BT.601 limited range. -1, nothing written, for a null plane or a size below 1.
// B,G,R pixels, 7-bit coefficients: ((13 B + 65 G + 33 R + 64) >> 7) + 16.
int convertRgb24ToYPlane(const uint8_t* src, int srcStride, uint8_t* dstY, int dstStrideY, int width, int height);
// R,G,B pixels, 8-bit coefficients: (66 R + 129 G + 25 B + 4224) >> 8.
int convertRawToYPlane(const uint8_t* src, int srcStride, uint8_t* dstY, int dstStrideY, int width, int height);
// R,G,B,A pixels (alpha ignored), the 7-bit formula.
int convertAbgrToYPlane(const uint8_t* src, int srcStride, uint8_t* dstY, int dstStrideY, int width, int height);
