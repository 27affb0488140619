/*
 * Row kernels of the scalers, and the choosers that pick one by width, pixel size and filter; the
 * scaler then calls the chosen function for row after row. Blending, filtering and halving each
 * have a portable form, a form working in whole groups, and a Rest form that runs the group form
 * over the largest whole part and finishes the tail. A group form leaves a tail unwritten, so the
 * choosers hand it out only for widths that divide evenly. Filtering kernels read the pixel right
 * of each position even at fraction 0, and the caller must provide it.
 */
#include "detector/image/scale_rows.h"

#include <arm_neon.h>

#include <cstring>

// Non-zero makes the choosers for blending, filtered columns and halving return the portable
// forms. It is read when a kernel is chosen, so a pointer already handed out is not affected.
uint8_t forcePortableKernels = 0;

namespace scale_rows {
namespace {

// f is the weight of b out of 256, and 128 is added for rounding: 10 and 20 at f = 64 give (1920 +
// 1280 + 128) >> 8 = 13.
inline uint8_t blend256(int a, int b, int f) {
  return static_cast<uint8_t>((a * (256 - f) + b * f + 128) >> 8);
}

// Positions advance in 64 bits: the step after the last pixel of a 32768-pixel row would leave the
// 32-bit range.
inline uint8_t filter16(const uint8_t* src, int64_t pos) {
  // Both taps are read before the fraction is looked at, so src[xi + 1] must be readable at each
  // position. The product is cut, not rounded: 10 and 20 at 0.25 give 10 + 2 = 12.
  const int64_t xi = pos >> 16;
  const int a = src[xi];
  const int b = src[xi + 1];
  return static_cast<uint8_t>(a + (((b - a) * static_cast<int>(pos & 0xFFFF)) >> 16));
}

// The 7-bit weights of the whole-pixel kernels: they add up to 127, so two equal bytes v give
// (127 v) >> 7.
inline uint8_t filter7(int a, int b, int f) { return static_cast<uint8_t>((a * (127 - f) + b * f) >> 7); }

// One pixel with 7-bit weights. The same fraction serves all its bytes, and the right tap of a
// byte lies Bpp bytes further on.
template <int Bpp>
inline void filterPixel7(uint8_t* dst, const uint8_t* src, int64_t pos) {
  const uint8_t* p = src + (pos >> 16) * Bpp;
  // The top 7 bits of the 16-bit fraction: 0.5 is 32768, which gives 64.
  const int f = static_cast<int>((pos >> 9) & 127);
  for (int k = 0; k < Bpp; ++k) dst[k] = filter7(p[k], p[k + Bpp], f);
}

// One pixel with the full 16-bit fraction. Equal neighbours come out unchanged here, while
// filterPixel7 lowers them: 200 and 200 give 200 here and (127 x 200) >> 7 = 198 there.
template <int Bpp>
inline void filterPixel16(uint8_t* dst, const uint8_t* src, int64_t pos) {
  const uint8_t* p = src + (pos >> 16) * Bpp;
  const int frac = static_cast<int>(pos & 0xFFFF);
  for (int k = 0; k < Bpp; ++k) {
    const int a = p[k];
    const int b = p[k + Bpp];
    dst[k] = static_cast<uint8_t>(a + (((b - a) * frac) >> 16));
  }
}

}  // namespace

void interpolateRowPortable(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, int widthBytes,
                            int fraction) {
  // Fraction 0 must not touch the second row: the scalers pass it on the last source row, where
  // the next one lies outside the image.
  if (fraction == 0) {
    std::memcpy(dst, src, static_cast<size_t>(widthBytes));
    return;
  }
  const uint8_t* src1 = src + srcStride;
  // Same result as the general blend: (128 a + 128 b + 128) >> 8 equals (a + b + 1) >> 1.
  if (fraction == 128) {
    for (int i = 0; i < widthBytes; ++i) dst[i] = static_cast<uint8_t>((src[i] + src1[i] + 1) >> 1);
    return;
  }
  for (int i = 0; i < widthBytes; ++i) dst[i] = blend256(src[i], src1[i], fraction);
}

// Same arithmetic as the portable form, 16 bytes at a time. Apart from fraction 0, which copies
// the full width, bytes past the last multiple of 16 are not written.
void interpolateRowVector(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, int widthBytes,
                          int fraction) {
  if (fraction == 0) {
    std::memcpy(dst, src, static_cast<size_t>(widthBytes));
    return;
  }
  const uint8_t* src1 = src + srcStride;
  if (fraction == 128) {
    for (int i = 0; i + 16 <= widthBytes; i += 16) vst1q_u8(dst + i, vrhaddq_u8(vld1q_u8(src + i), vld1q_u8(src1 + i)));
    return;
  }
  // Fraction 0 has returned above, so 256 - fraction is at most 255 and fits the byte lane.
  const uint8x8_t wa = vdup_n_u8(static_cast<uint8_t>(256 - fraction));
  const uint8x8_t wb = vdup_n_u8(static_cast<uint8_t>(fraction));
  for (int i = 0; i + 16 <= widthBytes; i += 16) {
    const uint8x16_t a = vld1q_u8(src + i);
    const uint8x16_t b = vld1q_u8(src1 + i);
    // a (256 - f) + b f stays below 65536 - 128, so the rounding shift cannot carry out of 16 bits.
    const uint16x8_t lo = vmlal_u8(vmull_u8(vget_low_u8(a), wa), vget_low_u8(b), wb);
    const uint16x8_t hi = vmlal_u8(vmull_u8(vget_high_u8(a), wa), vget_high_u8(b), wb);
    vst1q_u8(dst + i, vcombine_u8(vrshrn_n_u16(lo, 8), vrshrn_n_u16(hi, 8)));
  }
}

void interpolateRowVectorRest(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, int widthBytes,
                              int fraction) {
  // 100 bytes split into 96 for the vector form and 4 for the scratch rows.
  const int whole = widthBytes & ~15;
  if (whole > 0) interpolateRowVector(dst, src, srcStride, whole, fraction);
  const int rest = widthBytes - whole;
  if (rest == 0) return;
  // Both scratch rows in one array, so that the second is reached by a stride within it.
  uint8_t rows[32] = {};
  // The tail is blended as a full block of 16 in scratch memory, so no vector load or store passes
  // the end of a row; only the rest bytes are copied out.
  uint8_t out[16];
  std::memcpy(rows, src + whole, static_cast<size_t>(rest));
  // The second row is not read at fraction 0 (it may lie outside the image).
  if (fraction != 0) std::memcpy(rows + 16, src + srcStride + whole, static_cast<size_t>(rest));
  interpolateRowVector(out, rows, 16, 16, fraction);
  std::memcpy(dst + whole, out, static_cast<size_t>(rest));
}

void filterColumnsPortable(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  int64_t pos = x;
  for (int j = 0; j < dstWidth; ++j, pos += dx) dst[j] = filter16(src, pos);
}

// Writes whole groups of 8 only; a width of 20 would leave the last 4 pixels untouched.
void filterColumnsBy8(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  int64_t pos = x;
  for (int j = 0; j + 8 <= dstWidth; j += 8) {
    for (int k = 0; k < 8; ++k, pos += dx) dst[j + k] = filter16(src, pos);
  }
}

void filterColumnsBy8Rest(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  const int whole = dstWidth & ~7;
  filterColumnsBy8(dst, src, whole, x, dx);
  // Takes up the position the group form stopped at, multiplied in 64 bits so that it matches
  // adding dx whole times.
  int64_t pos = x + static_cast<int64_t>(whole) * dx;
  for (int j = whole; j < dstWidth; ++j, pos += dx) dst[j] = filter16(src, pos);
}

// Takes the pixel the position falls in and never its right neighbour, so no padding is needed.
void pointColumns(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  int64_t pos = x;
  for (int j = 0; j < dstWidth; ++j, pos += dx) dst[j] = src[pos >> 16];
}

// Ignores x and dx: pixel j comes from j / 2. An odd width ends with a single copy of its last
// source pixel.
void doubleColumns(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  for (int j = 0; j + 1 < dstWidth; j += 2) dst[j] = dst[j + 1] = src[j / 2];
  if (dstWidth & 1) dst[dstWidth - 1] = src[(dstWidth - 1) / 2];
}

// --- halving, 1 byte per pixel ---

void halveRowPointPortable(const uint8_t* src, ptrdiff_t, uint8_t* dst, int dstWidth) {
  // Keeps the second pixel of each pair, in line with a start of 1.0 and a step of 2.0.
  for (int i = 0; i < dstWidth; ++i) dst[i] = src[2 * i + 1];
}
void halveRowLinearPortable(const uint8_t* src, ptrdiff_t, uint8_t* dst, int dstWidth) {
  for (int i = 0; i < dstWidth; ++i) dst[i] = static_cast<uint8_t>((src[2 * i] + src[2 * i + 1] + 1) >> 1);
}
// The sum of four bytes plus 2 is rounded to nearest: 1, 2, 2 and 2 give 9 >> 2 = 2.
void halveRowBoxPortable(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth) {
  const uint8_t* t = src + srcStride;
  for (int i = 0; i < dstWidth; ++i) {
    dst[i] = static_cast<uint8_t>((src[2 * i] + src[2 * i + 1] + t[2 * i] + t[2 * i + 1] + 2) >> 2);
  }
}

void halveRowPointBy16(const uint8_t* src, ptrdiff_t, uint8_t* dst, int dstWidth) {
  // vld2q_u8 splits 32 bytes into even and odd ones; val[1] holds the odd pixels that the portable
  // form picks.
  for (int i = 0; i + 16 <= dstWidth; i += 16) vst1q_u8(dst + i, vld2q_u8(src + 2 * i).val[1]);
}
void halveRowLinearBy16(const uint8_t* src, ptrdiff_t, uint8_t* dst, int dstWidth) {
  for (int i = 0; i + 16 <= dstWidth; i += 16) {
    const uint8x16x2_t p = vld2q_u8(src + 2 * i);
    vst1q_u8(dst + i, vrhaddq_u8(p.val[0], p.val[1]));
  }
}
void halveRowBoxBy16(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth) {
  const uint8_t* t = src + srcStride;
  for (int i = 0; i + 16 <= dstWidth; i += 16) {
    // Adds neighbouring bytes of the upper row into 16-bit lanes, then the pairs of the lower row
    // on top. Four bytes reach at most 1020, and the rounding shift by 2 matches the portable + 2.
    const uint16x8_t lo = vpadalq_u8(vpaddlq_u8(vld1q_u8(src + 2 * i)), vld1q_u8(t + 2 * i));
    const uint16x8_t hi = vpadalq_u8(vpaddlq_u8(vld1q_u8(src + 2 * i + 16)), vld1q_u8(t + 2 * i + 16));
    vst1q_u8(dst + i, vcombine_u8(vrshrn_n_u16(lo, 2), vrshrn_n_u16(hi, 2)));
  }
}

// The rest of a row past the largest multiple of 16 in the portable form.
void halveRowPointBy16Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth) {
  // A destination width of 20 gives 16 pixels to the vector form and 4 to the portable one, which
  // starts 32 bytes into the source, because each result uses two source pixels.
  const int whole = dstWidth & ~15;
  halveRowPointBy16(src, srcStride, dst, whole);
  halveRowPointPortable(src + 2 * whole, srcStride, dst + whole, dstWidth - whole);
}
void halveRowLinearBy16Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth) {
  const int whole = dstWidth & ~15;
  halveRowLinearBy16(src, srcStride, dst, whole);
  halveRowLinearPortable(src + 2 * whole, srcStride, dst + whole, dstWidth - whole);
}
void halveRowBoxBy16Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth) {
  const int whole = dstWidth & ~15;
  halveRowBoxBy16(src, srcStride, dst, whole);
  halveRowBoxPortable(src + 2 * whole, srcStride, dst + whole, dstWidth - whole);
}

// --- enlargement by 2 ---

void up2xColumns(uint8_t* dst, const uint8_t* src, int srcWidth) {
  int i = 0;
  // Strictly less, because b reads up to src[i + 16]: a row of 16 is left to the scalar loop, one
  // of 17 takes one block and reads exactly to its end.
  for (; i + 16 < srcWidth; i += 16) {
    const uint8x16_t a = vld1q_u8(src + i);
    const uint8x16_t b = vld1q_u8(src + i + 1);
    uint8x16x2_t out;
    out.val[0] = a;
    out.val[1] = vrhaddq_u8(a, b);
    vst2q_u8(dst + 2 * i, out);
  }
  for (; i < srcWidth - 1; ++i) {
    dst[2 * i] = src[i];
    dst[2 * i + 1] = static_cast<uint8_t>((src[i] + src[i + 1] + 1) >> 1);
  }
  // The last pixel has no right neighbour and is written twice.
  if (srcWidth > 0) dst[2 * srcWidth - 2] = dst[2 * srcWidth - 1] = src[srcWidth - 1];
}

// The first output row is the upper source row itself, the second its rounded average with the row
// srcStride away. srcStride may be negative, as scalePlaneUp2x passes the distance between two
// buffers that swap roles.
void up2xRowPair(uint8_t* dst, const uint8_t* src, ptrdiff_t srcStride, ptrdiff_t dstStride, int width) {
  std::memcpy(dst, src, static_cast<size_t>(width));
  const uint8_t* s1 = src + srcStride;
  uint8_t* d1 = dst + dstStride;
  int i = 0;
  // Blocks of 64, then 16, then single bytes; the three loops compute the same average, so the
  // split does not show in the result.
  for (; i + 64 <= width; i += 64) {
    for (int k = 0; k < 64; k += 16) vst1q_u8(d1 + i + k, vrhaddq_u8(vld1q_u8(src + i + k), vld1q_u8(s1 + i + k)));
  }
  for (; i + 16 <= width; i += 16) vst1q_u8(d1 + i, vrhaddq_u8(vld1q_u8(src + i), vld1q_u8(s1 + i)));
  for (; i < width; ++i) d1[i] = static_cast<uint8_t>((src[i] + s1[i] + 1) >> 1);
}

void duplicateRow(uint8_t* dst, const uint8_t* src, ptrdiff_t, ptrdiff_t dstStride, int width) {
  std::memcpy(dst, src, static_cast<size_t>(width));
  std::memcpy(dst + dstStride, src, static_cast<size_t>(width));
}

// --- whole 3- and 4-byte pixels ---

void filterColumns4Portable(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  int64_t pos = x;
  for (int j = 0; j < dstWidth; ++j, pos += dx) filterPixel7<4>(dst + 4 * j, src, pos);
}
void filterColumns4By4(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  int64_t pos = x;
  for (int j = 0; j + 4 <= dstWidth; j += 4) {
    for (int k = 0; k < 4; ++k, pos += dx) filterPixel7<4>(dst + 4 * (j + k), src, pos);
  }
}
void filterColumns4By4Rest(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  const int whole = dstWidth & ~3;
  filterColumns4By4(dst, src, whole, x, dx);
  // The tail starts at the position after the whole groups; it goes through an int parameter, so
  // it has to fit 32 bits.
  filterColumns4Portable(dst + 4 * whole, src, dstWidth - whole,
                         static_cast<int>(x + static_cast<int64_t>(whole) * dx), dx);
}

// Filters with the 16-bit fraction, unlike the group form for 3-byte pixels, so the two can differ
// in their results.
void filterColumns3Portable(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  int64_t pos = x;
  for (int j = 0; j < dstWidth; ++j, pos += dx) filterPixel16<3>(dst + 3 * j, src, pos);
}
void filterColumns3By16(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  int64_t pos = x;
  for (int j = 0; j + 16 <= dstWidth; j += 16) {
    for (int k = 0; k < 16; ++k, pos += dx) filterPixel7<3>(dst + 3 * (j + k), src, pos);
  }
}
// Whole groups of 16 pixels use 7-bit weights and the tail the 16-bit fraction. In a row of 20
// equal pixels of value 200 the first 16 come out as 198 and the last 4 as 200.
void filterColumns3By16Rest(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  const int whole = dstWidth & ~15;
  filterColumns3By16(dst, src, whole, x, dx);
  int64_t pos = x + static_cast<int64_t>(whole) * dx;
  for (int j = whole; j < dstWidth; ++j, pos += dx) filterPixel16<3>(dst + 3 * j, src, pos);
}

// Copies whole pixels, so the three bytes stay together; the pixel to the right is not read.
void pointColumns3(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  int64_t pos = x;
  for (int j = 0; j < dstWidth; ++j, pos += dx) std::memcpy(dst + 3 * j, src + (pos >> 16) * 3, 3);
}
void pointColumns4(uint8_t* dst, const uint8_t* src, int dstWidth, int x, int dx) {
  int64_t pos = x;
  for (int j = 0; j < dstWidth; ++j, pos += dx) std::memcpy(dst + 4 * j, src + (pos >> 16) * 4, 4);
}

namespace {

// Keeps the second pixel of each pair whole; the stride is part of the signature only so that all
// halving kernels fit one pointer type.
template <int Bpp>
void halvePoint(const uint8_t* src, ptrdiff_t, uint8_t* dst, int dstWidth) {
  for (int i = 0; i < dstWidth; ++i) std::memcpy(dst + Bpp * i, src + Bpp * (2 * i + 1), Bpp);
}
template <int Bpp>
void halveLinear(const uint8_t* src, ptrdiff_t, uint8_t* dst, int dstWidth) {
  for (int i = 0; i < dstWidth; ++i) {
    const uint8_t* p = src + Bpp * 2 * i;
    for (int k = 0; k < Bpp; ++k) dst[Bpp * i + k] = static_cast<uint8_t>((p[k] + p[k + Bpp] + 1) >> 1);
  }
}
// Averages 2 x 2 pixels byte by byte; the horizontal neighbour of a byte lies Bpp bytes on, the
// vertical one srcStride.
template <int Bpp>
void halveBox(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth) {
  for (int i = 0; i < dstWidth; ++i) {
    const uint8_t* p = src + Bpp * 2 * i;
    const uint8_t* t = p + srcStride;
    for (int k = 0; k < Bpp; ++k) {
      dst[Bpp * i + k] = static_cast<uint8_t>((p[k] + p[k + Bpp] + t[k] + t[k + Bpp] + 2) >> 2);
    }
  }
}
// The blocked forms: 8 pixels a step over the largest multiple of 8.
template <void (*Kernel)(const uint8_t*, ptrdiff_t, uint8_t*, int)>
void by8(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth) {
  Kernel(src, srcStride, dst, dstWidth & ~7);
}
template <int Bpp, void (*Kernel)(const uint8_t*, ptrdiff_t, uint8_t*, int)>
void by8Rest(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int dstWidth) {
  // 13 pixels split into 8 and 5. The second call starts 16 source pixels and 8 destination pixels
  // further on, both counted in Bpp bytes.
  const int whole = dstWidth & ~7;
  Kernel(src, srcStride, dst, whole);
  Kernel(src + 2 * whole * Bpp, srcStride, dst + whole * Bpp, dstWidth - whole);
}

}  // namespace

// Defines the three forms of one halving kernel for one pixel size. B goes into both the function
// name and the template argument, so the names that chooseHalveRow lists match their pixel size.
#define CADENO_PIXEL_HALVE(Name, kernel, B)                                                             \
  void halveRow##Name##B##Portable(const uint8_t* s, ptrdiff_t st, uint8_t* d, int w) { kernel<B>(s, st, d, w); } \
  void halveRow##Name##B##By8(const uint8_t* s, ptrdiff_t st, uint8_t* d, int w) { by8<kernel<B>>(s, st, d, w); } \
  void halveRow##Name##B##By8Rest(const uint8_t* s, ptrdiff_t st, uint8_t* d, int w) {                \
    by8Rest<B, kernel<B>>(s, st, d, w);                                                                 \
  }

CADENO_PIXEL_HALVE(Point, halvePoint, 3)
CADENO_PIXEL_HALVE(Linear, halveLinear, 3)
CADENO_PIXEL_HALVE(Box, halveBox, 3)
CADENO_PIXEL_HALVE(Point, halvePoint, 4)
CADENO_PIXEL_HALVE(Linear, halveLinear, 4)
CADENO_PIXEL_HALVE(Box, halveBox, 4)

}  // namespace scale_rows

using namespace scale_rows;

// The choice goes by bytes, not pixels: 100 pixels of 4 bytes are 400 bytes, a multiple of 16, and
// take the vector form. The filter is ignored, since the fraction passed per row already says
// whether to blend.
InterpolateRowFn chooseInterpolateRow(int width, int bytesPerPixel, int) {
  if (forcePortableKernels) return interpolateRowPortable;
  return (static_cast<int64_t>(width) * bytesPerPixel) % 16 == 0 ? interpolateRowVector : interpolateRowVectorRest;
}

// Any filter other than 0 gets the same filtering columns. The group size differs by pixel size: 8
// pixels of 1 byte, 4 of 4 bytes, 16 of 3 bytes.
ColumnsFn chooseFilterColumns(int dstWidth, int bytesPerPixel, int filter) {
  if (filter == 0) {
    if (bytesPerPixel == 1) return pointColumns;
    return bytesPerPixel == 3 ? pointColumns3 : pointColumns4;
  }
  if (bytesPerPixel == 1) {
    if (forcePortableKernels) return filterColumnsPortable;
    return dstWidth % 8 == 0 ? filterColumnsBy8 : filterColumnsBy8Rest;
  }
  if (bytesPerPixel == 4) {
    if (forcePortableKernels) return filterColumns4Portable;
    return dstWidth % 4 == 0 ? filterColumns4By4 : filterColumns4By4Rest;
  }
  if (forcePortableKernels) return filterColumns3Portable;
  return dstWidth % 16 == 0 ? filterColumns3By16 : filterColumns3By16Rest;
}

HalveRowFn chooseHalveRow(int dstWidth, int bytesPerPixel, int filter) {
  // Filters 2 and 3 share the 2 x 2 average, so bilinear and box halve alike.
  const int kind = filter == 0 ? 0 : filter == 1 ? 1 : 2;
  if (bytesPerPixel == 1) {
    static const HalveRowFn table[3][3] = {
        {halveRowPointPortable, halveRowPointBy16, halveRowPointBy16Rest},
        {halveRowLinearPortable, halveRowLinearBy16, halveRowLinearBy16Rest},
        {halveRowBoxPortable, halveRowBoxBy16, halveRowBoxBy16Rest}};
    // The row is the filter kind, the column the form. A width of 20 under filter 2 gives
    // table[2][2], the box kernel with a rest.
    return table[kind][forcePortableKernels ? 0 : dstWidth % 16 == 0 ? 1 : 2];
  }
  static const HalveRowFn table3[3][3] = {
      {halveRowPoint3Portable, halveRowPoint3By8, halveRowPoint3By8Rest},
      {halveRowLinear3Portable, halveRowLinear3By8, halveRowLinear3By8Rest},
      {halveRowBox3Portable, halveRowBox3By8, halveRowBox3By8Rest}};
  static const HalveRowFn table4[3][3] = {
      {halveRowPoint4Portable, halveRowPoint4By8, halveRowPoint4By8Rest},
      {halveRowLinear4Portable, halveRowLinear4By8, halveRowLinear4By8Rest},
      {halveRowBox4Portable, halveRowBox4By8, halveRowBox4By8Rest}};
  const int form = forcePortableKernels ? 0 : dstWidth % 8 == 0 ? 1 : 2;
  return bytesPerPixel == 3 ? table3[kind][form] : table4[kind][form];
}

// The doubling has one kernel for each job, so these three ignore their arguments and
// forcePortableKernels too.
RowPairFn chooseUp2xRowPair(int, int, int) { return up2xRowPair; }
Up2xColumnsFn chooseUp2xColumns(int, int, int) { return up2xColumns; }
RowPairFn chooseDuplicateRow(int, int, int) { return duplicateRow; }
