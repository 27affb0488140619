// The plane kernels against plain scalar references written from the formulas (exact: the arithmetic
// order is fixed), on awkward widths, with guard bytes around the destination and guard pages around
// the source so that any read or write outside the planes fails the test.
#include "extension/plane_kernels.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using cadeno::bulgeWarpPlane;
using cadeno::resamplePlane;
using cadeno::resamplePlaneBilinear;
using cadeno::resamplePlaneNearest;
using cadeno::warpPlane;
using cadeno::zoomBlendPlane;

// ---- references ----------------------------------------------------------------------------------

int32_t clampIndex(int64_t i, int32_t last) { return static_cast<int32_t>(i < 0 ? 0 : (i > last ? last : i)); }

void refBilinear(const uint8_t* src, int32_t stride, int32_t srcH, uint8_t* dst, int32_t dstW,
                 int32_t dstH, float x0, float y0, float cw, float ch) {
  const float stepX = cw / static_cast<float>(dstW);
  const float stepY = ch / static_cast<float>(dstH);
  for (int32_t y = 0; y < dstH; ++y) {
    const float fy = stepY * static_cast<float>(y) + y0;
    const int64_t iy = static_cast<int64_t>(std::floor(fy));
    const uint32_t wy = static_cast<uint32_t>(std::trunc((fy - std::floor(fy)) * 256.0f));
    const int32_t r0 = clampIndex(iy, srcH - 1);
    const int32_t r1 = clampIndex(iy + 1, srcH - 1);
    for (int32_t x = 0; x < dstW; ++x) {
      const float fx = x0 + stepX * static_cast<float>(x);
      const int64_t ix = static_cast<int64_t>(std::floor(fx));
      const uint32_t wx = static_cast<uint32_t>(std::nearbyint((fx - std::floor(fx)) * 256.0f));
      const int32_t c0 = clampIndex(ix, stride - 1);
      const int32_t c1 = clampIndex(ix + 1, stride - 1);
      auto p = [&](int32_t r, int32_t c) -> uint32_t { return src[r * stride + c]; };
      const uint32_t top = (p(r0, c0) * (256 - wx) + p(r0, c1) * wx) >> 8;
      const uint32_t bottom = (p(r1, c0) * (256 - wx) + p(r1, c1) * wx) >> 8;
      const uint32_t v = (top * (256 - wy) + bottom * wy) >> 8;
      dst[y * dstW + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

void refNearest(const uint8_t* src, int32_t stride, int32_t srcH, uint8_t* dst, int32_t dstW,
                int32_t dstH, float x0, float y0, float cw, float ch) {
  const float stepX = cw / static_cast<float>(dstW);
  const float stepY = ch / static_cast<float>(dstH);
  for (int32_t y = 0; y < dstH; ++y) {
    const int32_t r = clampIndex(std::lround(stepY * static_cast<float>(y) + y0), srcH - 1);
    for (int32_t x = 0; x < dstW; ++x) {
      const int32_t c = clampIndex(std::lround(stepX * static_cast<float>(x) + x0), stride - 1);
      dst[y * dstW + x] = src[r * stride + c];
    }
  }
}

void refWarp(bool bulge, uint8_t* plane, int32_t stride, int32_t w, int32_t h, float cx, float cy,
             float rx, float ry, float scale, float strength) {
  const std::vector<uint8_t> copy(plane, plane + static_cast<size_t>(h) * stride);
  const float cxp = static_cast<float>(w) * cx;
  const float cyp = static_cast<float>(h) * cy;
  for (int32_t y = 0; y < h; ++y) {
    const float sy =
        static_cast<float>(0.08 * h + static_cast<double>(cyp + (static_cast<float>(y) - cyp) / scale));
    const float dyv = static_cast<float>(1.1 * static_cast<double>(cyp) - static_cast<double>(sy));
    const float dy2 = dyv * dyv / (ry * ry);
    for (int32_t x = 0; x < w; ++x) {
      const float sx = cxp + (static_cast<float>(x) - cxp) / scale;
      uint8_t& px = plane[y * stride + x];
      if (!(sx >= 0.0f && sy >= 0.0f && sx <= static_cast<float>(w - 1) &&
            sy <= static_cast<float>(h - 1))) {
        continue;
      }
      const float s = copy[std::lround(sy) * stride + std::lround(sx)];
      // Strengths outside 0..1 (never the filter's) can leave 0..255: such values clamp.
      auto byte = [](float v) { return static_cast<uint8_t>(std::trunc(std::min(std::max(v, 0.0f), 255.0f))); };
      if (bulge) {
        const float d = std::sqrt(dy2 + (cxp - sx) * (cxp - sx) / (rx * rx));
        if (!(d <= 1.0f)) continue;
        const float a = (1.0f - d) * strength;
        px = byte(a * s + (1.0f - a) * static_cast<float>(px));
      } else {
        px = byte(s * strength + (1.0f - strength) * static_cast<float>(px));
      }
    }
  }
}

// ---- fixtures ------------------------------------------------------------------------------------

// A plane whose bytes sit directly against inaccessible pages on both sides: at the start of its first
// page (atStart) or at the end of its last one, so that a read one byte before or after faults.
class GuardedPlane {
 public:
  GuardedPlane(int32_t stride, int32_t height, bool atStart) : stride_(stride), height_(height) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = static_cast<size_t>(stride) * height;
    const size_t inner = (bytes + page - 1) / page * page;
    total_ = inner + 2 * page;
    void* m = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(m, MAP_FAILED);
    base_ = static_cast<uint8_t*>(m);
    EXPECT_EQ(mprotect(base_ + page, inner, PROT_READ | PROT_WRITE), 0);
    data_ = atStart ? base_ + page : base_ + page + inner - bytes;
    // A smooth but not linear picture: every neighbour differs.
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < stride; ++x) {
        data_[y * stride + x] = static_cast<uint8_t>((x * 37 + y * 91 + (x * y) % 13) & 0xFF);
      }
    }
  }
  ~GuardedPlane() { munmap(base_, total_); }
  GuardedPlane(const GuardedPlane&) = delete;
  GuardedPlane& operator=(const GuardedPlane&) = delete;
  uint8_t* data() { return data_; }
  int32_t stride() const { return stride_; }
  int32_t height() const { return height_; }

 private:
  int32_t stride_;
  int32_t height_;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t total_ = 0;
};

// Destination with guard bytes before and after.
class GuardedDst {
 public:
  static constexpr size_t kGuard = 32;
  static constexpr uint8_t kByte = 0xC3;
  explicit GuardedDst(size_t n) : n_(n), buf_(n + 2 * kGuard, kByte) {}
  uint8_t* data() { return buf_.data() + kGuard; }
  std::vector<uint8_t> contents() const {
    return std::vector<uint8_t>(buf_.begin() + kGuard, buf_.begin() + kGuard + n_);
  }
  bool guardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (buf_[i] != kByte || buf_[kGuard + n_ + i] != kByte) return false;
    }
    return true;
  }

 private:
  size_t n_;
  std::vector<uint8_t> buf_;
};

// A fixed pseudo-random sequence (a linear congruential generator): the same cases on every run.
class Sequence {
 public:
  explicit Sequence(uint32_t seed) : state_(seed) {}
  uint32_t next(uint32_t n) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % n;
  }
  float uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next(1 << 16)) / 65536.0f; }

 private:
  uint32_t state_;
};

struct ResampleCase {
  int32_t srcW, srcH, dstW, dstH;
  float x0, y0, cw, ch;
};

void PrintTo(const ResampleCase& c, std::ostream* os) {
  *os << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH << " window (" << c.x0 << ", "
      << c.y0 << ", " << c.cw << ", " << c.ch << ")";
}

// Awkward widths for both the destination (block tails, rows under one block) and the source, windows
// inside the plane, touching its far edges (the neighbour past the edge must be clamped), and
// magnifying the whole plane (the last samples round up to the far edge).
const ResampleCase kResampleCases[] = {
    {17, 9, 17, 9, 0, 0, 17, 9},          // whole plane, same size
    {1, 1, 1, 1, 0, 0, 1, 1},
    {2, 2, 1, 1, 0, 0, 2, 2},
    {7, 5, 7, 5, 0, 0, 7, 5},
    {8, 3, 8, 3, 0, 0, 8, 3},
    {40, 30, 1, 1, 3.5f, 2.25f, 30, 20},
    {40, 30, 7, 5, 3.5f, 2.25f, 30, 20},
    {40, 30, 8, 6, 3.5f, 2.25f, 30, 20},
    {40, 30, 9, 7, 3.5f, 2.25f, 30, 20},
    {40, 30, 15, 11, 1.3f, 0.7f, 37.9f, 28.6f},
    {40, 30, 16, 12, 1.3f, 0.7f, 37.9f, 28.6f},
    {40, 30, 17, 13, 1.3f, 0.7f, 37.9f, 28.6f},
    {40, 30, 20, 30, 0, 0, 40, 30},
    {40, 30, 33, 29, 5.1f, 3.3f, 34.9f, 26.7f},   // window ends at the far edges
    {33, 17, 66, 34, 0, 0, 33, 17},      // magnify the whole plane
    {33, 17, 33, 17, 0, 0, 33, 17},
    {9, 7, 9, 7, 0.5f, 0.5f, 8.5f, 6.5f},
    {15, 4, 15, 4, 0.25f, 0, 14.75f, 4},
    {64, 48, 64, 48, 3.2f, 2.4f, 59.26f, 44.44f},  // a zoomed crop as the filter makes it
    {3, 2, 3, 2, 0, 0, 3, 2},            // chroma of a 7 x 5 frame
    {1, 5, 9, 5, 0, 0, 1, 5},            // one-column source, full blocks
    {2, 3, 17, 3, 0, 0, 2, 3},
    // Windows reaching before the plane or past its far edge: the clamped neighbours coincide.
    {20, 10, 16, 10, -2.5f, -1.5f, 20, 10},
    {20, 10, 19, 10, 15.5f, 7.25f, 10, 10},
};

class ResampleTest : public ::testing::TestWithParam<ResampleCase> {};

using ResampleFn = void (*)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, int32_t, float, float,
                            float, float);

TEST_P(ResampleTest, MatchesReferenceAndStaysInPlanes) {
  const ResampleCase& c = GetParam();
  struct Kernel {
    const char* name;
    ResampleFn kernel;
    ResampleFn reference;
  };
  for (const Kernel& k : {Kernel{"bilinear", resamplePlaneBilinear, refBilinear},
                          Kernel{"nearest", resamplePlaneNearest, refNearest}}) {
    for (bool atStart : {false, true}) {
      GuardedPlane src(c.srcW, c.srcH, atStart);
      const size_t n = static_cast<size_t>(c.dstW) * c.dstH;
      GuardedDst dst(n);
      std::vector<uint8_t> want(n);
      k.kernel(src.data(), c.srcW, c.srcH, dst.data(), c.dstW, c.dstH, c.x0, c.y0, c.cw, c.ch);
      k.reference(src.data(), c.srcW, c.srcH, want.data(), c.dstW, c.dstH, c.x0, c.y0, c.cw, c.ch);
      EXPECT_EQ(dst.contents(), want) << k.name;
      EXPECT_TRUE(dst.guardsIntact()) << k.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, ResampleTest, ::testing::ValuesIn(kResampleCases));

// Many windows from a fixed pseudo-random sequence: enlarging and reducing by up to 3 (so that a
// block's columns span more or less than 16 source bytes, in one row mixed), mirrored (negative
// sizes), reaching past the plane's edges, over sources narrower and wider than 16 columns and
// destinations with and without a partial last block. Byte-exact against the reference, and the
// guard pages catch any read past the plane.
TEST(Resample, RandomWindowsMatchTheReference) {
  Sequence seq(12345);
  auto next = [&seq](uint32_t n) { return seq.next(n); };
  auto uniform = [&seq](float lo, float hi) { return seq.uniform(lo, hi); };
  for (int i = 0; i < 300; ++i) {
    const int32_t srcW = 1 + static_cast<int32_t>(next(90));
    const int32_t srcH = 1 + static_cast<int32_t>(next(12));
    const int32_t dstW = 1 + static_cast<int32_t>(next(70));
    const int32_t dstH = 1 + static_cast<int32_t>(next(6));
    const float reach = i % 5 == 0 ? 1.3f : 1.0f;  // one case in five reaches past the plane
    const float cw = uniform(-0.2f, 3.0f * reach) * static_cast<float>(dstW);
    const float ch = uniform(0.0f, reach) * static_cast<float>(srcH);
    const float x0 = uniform(i % 7 == 0 ? -3.0f : 0.0f, static_cast<float>(srcW) * reach);
    const float y0 = uniform(0.0f, static_cast<float>(srcH) * reach - ch);
    const ResampleCase c{srcW, srcH, dstW, dstH, x0, y0 < 0 ? 0 : y0, cw, ch};
    for (bool atStart : {false, true}) {
      GuardedPlane src(c.srcW, c.srcH, atStart);
      const size_t n = static_cast<size_t>(c.dstW) * c.dstH;
      GuardedDst dst(n);
      std::vector<uint8_t> want(n);
      resamplePlaneBilinear(src.data(), c.srcW, c.srcH, dst.data(), c.dstW, c.dstH, c.x0, c.y0, c.cw, c.ch);
      refBilinear(src.data(), c.srcW, c.srcH, want.data(), c.dstW, c.dstH, c.x0, c.y0, c.cw, c.ch);
      ASSERT_EQ(dst.contents(), want) << ::testing::PrintToString(c);
      ASSERT_TRUE(dst.guardsIntact()) << ::testing::PrintToString(c);
      GuardedDst nearest(n);
      resamplePlaneNearest(src.data(), c.srcW, c.srcH, nearest.data(), c.dstW, c.dstH, c.x0, c.y0, c.cw, c.ch);
      refNearest(src.data(), c.srcW, c.srcH, want.data(), c.dstW, c.dstH, c.x0, c.y0, c.cw, c.ch);
      ASSERT_EQ(nearest.contents(), want) << ::testing::PrintToString(c);
      ASSERT_TRUE(nearest.guardsIntact()) << ::testing::PrintToString(c);
    }
  }
}

// The frame sizes the filter meets, with the windows of its zoom and sway tracks: the 1280 x 720 luma
// plane and its chroma, and a 640 x 360 one.
TEST(Resample, FilterWindowsOnFullSizePlanesMatchTheReference) {
  struct Plane {
    int32_t w, h;
  };
  struct Window {
    float x, y, size;  // fractions of the plane
  };
  for (const Plane& p : {Plane{1280, 720}, Plane{640, 360}, Plane{321, 181}}) {
    for (const Window& win : {Window{0.0370370f, 0.0370370f, 0.9259259f}, Window{0.1f, 0.2f, 0.8f},
                              Window{0.0f, 0.0f, 1.0f}, Window{0.2f, 0.0769231f, 0.9230769f}}) {
      GuardedPlane src(p.w, p.h, false);
      const size_t n = static_cast<size_t>(p.w) * p.h;
      std::vector<uint8_t> got(n);
      std::vector<uint8_t> want(n);
      const float x0 = win.x * static_cast<float>(p.w);
      const float y0 = win.y * static_cast<float>(p.h);
      const float cw = win.size * static_cast<float>(p.w);
      const float ch = win.size * static_cast<float>(p.h);
      resamplePlaneBilinear(src.data(), p.w, p.h, got.data(), p.w, p.h, x0, y0, cw, ch);
      refBilinear(src.data(), p.w, p.h, want.data(), p.w, p.h, x0, y0, cw, ch);
      EXPECT_EQ(got, want) << p.w << "x" << p.h << " window " << win.x << ", " << win.y << ", " << win.size;
      resamplePlaneNearest(src.data(), p.w, p.h, got.data(), p.w, p.h, x0, y0, cw, ch);
      refNearest(src.data(), p.w, p.h, want.data(), p.w, p.h, x0, y0, cw, ch);
      EXPECT_EQ(got, want) << p.w << "x" << p.h << " nearest";
    }
  }
}

TEST(Resample, WholePlaneWindowReproducesThePlane) {
  for (int32_t w : {1, 7, 8, 9, 15, 16, 17, 31}) {
    GuardedPlane src(w, 5, false);
    for (int32_t quality : {0, 1}) {
      std::vector<uint8_t> dst(static_cast<size_t>(w) * 5);
      resamplePlane(src.data(), w, 5, dst.data(), w, 5, quality, 0, 0, static_cast<float>(w), 5);
      EXPECT_EQ(0, std::memcmp(dst.data(), src.data(), dst.size())) << "width " << w << " quality " << quality;
    }
  }
}

// Known weights: columns 10 and 11 at 10.25 (wx 64) and 10.75 (wx 192); nearest rounds 10.5 up.
TEST(Resample, FractionalColumnsUseTheirWeights) {
  std::vector<uint8_t> src(40 * 2);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 40; ++x) src[y * 40 + x] = static_cast<uint8_t>(4 * x);
  }
  struct Expect {
    float x0;
    int32_t plus;
  };
  for (const Expect& e : {Expect{10.25f, 1}, Expect{10.75f, 3}}) {
    std::vector<uint8_t> dst(8 * 2);
    resamplePlaneBilinear(src.data(), 40, 2, dst.data(), 8, 2, e.x0, 0, 8, 2);
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(dst[k], 4 * (10 + k) + e.plus) << "x0 " << e.x0 << " k " << k;
  }
  uint8_t one = 0;
  resamplePlaneNearest(src.data(), 40, 2, &one, 1, 1, 10.5f, 0, 1, 1);
  EXPECT_EQ(one, 4 * 11);
}

// Windows the filter never makes (not finite, outside the plane) still read only the plane.
TEST(Resample, WildWindowsStayInsideThePlane) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float windows[][4] = {{nan, nan, nan, nan}, {inf, 0, 10, 10}, {-inf, -inf, inf, inf},
                              {-50, -50, 500, 500}, {1e9f, 1e9f, 1e9f, 1e9f}, {5, 5, -30, -30}};
  for (bool atStart : {false, true}) {
    GuardedPlane src(13, 11, atStart);
    for (const auto& win : windows) {
      for (int32_t dstW : {3, 8, 13}) {
        for (int32_t quality : {0, 1}) {
          GuardedDst dst(static_cast<size_t>(dstW) * 4);
          resamplePlane(src.data(), 13, 11, dst.data(), dstW, 4, quality, win[0], win[1], win[2], win[3]);
          EXPECT_TRUE(dst.guardsIntact());
        }
      }
    }
  }
}

TEST(Resample, EmptyDestinationWritesNothing) {
  GuardedPlane src(8, 8, false);
  for (int32_t quality : {0, 1}) {
    GuardedDst dst(0);
    resamplePlane(src.data(), 8, 8, dst.data(), 8, 0, quality, 0, 0, 8, 8);
    resamplePlane(src.data(), 8, 8, dst.data(), 0, 8, quality, 0, 0, 8, 8);
    EXPECT_TRUE(dst.guardsIntact());
  }
}

// ---- warps ---------------------------------------------------------------------------------------

struct WarpCase {
  int32_t stride, w, h;
  float cx, cy, rx, ry, scale, strength;
};

void PrintTo(const WarpCase& c, std::ostream* os) {
  *os << c.w << "x" << c.h << " stride " << c.stride << " centre (" << c.cx << ", " << c.cy
      << ") radii (" << c.rx << ", " << c.ry << ") scale " << c.scale << " strength " << c.strength;
}

const WarpCase kWarpCases[] = {
    {64, 64, 48, 0.5f, 0.4f, 14.4f, 18.0f, 1.8f, 0.45f},
    {70, 64, 48, 0.5f, 0.4f, 14.4f, 18.0f, 1.8f, 0.45f},   // padding right of the rows
    {32, 32, 24, 0.3f, 0.7f, 7.2f, 9.0f, 2.5f, 0.6f},      // ellipse across the plane's edges
    {17, 17, 9, 0.5f, 0.4f, 40.0f, 40.0f, 1.5f, 0.6f},     // ellipse larger than the plane
    {9, 9, 7, 0.2f, 0.2f, 3.0f, 2.0f, 1.2f, 0.3f},
    {1, 1, 1, 0.5f, 0.5f, 1.0f, 1.0f, 2.0f, 0.6f},
    {64, 64, 48, 0.5f, 0.4f, 14.4f, 18.0f, 1.0f, 0.6f},    // scale 1: the shifted source itself
    {64, 64, 48, 0.5f, 0.4f, 14.4f, 18.0f, 2.0f, 0.0f},    // strength 0: pixels keep their values
    {64, 64, 48, 0.95f, 0.95f, 14.4f, 18.0f, 0.7f, 0.5f},  // shrinking, sources past the edges
    // Wider than one strip of column positions, with a partial last strip.
    {600, 600, 40, 0.45f, 0.5f, 150.0f, 14.0f, 1.6f, 0.5f},
    {530, 513, 30, 0.7f, 0.3f, 260.0f, 20.0f, 0.8f, 0.6f},
};

class WarpTest : public ::testing::TestWithParam<WarpCase> {};

TEST_P(WarpTest, MatchesReferenceAndStaysInPlane) {
  const WarpCase& c = GetParam();
  for (bool bulge : {true, false}) {
    for (bool atStart : {false, true}) {
      GuardedPlane plane(c.stride, c.h, atStart);
      std::vector<uint8_t> want(plane.data(), plane.data() + static_cast<size_t>(c.stride) * c.h);
      GuardedDst scratch(static_cast<size_t>(c.stride) * c.h);
      warpPlane(plane.data(), scratch.data(), c.stride, c.w, c.h, bulge ? 1 : 0, c.cx, c.cy, c.rx, c.ry,
                c.scale, c.strength);
      refWarp(bulge, want.data(), c.stride, c.w, c.h, c.cx, c.cy, c.rx, c.ry, c.scale, c.strength);
      EXPECT_EQ(0, std::memcmp(plane.data(), want.data(), want.size())) << (bulge ? "bulge" : "zoom blend");
      EXPECT_TRUE(scratch.guardsIntact());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Planes, WarpTest, ::testing::ValuesIn(kWarpCases));

// Many warps from a fixed pseudo-random sequence, as the resamplers' random windows: odd and even
// widths below, at and above one vector block and one strip, padded strides, centres and ellipses inside
// the plane, across its edges and outside it, magnifications that keep a block's sources within 16
// bytes and reductions that do not, strengths of the filter's range and beyond it (the clamp to 0..255).
// Byte-exact against the reference; the guard pages catch any read past the plane.
TEST(Warp, RandomWarpsMatchTheReference) {
  Sequence seq(777);
  auto next = [&seq](uint32_t n) { return seq.next(n); };
  auto uniform = [&seq](float lo, float hi) { return seq.uniform(lo, hi); };
  for (int i = 0; i < 400; ++i) {
    const int32_t w = 1 + static_cast<int32_t>(next(i % 10 == 0 ? 700 : 90));
    const int32_t stride = w + static_cast<int32_t>(next(3) == 0 ? next(20) : 0);
    const int32_t h = 1 + static_cast<int32_t>(next(40));
    WarpCase c{stride, w, h, uniform(-0.3f, 1.3f), uniform(-0.3f, 1.3f),
               uniform(0.5f, 1.5f) * static_cast<float>(w), uniform(0.5f, 1.5f) * static_cast<float>(h),
               i % 4 == 0 ? uniform(0.3f, 1.0f) : uniform(1.0f, 3.0f),
               i % 9 == 0 ? uniform(-0.5f, 2.0f) : uniform(0.0f, 0.6f)};
    for (bool bulge : {true, false}) {
      GuardedPlane plane(c.stride, c.h, i % 2 == 0);
      std::vector<uint8_t> want(plane.data(), plane.data() + static_cast<size_t>(c.stride) * c.h);
      GuardedDst scratch(static_cast<size_t>(c.stride) * c.h);
      warpPlane(plane.data(), scratch.data(), c.stride, c.w, c.h, bulge ? 1 : 0, c.cx, c.cy, c.rx, c.ry,
                c.scale, c.strength);
      refWarp(bulge, want.data(), c.stride, c.w, c.h, c.cx, c.cy, c.rx, c.ry, c.scale, c.strength);
      ASSERT_EQ(0, std::memcmp(plane.data(), want.data(), want.size()))
          << (bulge ? "bulge " : "zoom blend ") << ::testing::PrintToString(c);
      ASSERT_TRUE(scratch.guardsIntact());
    }
  }
}

// The planes of the filter's frames with the swelling of mode 2: the 1280 x 720 luma plane and its
// chroma, an odd-sized one, at the keys' weakest and strongest moments.
TEST(Warp, FilterSwellingsOnFullSizePlanesMatchTheReference) {
  struct Plane {
    int32_t w, h;
    float radiusScale;  // 1.2 for luma, 0.6 for chroma, of a 200 x 240 face
  };
  for (const Plane& p : {Plane{1280, 720, 1.2f}, Plane{640, 360, 0.6f}, Plane{321, 181, 0.6f}}) {
    for (const float scale : {1.5f, 2.0f, 2.5f}) {
      for (const float strength : {0.05f, 0.6f}) {
        for (bool bulge : {true, false}) {
          GuardedPlane plane(p.w, p.h, false);
          std::vector<uint8_t> want(plane.data(), plane.data() + static_cast<size_t>(p.w) * p.h);
          std::vector<uint8_t> scratch(static_cast<size_t>(p.w) * p.h);
          const float rx = p.radiusScale * 200.0f;
          const float ry = p.radiusScale * 240.0f;
          warpPlane(plane.data(), scratch.data(), p.w, p.w, p.h, bulge ? 1 : 0, 0.45f, 0.4f, rx, ry, scale,
                    strength);
          refWarp(bulge, want.data(), p.w, p.w, p.h, 0.45f, 0.4f, rx, ry, scale, strength);
          EXPECT_EQ(0, std::memcmp(plane.data(), want.data(), want.size()))
              << p.w << "x" << p.h << " scale " << scale << " strength " << strength << (bulge ? " bulge" : " zoom blend");
        }
      }
    }
  }
}

TEST(Warp, BulgeChangesOnlyTheEllipseAndZoomBlendIgnoresRadii) {
  GuardedPlane a(64, 48, false);
  const std::vector<uint8_t> before(a.data(), a.data() + 64 * 48);
  std::vector<uint8_t> scratch(64 * 48);
  bulgeWarpPlane(a.data(), scratch.data(), 64, 64, 48, 0.5f, 0.4f, 8.0f, 8.0f, 2.0f, 0.6f);
  // Source rows lie 0.08 h below the magnified position, the ellipse is centred at 1.1 cy h: a pixel
  // changes only where its source falls inside it.
  int changed = 0;
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      if (a.data()[y * 64 + x] == before[y * 64 + x]) continue;
      ++changed;
      const float sx = 32.0f + (x - 32.0f) / 2.0f;
      const float sy = 0.08f * 48 + 19.2f + (y - 19.2f) / 2.0f;
      EXPECT_LE(std::hypot((sx - 32.0f) / 8.0f, (sy - 1.1f * 19.2f) / 8.0f), 1.01f) << x << "," << y;
    }
  }
  EXPECT_GT(changed, 50);

  // Zoom blend: the same result whatever the radii.
  GuardedPlane b(64, 48, false);
  GuardedPlane c(64, 48, false);
  zoomBlendPlane(b.data(), scratch.data(), 64, 64, 48, 0.5f, 0.4f, 1.0f, 1.0f, 1.7f, 0.6f);
  zoomBlendPlane(c.data(), scratch.data(), 64, 64, 48, 0.5f, 0.4f, 0.0f, 500.0f, 1.7f, 0.6f);
  EXPECT_EQ(0, std::memcmp(b.data(), c.data(), 64 * 48));
}

// A face box of width or height 0 gives zero radii: the bulge warp would divide by zero. A radius
// whose square is 0 in single precision is one too.
TEST(Warp, ZeroRadiiLeaveThePlane) {
  for (const float r : {0.0f, -0.0f, 1e-30f, std::numeric_limits<float>::quiet_NaN()}) {
    GuardedPlane p(32, 24, false);
    const std::vector<uint8_t> before(p.data(), p.data() + 32 * 24);
    std::vector<uint8_t> scratch(32 * 24);
    bulgeWarpPlane(p.data(), scratch.data(), 32, 32, 24, 0.5f, 0.4f, r, 10.0f, 2.0f, 0.6f);
    bulgeWarpPlane(p.data(), scratch.data(), 32, 32, 24, 0.5f, 0.4f, 10.0f, r, 2.0f, 0.6f);
    EXPECT_EQ(0, std::memcmp(p.data(), before.data(), before.size())) << "radius " << r;
  }
}

// Only the squares of the radii enter the ellipse: negative radii warp exactly like their magnitudes.
TEST(Warp, NegativeRadiiWarpLikeTheirMagnitudes) {
  GuardedPlane a(48, 40, false);
  GuardedPlane b(48, 40, false);
  std::vector<uint8_t> scratch(48 * 40);
  bulgeWarpPlane(a.data(), scratch.data(), 48, 48, 40, 0.5f, 0.4f, 12.0f, 15.0f, 1.8f, 0.5f);
  bulgeWarpPlane(b.data(), scratch.data(), 48, 48, 40, 0.5f, 0.4f, -12.0f, -15.0f, 1.8f, 0.5f);
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), 48 * 40));
  GuardedPlane untouched(48, 40, false);
  EXPECT_NE(0, std::memcmp(a.data(), untouched.data(), 48 * 40));
}

TEST(Warp, BadGeometryDoesNothing) {
  GuardedPlane p(16, 8, false);
  const std::vector<uint8_t> before(p.data(), p.data() + 16 * 8);
  GuardedDst scratch(16 * 8);
  for (int32_t quality : {0, 1}) {
    warpPlane(p.data(), scratch.data(), 16, 17, 8, quality, 0.5f, 0.5f, 4, 4, 2, 0.6f);  // w > stride
    warpPlane(p.data(), scratch.data(), 16, 16, 0, quality, 0.5f, 0.5f, 4, 4, 2, 0.6f);
    warpPlane(p.data(), scratch.data(), 16, 0, 8, quality, 0.5f, 0.5f, 4, 4, 2, 0.6f);
    warpPlane(p.data(), scratch.data(), 16, 16, 8, quality, 0.5f, 0.5f, 4, 4, 0.0f, 0.6f);  // scale 0
  }
  EXPECT_EQ(0, std::memcmp(p.data(), before.data(), before.size()));
  EXPECT_TRUE(scratch.guardsIntact());
}

}  // namespace
