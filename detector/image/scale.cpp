/*
 * Resizes 8-bit planes and packed 3- and 4-byte pixels, choosing from the two sizes and the filter
 * between a copy, vertical resampling alone, exact doubling or halving, and a general walk over
 * rows and columns. scaleImage dispatches on the source's format; the one-plane and I420 paths
 * check their arguments and then run scalePlaneChecked per plane, while scalePackedImage has its
 * own checks and its own choice. Starts and steps come from computeScaleSlope, positions advance
 * in 64 bits, and the row and column kernels come from the choosers of scale_rows. Working rows
 * live in AlignedRows objects, so no buffer outlives a call.
 */
#include "detector/image/scale.h"

#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "detector/image/scale_rows.h"

namespace {

// 1.0 in 16.16, held in 64 bits because a side times kOne can leave an int: 32768 x 65536 is 2^31.
constexpr int64_t kOne = 65536;

// The row is widened before the multiplication, since a row number times a stride can exceed 32
// bits. A negative stride steps backwards.
inline const uint8_t* rowAt(const uint8_t* base, int64_t row, int stride) {
  return base + static_cast<ptrdiff_t>(row) * stride;
}
inline uint8_t* rowAt(uint8_t* base, int64_t row, int stride) {
  return base + static_cast<ptrdiff_t>(row) * stride;
}

// A row buffer of the plain allocator, aligned to 64 bytes inside an allocation 63 bytes larger.
class AlignedRows {
 public:
  // The 63 spare bytes let the start move up to a multiple of 64 with the full requested size
  // still behind it. A failed allocation shows as a null get().
  explicit AlignedRows(size_t bytes) : raw_(static_cast<uint8_t*>(std::calloc(bytes + 63, 1))) {}
  ~AlignedRows() { std::free(raw_); }
  // Not copyable: two owners would free the same block.
  AlignedRows(const AlignedRows&) = delete;
  AlignedRows& operator=(const AlignedRows&) = delete;
  uint8_t* get() const {
    if (raw_ == nullptr) return nullptr;
    // Rounds up to a multiple of 64: an address 16 past one moves on by 48 bytes, an aligned one
    // stays. raw_ keeps the original address, the one free() needs.
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw_) + 63) & ~uintptr_t{63});
  }

 private:
  uint8_t* raw_;
};

// Whether a filtering column kernel's right tap reaches past the last pixel of a row of srcWidth
// pixels. With the half-step start of the linear and box filters, or a width that stays while the
// height changes under the bilinear filter, the last column's right tap falls on the pixel after the
// row, whose place holds the next row's first pixel or nothing at all. Such rows are filtered from a
// copy that repeats the last pixel once more.
inline bool rightTapOutside(int x, int dx, int dstWidth, int srcWidth) {
  // Position of the last destination pixel. For 4 pixels to 2 under the linear filter x is 65536
  // and dx 131072, so last is 196608, pixel 3; its right tap would be pixel 4, and the row needs
  // the copy.
  const int64_t last = static_cast<int64_t>(x) + static_cast<int64_t>(dstWidth - 1) * dx;
  return (last >> 16) + 1 >= srcWidth;
}

// The row must hold at least one pixel and have room for srcWidth + 1. The right tap then blends
// the last pixel with itself.
inline void repeatLastPixel(uint8_t* row, int srcWidth, int bytesPerPixel) {
  std::memcpy(row + static_cast<size_t>(srcWidth) * bytesPerPixel,
              row + static_cast<size_t>(srcWidth - 1) * bytesPerPixel, static_cast<size_t>(bytesPerPixel));
}

// Supplies a column kernel its source rows: the row itself, or a padded copy when the right tap can
// leave it.
class TapRows {
 public:
  TapRows(bool padded, int srcWidth, int bytesPerPixel)
      : padded_(padded),
        srcWidth_(srcWidth),
        bpp_(bytesPerPixel),
        rows_(padded ? static_cast<size_t>(srcWidth + 1) * bytesPerPixel : 0) {}
  // To be asked before row(), which copies into the buffer without testing it.
  bool ok() const { return !padded_ || rows_.get() != nullptr; }
  // A padded row is valid only until the next call, because each call refills the same buffer.
  const uint8_t* row(const uint8_t* src) const {
    if (!padded_) return src;
    std::memcpy(rows_.get(), src, static_cast<size_t>(srcWidth_) * bpp_);
    repeatLastPixel(rows_.get(), srcWidth_, bpp_);
    return rows_.get();
  }

 private:
  bool padded_;
  int srcWidth_;
  int bpp_;
  AlignedRows rows_;
};

// Enlargement with two filtered rows kept, shared by the plane (1 byte) and packed scalers.
bool bilinearUp(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcStride, int dstStride,
                const uint8_t* src, uint8_t* dst, int filter, int bpp, int x, int y, int dx, int dy) {
  const int widthBytes = dstWidth * bpp;
  const InterpolateRowFn interp = chooseInterpolateRow(dstWidth, bpp, filter);
  const ColumnsFn cols = chooseFilterColumns(dstWidth, bpp, filter);
  // Position of the last source row with fraction 0; yy is held here when the steps run past the
  // image.
  const int64_t maxY = static_cast<int64_t>(srcHeight - 1) * kOne;
  int64_t yy = std::min<int64_t>(y, maxY);
  int64_t lastY = yy >> 16;

  const size_t rowSize = static_cast<size_t>((widthBytes + 31) & ~31);
  AlignedRows rows(2 * rowSize);
  TapRows taps(filter != 0 && rightTapOutside(x, dx, dstWidth, srcWidth), srcWidth, bpp);
  if (rows.get() == nullptr || !taps.ok()) return false;
  // cur holds the filtered source row lastY and cur + step the one below it. step is the signed
  // distance between the two buffers, so moving cur by step and negating step swaps their roles.
  uint8_t* cur = rows.get();
  ptrdiff_t step = static_cast<ptrdiff_t>(rowSize);

  cols(cur, taps.row(rowAt(src, lastY, srcStride)), dstWidth, x, dx);
  // A one-row source fills both buffers with row 0, so the blend has a lower row without reading
  // outside the image.
  cols(cur + step, taps.row(rowAt(src, srcHeight > 1 ? lastY + 1 : lastY, srcStride)), dstWidth, x, dx);
  int64_t nextRow = srcHeight > 1 ? lastY + 2 : lastY + 1;

  for (int j = 0; j < dstHeight; ++j) {
    int64_t yi = yy >> 16;
    // Columns are filtered only when the source row changes; the destination rows in between reuse
    // the pair. At most one row is loaded per destination row, so dy must not exceed one source
    // row.
    if (yi != lastY) {
      // Past the last row the position is held there, and the row loaded as the lower one is the
      // last row again.
      if (yy > maxY) {
        yy = maxY;
        yi = srcHeight - 1;
        nextRow = srcHeight - 1;
      }
      if (yi != lastY) {
        // The new row replaces the upper one, then cur moves to the other buffer. With rows 0 and
        // 1 held, reaching row 1 loads row 2 over row 0 and leaves cur on row 1.
        cols(cur, taps.row(rowAt(src, nextRow, srcStride)), dstWidth, x, dx);
        cur += step;
        step = -step;
        ++nextRow;
        lastY = yi;
      }
    }
    uint8_t* out = rowAt(dst, j, dstStride);
    if (filter == 1) {
      // The linear filter does not blend rows: with fraction 0 the kernel copies cur.
      interp(out, cur, 0, widthBytes, 0);
    } else {
      // Bits 8 to 15 of the position are the weight of the lower row out of 256: row 2.5 gives
      // 128.
      interp(out, cur, step, widthBytes, static_cast<int>((yy >> 8) & 255));
    }
    yy += dy;
  }
  return true;
}

// Tries the special ratios before the general ones, and each test relies on the earlier ones
// having returned. The caller has checked sizes and planes; false means that a row buffer could
// not be allocated.
bool scalePlaneChecked(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                       int dstStride, int dstWidth, int dstHeight, int filter) {
  // With equal heights each destination row falls on a source row, so bilinear needs horizontal
  // taps only.
  const int f = (filter == 2 && dstHeight == srcHeight) ? 1 : filter;
  if (dstWidth == srcWidth && dstHeight == srcHeight) {
    libyuv::CopyPlane(src, srcStride, dst, dstStride, dstWidth, dstHeight);
    return true;
  }
  // Equal widths leave only the rows to resample. The box filter is kept out and reaches the
  // strategies further down.
  if (dstWidth == srcWidth && f != 3) {
    scalePlaneVertical(srcHeight, dstWidth, dstHeight, srcStride, dstStride, src, dst, 0, 0,
                       fixedDiv(srcHeight, dstHeight), 1, f);
    return true;
  }
  // The doubling serves every filter but point sampling, and it averages in both directions.
  if (dstWidth == 2 * srcWidth && dstHeight == 2 * srcHeight && f != 0) {
    return scalePlaneUp2x(srcWidth, srcHeight, dstWidth, dstHeight, srcStride, dstStride, src, dst);
  }
  if (srcWidth == 2 * dstWidth && srcHeight == 2 * dstHeight) {
    // For an exact half, point sampling keeps the odd pixels of the odd rows, linear averages
    // pairs in the even rows, and bilinear and box average 2 x 2. A 4 x 4 source under filter 0
    // gives pixels 1 and 3 of rows 1 and 3.
    const HalveRowFn kernel = chooseHalveRow(dstWidth, 1, f);
    const uint8_t* row = f == 0 ? src + srcStride : src;
    const ptrdiff_t second = f >= 2 ? srcStride : 0;
    for (int j = 0; j < dstHeight; ++j) {
      kernel(row, second, rowAt(dst, j, dstStride), dstWidth);
      row += 2 * static_cast<ptrdiff_t>(srcStride);
    }
    return true;
  }
  // For the remaining ratios the height alone decides. Enlarging filters columns first and keeps
  // two finished rows; otherwise rows are blended first and columns filtered from the result.
  if (dstHeight > srcHeight && f != 0) {
    return scalePlaneBilinearUp(srcWidth, srcHeight, dstWidth, dstHeight, srcStride, dstStride, src, dst, f);
  }
  if (f != 0) {
    return scalePlaneBilinearDown(srcWidth, srcHeight, dstWidth, dstHeight, srcStride, dstStride, src, dst, f);
  }
  int x = 0, y = 0, dx = 0, dy = 0;
  computeScaleSlope(srcWidth, srcHeight, dstWidth, dstHeight, 0, &x, &y, &dx, &dy);
  // Doubling the width needs no positions: x is 16384 and dx 32768, so columns stand at 0.25,
  // 0.75, 1.25 and 1.75 and select pixels 0, 0, 1, 1, which is what doubleColumns writes.
  const ColumnsFn kernel = (dstWidth == 2 * srcWidth && x < 0x8000) ? scale_rows::doubleColumns
                                                                    : scale_rows::pointColumns;
  int64_t yy = y;
  for (int j = 0; j < dstHeight; ++j, yy += dy) kernel(rowAt(dst, j, dstStride), rowAt(src, yy >> 16, srcStride), dstWidth, x, dx);
  return true;
}

// Every size 1 to kMaxScaleSide, and a step that 16.16 holds (only 32768 to 1 gives 2^31).
bool sideUsable(int src, int dst) {
  if (src < 1 || dst < 1 || src > kMaxScaleSide || dst > kMaxScaleSide) return false;
  // The step must fit the int that fixedDiv returns; 32768 to 2 gives 2^30 and passes.
  return (static_cast<int64_t>(src) * kOne) / dst <= std::numeric_limits<int32_t>::max();
}

// Half of a size, rounded away from zero: 5 gives 3 and -5 gives -3.
inline int half(int v) { return v >= 0 ? (v + 1) >> 1 : -((1 - v) >> 1); }

}  // namespace

int fixedDiv(int num, int div) {
  if (div == 0) return 0;
  // 640 to 480 gives 41943040 / 480 = 87381 with the fraction cut off, so for positive sizes the
  // added-up positions fall slightly short and do not overshoot.
  return static_cast<int>(static_cast<int64_t>(num) * kOne / div);
}

// Treats each axis alone. Point, linear and box start half a step in: 4 to 2 has step 2.0 and
// start 1.0, hence pixels 1 and 3. A bilinear reduction starts half a pixel earlier, at 0.5, so
// that its two taps lie evenly around the centre of the pixels they stand for. A bilinear
// enlargement starts at 0 and stretches its steps towards the last pixel.
void computeScaleSlope(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int filter, int* x, int* y,
                       int* dx, int* dy) {
  auto axis = [filter](int src, int dst, int* start, int* step) {
    if (filter != 2) {
      *step = fixedDiv(src, dst);
      *start = *step >= 0 ? *step >> 1 : -((-*step) >> 1);
    } else if (dst <= src) {
      *step = fixedDiv(src, dst);
      *start = *step >= 0 ? (*step >> 1) - 32768 : 32768 - ((-*step) >> 1);
    } else if (dst >= 2) {
      // For larger sources the extra unit in 65537 keeps the last position below the last pixel. 4
      // to 8 gives 196607 / 7 = 28086, so the eighth column stands at 196602, just under 3.0, and
      // its right tap is pixel 3.
      if (src == 1) {
        *step = 0;  // a single pixel: no second tap to reach for
      } else {
        *step = static_cast<int>((static_cast<int64_t>(src) * kOne - 65537) / (dst - 1));
      }
      *start = 0;
    }
  };
  axis(srcWidth, dstWidth, x, dx);
  axis(srcHeight, dstHeight, y, dy);
}

void scalePlaneVertical(int srcHeight, int dstWidth, int dstHeight, int srcStride, int dstStride,
                        const uint8_t* src, uint8_t* dst, int x, int y, int dy, int bytesPerPixel, int filter) {
  // One unit below the last row, so that the second row of a blend is at most the last one: 3 rows
  // give 131071, row 1 with fraction 255. A single row gives 0, where the fraction is 0 and no
  // second row is read.
  const int64_t maxY = srcHeight > 1 ? static_cast<int64_t>(srcHeight) * kOne - 65537 : 0;
  const InterpolateRowFn kernel = chooseInterpolateRow(dstWidth, bytesPerPixel, filter);
  // Only the whole pixels of x count here; its fraction is ignored, so columns must map one to
  // one.
  src += static_cast<ptrdiff_t>(x >> 16) * bytesPerPixel;
  int64_t yy = y;
  for (int j = 0; j < dstHeight; ++j, yy += dy) {
    yy = std::min(yy, maxY);
    const int fraction = filter != 0 ? static_cast<int>((yy >> 8) & 255) : 0;
    kernel(rowAt(dst, j, dstStride), rowAt(src, yy >> 16, srcStride), srcStride, dstWidth * bytesPerPixel,
           fraction);
  }
}

bool scalePlaneUp2x(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcStride, int dstStride,
                    const uint8_t* src, uint8_t* dst) {
  const Up2xColumnsFn columns = chooseUp2xColumns(dstWidth, 1, 2);
  const RowPairFn pair = chooseUp2xRowPair(dstWidth, 1, 2);
  const RowPairFn duplicate = chooseDuplicateRow(dstWidth, 1, 2);
  const size_t rowSize = static_cast<size_t>((dstWidth + 31) & ~31);
  AlignedRows rows(2 * rowSize);
  if (rows.get() == nullptr) return false;
  // buf[cur] is the upper of two widened source rows and buf[1 - cur] the lower. Each source row
  // is widened once and serves first as lower, then as upper row.
  uint8_t* buf[2] = {rows.get(), rows.get() + rowSize};
  columns(buf[0], src, srcWidth);
  columns(buf[1], rowAt(src, srcHeight > 1 ? 1 : 0, srcStride), srcWidth);
  int cur = 0;
  int64_t nextRow = 2;
  int written = 0;
  // Each turn writes a source row and its average with the next, then loads one more row. For 3
  // rows to 6 it runs once and loads row 2; the pair after the loop fills rows 2 and 3.
  while (written < dstHeight - 4) {
    pair(rowAt(dst, written, dstStride), buf[cur], buf[1 - cur] - buf[cur], dstStride, dstWidth);
    written += 2;
    columns(buf[cur], rowAt(src, nextRow++, srcStride), srcWidth);
    cur = 1 - cur;
  }
  pair(rowAt(dst, written, dstStride), buf[cur], buf[1 - cur] - buf[cur], dstStride, dstWidth);
  written += 2;
  // The last source row has no row below to average with, so it is written twice. A one-row source
  // is already complete after the single pair.
  if (written < dstHeight) duplicate(rowAt(dst, written, dstStride), buf[1 - cur], 0, dstStride, dstWidth);
  return true;
}

bool scalePlaneBilinearUp(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcStride,
                          int dstStride, const uint8_t* src, uint8_t* dst, int filter) {
  int x = 0, y = 0, dx = 0, dy = 0;
  computeScaleSlope(srcWidth, srcHeight, dstWidth, dstHeight, filter, &x, &y, &dx, &dy);
  return bilinearUp(srcWidth, srcHeight, dstWidth, dstHeight, srcStride, dstStride, src, dst, filter, 1, x, y,
                    dx, dy);
}

// Each destination row is computed on its own: two source rows are blended at full source width,
// then the columns are taken from that buffer. Nothing is carried over to the next row.
bool scalePlaneBilinearDown(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcStride,
                            int dstStride, const uint8_t* src, uint8_t* dst, int filter) {
  int x = 0, y = 0, dx = 0, dy = 0;
  computeScaleSlope(srcWidth, srcHeight, dstWidth, dstHeight, filter, &x, &y, &dx, &dy);
  const bool padded = rightTapOutside(x, dx, dstWidth, srcWidth);
  // One more pixel than the row for the repeated last pixel.
  AlignedRows rows(static_cast<size_t>(srcWidth) + 1);
  if (rows.get() == nullptr) return false;
  uint8_t* buffer = rows.get();
  const int64_t maxY = static_cast<int64_t>(srcHeight - 1) * kOne;
  const InterpolateRowFn interp = chooseInterpolateRow(srcWidth, 1, filter);
  const ColumnsFn cols = chooseFilterColumns(dstWidth, 1, filter);
  int64_t yy = std::min<int64_t>(y, maxY);
  for (int j = 0; j < dstHeight; ++j) {
    const uint8_t* row = rowAt(src, yy >> 16, srcStride);
    uint8_t* out = rowAt(dst, j, dstStride);
    if (filter == 1) {
      // The repeated pixel goes into a copy, because the place after the row belongs to the image
      // or to nobody.
      if (padded) {
        std::memcpy(buffer, row, static_cast<size_t>(srcWidth));
        repeatLastPixel(buffer, srcWidth, 1);
        row = buffer;
      }
      cols(out, row, dstWidth, x, dx);
    } else {
      // On the last source row the held position has fraction 0, so the kernel does not read the
      // row after it.
      interp(buffer, row, srcStride, srcWidth, static_cast<int>((yy >> 8) & 255));
      if (padded) repeatLastPixel(buffer, srcWidth, 1);
      cols(out, buffer, dstWidth, x, dx);
    }
    yy = std::min(yy + dy, maxY);
  }
  return true;
}

// The result is dropped: if a row buffer cannot be allocated, the destination stays as it was and
// the caller is not told.
void scalePlane(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst, int dstStride,
                int dstWidth, int dstHeight, int filter) {
  (void)scalePlaneChecked(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, filter);
}

int scaleI420(const uint8_t* srcY, int srcStrideY, const uint8_t* srcU, int srcStrideU, const uint8_t* srcV,
              int srcStrideV, int srcWidth, int srcHeight, uint8_t* dstY, int dstStrideY, uint8_t* dstU,
              int dstStrideU, uint8_t* dstV, int dstStrideV, int dstWidth, int dstHeight, int filter) {
  // Negative sizes are refused too: no mirroring or flipping is done, and the chroma sizes and row
  // offsets would have no meaning.
  if (!sideUsable(srcWidth, dstWidth) || !sideUsable(srcHeight, dstHeight)) return -1;
  if (!srcY || !srcU || !srcV || !dstY || !dstU || !dstV) return -1;
  if (filter > 2 || filter < 0) return -1;
  const int sw = half(srcWidth), sh = half(srcHeight), dw = half(dstWidth), dh = half(dstHeight);
  // Each plane chooses its strategy by its own size: 10 x 10 to 5 x 5 under filter 2 halves luma
  // exactly, while chroma goes from 5 x 5 to 3 x 3 by the general reduction. The planes run in
  // order, so a failed allocation for chroma gives -1 with luma already written.
  if (!scalePlaneChecked(srcY, srcStrideY, srcWidth, srcHeight, dstY, dstStrideY, dstWidth, dstHeight, filter) ||
      !scalePlaneChecked(srcU, srcStrideU, sw, sh, dstU, dstStrideU, dw, dh, filter) ||
      !scalePlaneChecked(srcV, srcStrideV, sw, sh, dstV, dstStrideV, dw, dh, filter)) {
    return -1;
  }
  return 0;
}

int scalePackedImage(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                     int dstStride, int dstWidth, int dstHeight, int bytesPerPixel, int filter) {
  if (dstHeight < 1 || dstWidth < 1 || dst == nullptr || src == nullptr) return -1;
  // The source stays below 32768 because a single destination pixel makes the step as large as the
  // source: 32767 to 1 gives 2147418112, which an int still holds.
  if (srcWidth < 1 || srcHeight < 1 || srcWidth >= kMaxScaleSide || srcHeight >= kMaxScaleSide) return -1;
  if (dstWidth > kMaxScaleSide || dstHeight > kMaxScaleSide) return -1;
  if (filter > 2 || filter < 0 || (bytesPerPixel != 3 && bytesPerPixel != 4)) return -1;
  const int bpp = bytesPerPixel;
  int x = 0, y = 0, dx = 0, dy = 0;
  // The slope follows the filter asked for, before f is lowered. With equal heights filter 2
  // starts at row 0.0; filter 1 would start at 0.5.
  computeScaleSlope(srcWidth, srcHeight, dstWidth, dstHeight, filter, &x, &y, &dx, &dy);
  int f = (filter == 2 && srcHeight == dstHeight) ? 1 : filter;

  if ((dx & 0xFFFF) == 0 && (dy & 0xFFFF) == 0) {
    // Odd whole steps put the centre of each group on a source pixel, so point sampling is enough.
    // 3 to 1 under filter 2 starts at 98304 - 32768 = 65536, pixel 1 of 0 to 2.
    if ((dx & kOne) && (dy & kOne)) {
      f = 0;
      if (dx == kOne && dy == kOne) {
        libyuv::CopyPlane(rowAt(src, y >> 16, srcStride) + static_cast<ptrdiff_t>(x >> 16) * bpp, srcStride,
                          dst, dstStride, dstWidth * bpp, dstHeight);
        return 0;
      }
    } else if (dx == 2 * kOne && dy != 0 && !(dy & kOne)) {
      // dy = 0 (a one-row source enlarged by the bilinear filter) is no halving: the box kernel would
      // read a second row the source does not have.
      const HalveRowFn kernel = chooseHalveRow(dstWidth, bpp, f);
      // Brings the kernel to the first pixel of the first pair: filter 2 starts at 0.5, the others
      // at 1.0, one pixel too far. The point kernel picks the second pixel of each pair by itself.
      const int column = f == 2 ? (x >> 16) : (x >> 16) - 1;
      const uint8_t* row = rowAt(src, y >> 16, srcStride) + static_cast<ptrdiff_t>(column) * bpp;
      const ptrdiff_t second = f == 1 ? 0 : srcStride;
      for (int j = 0; j < dstHeight; ++j) {
        kernel(row, second, rowAt(dst, j, dstStride), dstWidth);
        // The vertical step may be any even number of rows. With 4 under filter 2, y is 98304, so
        // rows 1 and 2 of each four are averaged.
        row += static_cast<ptrdiff_t>(dy >> 16) * srcStride;
      }
      return 0;
    }
  }
  if (dx == kOne && (x & 0xFFFF) == 0) {
    scalePlaneVertical(srcHeight, dstWidth, dstHeight, srcStride, dstStride, src, dst, x, y, dy, bpp, f);
    return 0;
  }
  if (dy < kOne && f != 0) {
    return bilinearUp(srcWidth, srcHeight, dstWidth, dstHeight, srcStride, dstStride, src, dst, f, bpp, x, y,
                      dx, dy)
               ? 0
               : -1;
  }
  if (f == 0) {
    const ColumnsFn kernel = bpp == 3 ? scale_rows::pointColumns3 : scale_rows::pointColumns4;
    int64_t yy = y;
    for (int j = 0; j < dstHeight; ++j, yy += dy) kernel(rowAt(dst, j, dstStride), rowAt(src, yy >> 16, srcStride), dstWidth, x, dx);
    return 0;
  }

  // Reduction over the clipped span of source pixels the columns reach.
  const int64_t xlast = static_cast<int64_t>(x) + static_cast<int64_t>(dstWidth - 1) * dx;
  // Groups of 4 pixels around the taps. 100 to 10 under filter 2 has dx 10.0 and x 4.5, so left is
  // 4; xlast is 94.5 and right is (94 + 5) & ~3 = 96. Only 92 pixels are blended per row instead
  // of 100.
  const int left = (x >> 16) & ~3;
  const int right = std::min<int64_t>(((xlast >> 16) + 5) & ~int64_t{3}, srcWidth);
  const int spanPixels = right - left;
  const int spanBytes = spanPixels * bpp;
  const uint8_t* base = src + static_cast<ptrdiff_t>(left) * bpp;
  // Positions now count from left: 4.5 becomes 0.5 in the example.
  const int xs = x - left * static_cast<int>(kOne);
  const bool padded = rightTapOutside(xs, dx, dstWidth, spanPixels);
  // The span is blended byte by byte, so its width is given in bytes with a pixel size of 1.
  const InterpolateRowFn interp = chooseInterpolateRow(spanBytes, 1, f);
  const ColumnsFn cols = chooseFilterColumns(dstWidth, bpp, f);
  AlignedRows rows(static_cast<size_t>(spanBytes) + bpp);
  if (rows.get() == nullptr) return -1;
  uint8_t* buffer = rows.get();
  const int64_t maxY = static_cast<int64_t>(srcHeight - 1) * kOne;
  int64_t yy = std::min<int64_t>(y, maxY);
  for (int j = 0; j < dstHeight; ++j) {
    const uint8_t* row = rowAt(base, yy >> 16, srcStride);
    uint8_t* out = rowAt(dst, j, dstStride);
    if (f == 1) {
      if (padded) {
        std::memcpy(buffer, row, static_cast<size_t>(spanBytes));
        repeatLastPixel(buffer, spanPixels, bpp);
        row = buffer;
      }
      cols(out, row, dstWidth, xs, dx);
    } else {
      interp(buffer, row, srcStride, spanBytes, static_cast<int>((yy >> 8) & 255));
      if (padded) repeatLastPixel(buffer, spanPixels, bpp);
      cols(out, buffer, dstWidth, xs, dx);
    }
    yy = std::min(yy + dy, maxY);
  }
  return 0;
}

int scaleImage(const ImageDesc* src, const ImageDesc* dst, int filter) {
  if (src == nullptr || dst == nullptr) return -1;
  // The source's format decides for both images; the destination must have the same layout.
  const int format = src->format;
  if (format >= 0 && format <= 5) {
    return scalePackedImage(src->plane[0], src->stride[0], src->width[0], src->height[0], dst->plane[0],
                            dst->stride[0], dst->width[0], dst->height[0], format <= 3 ? 4 : 3, filter);
  }
  if (format == kImageI420) {
    return scaleI420(src->plane[0], src->stride[0], src->plane[1], src->stride[1], src->plane[2], src->stride[2],
                     src->width[0], src->height[0], dst->plane[0], dst->stride[0], dst->plane[1], dst->stride[1],
                     dst->plane[2], dst->stride[2], dst->width[0], dst->height[0], filter);
  }
  if (format == kImagePlane) {
    // The one-plane scaler checks nothing itself; a descriptor it cannot work on is refused here.
    if (!sideUsable(src->width[0], dst->width[0]) || !sideUsable(src->height[0], dst->height[0])) return -1;
    // Filter 3 is accepted only here; the packed and I420 scalers refuse it.
    if (src->plane[0] == nullptr || dst->plane[0] == nullptr || filter < 0 || filter > 3) return -1;
    return scalePlaneChecked(src->plane[0], src->stride[0], src->width[0], src->height[0], dst->plane[0],
                             dst->stride[0], dst->width[0], dst->height[0], filter)
               ? 0
               : -1;
  }
  return 0;
}
