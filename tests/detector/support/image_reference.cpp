/*
 * Works out pixel by pixel what the scalers should produce, as plain code to compare the library
 * with. scalePlane and scalePacked choose a strategy from the sizes or steps, take positions in
 * 16.16 from slope, and write through Scaler. The strategy tests run in a fixed order because some
 * sizes satisfy several of them. Reduction blends rows before filtering columns and enlargement
 * does the reverse; since each stage rounds, that order is part of the expected bytes.
 */
#include "tests/detector/support/image_reference.h"

#include <algorithm>

namespace ref {

Plane randomPlane(int width, int height, int bpp, uint32_t seed, int extraStride) {
  Plane p;
  p.width = width;
  p.height = height;
  p.bpp = bpp;
  p.stride = width * bpp + extraStride;
  p.data.resize(static_cast<size_t>(p.stride) * height);
  std::mt19937 rng(seed);
  // The padding bytes are random too, so reading them changes a result. The standard fixes the
  // mt19937 sequence, so a seed gives the same picture on every platform.
  for (auto& b : p.data) b = static_cast<uint8_t>(rng());
  return p;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Start and step of one axis in 16.16; dst must be positive. The step is rounded down, and point
// and linear filtering start half a step in, at the centre of the first destination pixel.
Slope slope(int src, int dst, int filter) {
  const int64_t step = (int64_t{src} << 16) / dst;
  if (filter != 2) return {step / 2, step};
  // The step is at least 65536 here, so the start cannot become negative.
  if (dst <= src) return {step / 2 - 32768, step};
  if (src == 1) return {0, 0};  // one source pixel: every destination pixel is that pixel
  // Taking off 65537 keeps the last position just short of pixel src - 1, so its right tap exists.
  // For 20 to 23 the step is 56599 and position 22 is pixel 18 with fraction 65530. As src is at
  // least 2 here, dst - 1 is not zero.
  return {0, ((int64_t{src} << 16) - 65537) / (dst - 1)};
}

namespace {

int blend(int a, int b, int f) {
  if (f == 0) return a;
  if (f == 128) return (a + b + 1) >> 1;
  return (a * (256 - f) + b * f + 128) >> 8;
}

// The column tap pair of position x in a row of w pixels; the right tap past the row repeats the last
// pixel.
int taps16(const uint8_t* row, int w, int bpp, int k, int64_t x) {
  const int64_t xi = x >> 16;
  const int a = row[xi * bpp + k];
  const int b = row[std::min<int64_t>(xi + 1, w - 1) * bpp + k];
  // The shift rounds down, for falling edges too: a = 100, b = 99 and fraction 16666 give -16666
  // >> 16 = -1, so 99.
  return (a + (((b - a) * static_cast<int>(x & 0xFFFF)) >> 16)) & 255;
}
int taps7(const uint8_t* row, int w, int bpp, int k, int64_t x) {
  const int64_t xi = x >> 16;
  const int a = row[xi * bpp + k];
  const int b = row[std::min<int64_t>(xi + 1, w - 1) * bpp + k];
  // The upper seven bits of the fraction: one half, 32768, becomes 64. The weights add up to 127,
  // so even at fraction 0 a pixel loses a little: 200 x 127 >> 7 = 198.
  const int f = static_cast<int>((x >> 9) & 127);
  return (a * (127 - f) + b * f) >> 7;
}

// Refers to the source without copying it, so the plane must outlive the scaler. The caller sizes
// out to dw x dh x bpp, and put does not check its indices.
struct Scaler {
  const Plane& s;
  int dw, dh, filter;
  std::vector<uint8_t> out;
  int bpp() const { return s.bpp; }
  const uint8_t* row(int64_t y) const { return s.data.data() + static_cast<size_t>(y) * s.stride; }
  void put(int i, int j, int k, int v) { out[(static_cast<size_t>(j) * dw + i) * bpp() + k] = static_cast<uint8_t>(v); }

  // Column filter of one whole row: the 1-byte formula, the 7-bit one for 4-byte pixels, and for 3-byte
  // pixels the 7-bit one on the largest multiple of 16 pixels and the 1-byte formula after it.
  int column(const uint8_t* r, int w, int i, int k, int64_t x) const {
    if (bpp() == 1) return taps16(r, w, 1, k, x);
    if (bpp() == 4) return taps7(r, w, 4, k, x);
    // For dw = 20 columns 0 to 15 use the 7-bit weights and 16 to 19 the 16-bit formula; for dw
    // below 16 the whole row uses the latter.
    return i < (dw & ~15) ? taps7(r, w, 3, k, x) : taps16(r, w, 3, k, x);
  }
  std::vector<uint8_t> blendRows(int64_t y, int f) const {
    const int frac = f == 0 ? 0 : static_cast<int>((y >> 8) & 255);
    std::vector<uint8_t> r(static_cast<size_t>(s.width) * bpp());
    for (size_t q = 0; q < r.size(); ++q) {
      // At fraction 0 the row below is not touched, which matters on the last row, where there is
      // none.
      r[q] = static_cast<uint8_t>(blend(row(y >> 16)[q], frac ? row((y >> 16) + 1)[q] : 0, frac));
    }
    return r;
  }
};

}  // namespace

std::vector<uint8_t> scalePlane(const Plane& src, int dw, int dh, int filter) {
  Scaler c{src, dw, dh, filter, std::vector<uint8_t>(static_cast<size_t>(dw) * dh)};
  const int sw = src.width, sh = src.height;
  // With equal heights there is nothing to blend vertically. Lowering the filter here, before
  // slope is called, also moves the horizontal start to half a step.
  const int f = (filter == 2 && dh == sh) ? 1 : filter;
  if (dw == sw && dh == sh) {
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i) c.put(i, j, 0, src.at(i, j));
  } else if (dw == sw && f != 3) {
    const int64_t dy = (int64_t{sh} << 16) / dh;
    // The highest position is row sh - 2 with fraction 65535, so a row below is there to blend
    // with. A single row is pinned to 0.
    const int64_t maxY = sh > 1 ? (int64_t{sh} << 16) - 65537 : 0;
    for (int j = 0; j < dh; ++j) {
      const std::vector<uint8_t> r = c.blendRows(std::min(j * dy, maxY), f);
      for (int i = 0; i < dw; ++i) c.put(i, j, 0, r[i]);
    }
  } else if (dw == 2 * sw && dh == 2 * sh && f != 0) {
    auto h = [&](int y, int i) {
      const int k = i / 2;
      if (k >= sw - 1) return static_cast<int>(src.at(sw - 1, y));
      return i % 2 == 0 ? src.at(k, y) : (src.at(k, y) + src.at(k + 1, y) + 1) >> 1;
    };
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i) {
        const int k = j / 2;
        // Odd rows average two horizontally doubled rows, and the last two destination rows both
        // take the last source row.
        const int v = (k >= sh - 1 || j % 2 == 0) ? h(std::min(k, sh - 1), i) : (h(k, i) + h(k + 1, i) + 1) >> 1;
        c.put(i, j, 0, v);
      }
  } else if (sw == 2 * dw && sh == 2 * dh) {
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i) {
        int v;
        if (f == 0) {
          v = src.at(2 * i + 1, 2 * j + 1);
        } else if (f == 1) {
          v = (src.at(2 * i, 2 * j) + src.at(2 * i + 1, 2 * j) + 1) >> 1;
        } else {
          v = (src.at(2 * i, 2 * j) + src.at(2 * i + 1, 2 * j) + src.at(2 * i, 2 * j + 1) +
               src.at(2 * i + 1, 2 * j + 1) + 2) >> 2;
        }
        c.put(i, j, 0, v);
      }
  } else if (f != 0) {
    const Slope sx = slope(sw, dw, f), sy = slope(sh, dh, f);
    // Unlike the limit for height-only changes, this one is the last row itself at fraction 0,
    // which needs no row below.
    const int64_t maxY = int64_t{sh - 1} << 16;
    for (int j = 0; j < dh; ++j) {
      if (dh > sh) {
        // Enlargement: the two filtered rows around y, the last row alone at or past it.
        const int64_t y = std::min(sy.start, maxY) + j * sy.step;
        const int64_t yi = y >> 16;
        for (int i = 0; i < dw; ++i) {
          const int64_t x = sx.start + i * sx.step;
          if (yi >= sh - 1) {
            c.put(i, j, 0, c.column(c.row(sh - 1), sw, i, 0, x));
          } else {
            const int a = c.column(c.row(yi), sw, i, 0, x);
            const int b = c.column(c.row(yi + 1), sw, i, 0, x);
            c.put(i, j, 0, f == 1 ? a : blend(a, b, static_cast<int>((y >> 8) & 255)));
          }
        }
      } else {
        // The position is clamped twice: once at the start and again after the steps, so the later
        // rows cannot pass the last source row.
        const int64_t y = std::min(std::min(sy.start, maxY) + j * sy.step, maxY);
        const std::vector<uint8_t> r = c.blendRows(y, f == 1 ? 0 : f);
        for (int i = 0; i < dw; ++i) c.put(i, j, 0, c.column(r.data(), sw, i, 0, sx.start + i * sx.step));
      }
    }
  } else {
    // Starting half a step in keeps the last position inside the source: 10 to 5 reads pixels 1,
    // 3, 5, 7 and 9.
    const Slope sx = slope(sw, dw, 0), sy = slope(sh, dh, 0);
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i) c.put(i, j, 0, src.at(static_cast<int>((sx.start + i * sx.step) >> 16),
                                                       static_cast<int>((sy.start + j * sy.step) >> 16)));
  }
  return c.out;
}

std::vector<uint8_t> scalePacked(const Plane& src, int dw, int dh, int filter) {
  const int bpp = src.bpp;
  Scaler c{src, dw, dh, filter, std::vector<uint8_t>(static_cast<size_t>(dw) * dh * bpp)};
  const int sw = src.width, sh = src.height;
  // The slopes use the filter as given, before f is lowered, so bilinear with equal heights keeps
  // its start half a pixel earlier. scalePlane lowers the filter first; the two must not be merged
  // without keeping that difference.
  const Slope sx = slope(sw, dw, filter), sy = slope(sh, dh, filter);
  int f = (filter == 2 && sh == dh) ? 1 : filter;
  const bool whole = (sx.step & 0xFFFF) == 0 && (sy.step & 0xFFFF) == 0;
  // Bit 65536 is the lowest whole bit, so this tests for odd steps: 3.0 is 196608 and has it, 2.0
  // is 131072 and has not. An odd step puts the centre on a pixel, so no averaging is needed.
  if (whole && (sx.step & 65536) && (sy.step & 65536)) f = 0;
  if (whole && sx.step == 65536 && sy.step == 65536) {
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i)
        for (int k = 0; k < bpp; ++k) c.put(i, j, k, src.at(i, j, k));
    return c.out;
  }
  // A vertical step of 0, from one row made taller by filter 2, would also pass as even and is
  // excluded. A step of 4.0 is allowed: the box then starts at 1.5 and averages rows 1 and 2 of
  // each four.
  if (whole && sx.step == 131072 && sy.step != 0 && !(sy.step & 65536)) {
    // Halving by whole pixels; the source row advances by the whole vertical step.
    const int64_t col0 = f == 2 ? sx.start >> 16 : (sx.start >> 16) - 1;
    for (int j = 0; j < dh; ++j) {
      const int64_t y = (sy.start >> 16) + j * (sy.step >> 16);
      for (int i = 0; i < dw; ++i)
        for (int k = 0; k < bpp; ++k) {
          const int x = static_cast<int>(col0 + 2 * i);
          int v;
          if (f == 0) v = src.at(x + 1, static_cast<int>(y), k);
          else if (f == 1) v = (src.at(x, static_cast<int>(y), k) + src.at(x + 1, static_cast<int>(y), k) + 1) >> 1;
          else v = (src.at(x, static_cast<int>(y), k) + src.at(x + 1, static_cast<int>(y), k) +
                    src.at(x, static_cast<int>(y) + 1, k) + src.at(x + 1, static_cast<int>(y) + 1, k) + 2) >> 2;
          c.put(i, j, k, v);
        }
    }
    return c.out;
  }
  // Filters 0 and 1 start at 32768 for this step and fail the second test, so they go on to the
  // code below. Unlike the height-only path of scalePlane, the rows start where slope says.
  if (sx.step == 65536 && (sx.start & 0xFFFF) == 0) {
    const int64_t maxY = sh > 1 ? (int64_t{sh} << 16) - 65537 : 0;
    const int64_t x0 = sx.start >> 16;
    for (int j = 0; j < dh; ++j) {
      const int64_t y = std::min(sy.start + j * sy.step, maxY);
      const int frac = f == 0 ? 0 : static_cast<int>((y >> 8) & 255);
      for (int i = 0; i < dw; ++i)
        for (int k = 0; k < bpp; ++k) {
          const int a = src.at(static_cast<int>(x0 + i), static_cast<int>(y >> 16), k);
          const int b = frac ? src.at(static_cast<int>(x0 + i), static_cast<int>(y >> 16) + 1, k) : 0;
          c.put(i, j, k, blend(a, b, frac));
        }
    }
    return c.out;
  }
  if (f == 0) {
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i)
        for (int k = 0; k < bpp; ++k)
          c.put(i, j, k, src.at(static_cast<int>((sx.start + i * sx.step) >> 16),
                                static_cast<int>((sy.start + j * sy.step) >> 16), k));
    return c.out;
  }
  const int64_t maxY = int64_t{sh - 1} << 16;
  for (int j = 0; j < dh; ++j) {
    // Decided by the step, not the sizes, so a one-row source with step 0 comes here and takes its
    // last row throughout.
    if (sy.step < 65536) {
      const int64_t y = std::min(sy.start, maxY) + j * sy.step;
      const int64_t yi = y >> 16;
      for (int i = 0; i < dw; ++i)
        for (int k = 0; k < bpp; ++k) {
          const int64_t x = sx.start + i * sx.step;
          if (yi >= sh - 1) {
            c.put(i, j, k, c.column(c.row(sh - 1), sw, i, k, x));
          } else {
            const int a = c.column(c.row(yi), sw, i, k, x);
            const int b = c.column(c.row(yi + 1), sw, i, k, x);
            c.put(i, j, k, f == 1 ? a : blend(a, b, static_cast<int>((y >> 8) & 255)));
          }
        }
    } else {
      const int64_t y = std::min(std::min(sy.start, maxY) + j * sy.step, maxY);
      const std::vector<uint8_t> r = c.blendRows(y, f == 1 ? 0 : f);
      for (int i = 0; i < dw; ++i)
        for (int k = 0; k < bpp; ++k) c.put(i, j, k, c.column(r.data(), sw, i, k, sx.start + i * sx.step));
    }
  }
  return c.out;
}

}  // namespace ref
