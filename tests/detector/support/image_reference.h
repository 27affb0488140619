// Plain per-pixel references for the image scalers, written from the scaling rules (slopes, taps,
// rounding) without the row buffers and kernels of the library, and small image helpers.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace ref {

struct Plane {
  int width = 0;
  int height = 0;
  int stride = 0;
  int bpp = 1;
  std::vector<uint8_t> data;  // exactly stride x height bytes, so that a read past it is caught
  uint8_t at(int x, int y, int k = 0) const { return data[static_cast<size_t>(y) * stride + x * bpp + k]; }
};

Plane randomPlane(int width, int height, int bpp, uint32_t seed, int extraStride = 0);
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed);

// 16.16 slope of one axis for a filter: {start, step}.
struct Slope {
  int64_t start;
  int64_t step;
};
Slope slope(int src, int dst, int filter);

// The whole scaling of one plane of whole pixels (bpp 1 for scalePlane, 3 or 4 for the packed scaler),
// destination packed with stride width x bpp.
std::vector<uint8_t> scalePlane(const Plane& src, int dstWidth, int dstHeight, int filter);
std::vector<uint8_t> scalePacked(const Plane& src, int dstWidth, int dstHeight, int filter);

}  // namespace ref
