// Row kernels of the image scalers and the choosers that pick them. One destination row per call; a
// position or step along a row is 16.16 fixed point (pixel index in the upper 16 bits).
//
// Each kernel has one arithmetic definition. Where a kernel has a blocked form (several outputs per
// step, NEON where the operation is a straight lane-wise one) and a portable form, both give the same
// bytes; the choosers pick the blocked form whose step divides the width, or the blocked form with a
// portable rest otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

// Set by nothing in the library: when non-zero the interpolation, column and halving choosers return
// the portable forms (tests set it to compare the forms).
extern uint8_t forcePortableKernels;

using InterpolateRowFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, int widthBytes,
                                  int fraction);
using ColumnsFn = void (*)(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
using HalveRowFn = void (*)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
using Up2xColumnsFn = void (*)(uint8_t* dst, const uint8_t* src, int srcWidth);
using RowPairFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, ptrdiff_t dstStride,
                           int width);

namespace scale_rows {

// Blend of row src with the row srcStride bytes further: fraction 0 copies src (the second row is not
// read), 128 is the rounded mean, else (a (256 - f) + b f + 128) >> 8.
void interpolateRowPortable(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, int widthBytes,
                            int fraction);
// 16 bytes a step; widthBytes a multiple of 16.
void interpolateRowVector(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, int widthBytes,
                          int fraction);
// Any width: the last widthBytes mod 16 bytes go through two zeroed 16-byte scratch rows.
void interpolateRowVectorRest(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, int widthBytes,
                              int fraction);

// 1 byte per pixel: a + (((b - a) (x & 0xFFFF)) >> 16) with a, b the pixels x >> 16 and (x >> 16) + 1.
void filterColumnsPortable(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
void filterColumnsBy8(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);      // multiple of 8
void filterColumnsBy8Rest(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);  // any width
// src[x >> 16].
void pointColumns(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
// Each source pixel twice; x and dx are not read.
void doubleColumns(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);

// Halving, 1 byte per pixel: point src[2i + 1]; linear (src[2i] + src[2i + 1] + 1) >> 1; box the 2 x 2
// sum of this row and the row srcStride further, + 2, >> 2. By16 forms: dstWidth a multiple of 16.
void halveRowPointPortable(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowPointBy16(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowPointBy16Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowLinearPortable(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowLinearBy16(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowLinearBy16Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowBoxPortable(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowBoxBy16(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowBoxBy16Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);

// Horizontal doubling: H[2i] = r[i], H[2i + 1] = (r[i] + r[i + 1] + 1) >> 1, the last pair both r[w - 1].
void up2xColumns(uint8_t* dst, const uint8_t* src, int srcWidth);
// dst = src row; dst + dstStride = rounded mean of src and src + srcStride.
void up2xRowPair(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, ptrdiff_t dstStride, int width);
// The source row to dst and to dst + dstStride; srcStride is not read.
void duplicateRow(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, ptrdiff_t dstStride, int width);

// Whole 3- and 4-byte pixels: every byte filtered on its own with the pixel's weights.
// 4 bytes: (a (127 - f) + b f) >> 7 with f = (x >> 9) & 127 (the weights add up to 127).
void filterColumns4Portable(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
void filterColumns4By4(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
void filterColumns4By4Rest(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
// 3 bytes: the blocked form uses the 7-bit weights of the 4-byte kernel, the portable form the 16-bit
// formula of the 1-byte kernel (255 stays 255 there, becomes 253 in the blocked form).
void filterColumns3Portable(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
void filterColumns3By16(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
void filterColumns3By16Rest(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
void pointColumns3(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
void pointColumns4(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx);
// Halving of whole pixels, as the 1-byte kernels per byte. By8 forms: dstWidth a multiple of 8.
void halveRowPoint3Portable(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowPoint3By8(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowPoint3By8Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowLinear3Portable(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowLinear3By8(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowLinear3By8Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowBox3Portable(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowBox3By8(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowBox3By8Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowPoint4Portable(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowPoint4By8(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowPoint4By8Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowLinear4Portable(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowLinear4By8(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowLinear4By8Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowBox4Portable(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowBox4By8(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);
void halveRowBox4By8Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth);

}  // namespace scale_rows

// The width is the one the kernel will be called with.
InterpolateRowFn chooseInterpolateRow(int width, int bytesPerPixel, int filter);
ColumnsFn chooseFilterColumns(int dstWidth, int bytesPerPixel, int filter);
HalveRowFn chooseHalveRow(int dstWidth, int bytesPerPixel, int filter);
RowPairFn chooseUp2xRowPair(int width, int bytesPerPixel, int filter);
Up2xColumnsFn chooseUp2xColumns(int width, int bytesPerPixel, int filter);
RowPairFn chooseDuplicateRow(int width, int bytesPerPixel, int filter);
