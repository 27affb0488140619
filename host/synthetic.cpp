#include "host/synthetic.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace cadeno_host {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Scene {
  double w, h;
  double faceX, faceY, faceRx, faceRy;
  double discX, discY, discR;
  double cell;
};

Scene sceneAt(int32_t width, int32_t height, int64_t index) {
  Scene s;
  s.w = width;
  s.h = height;
  const double t = static_cast<double>(index) * kSyntheticRateDen / kSyntheticRateNum;
  s.faceRy = 0.17 * s.h;
  s.faceRx = 0.78 * s.faceRy;
  s.faceX = s.w * (0.5 + 0.12 * std::sin(2 * kPi * t / 4.0));
  s.faceY = s.h * 0.42;
  const double orbit = 0.32 * s.h;
  s.discX = s.w * 0.5 + orbit * std::cos(2 * kPi * t / 3.0);
  s.discY = s.h * 0.5 + orbit * std::sin(2 * kPi * t / 3.0);
  s.discR = s.h / 18.0;
  s.cell = s.h / 12.0;
  return s;
}

// Inside the ellipse centred (cx, cy) with radii (rx, ry)?
bool inEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  if (rx <= 0 || ry <= 0) return false;
  const double dx = (x - cx) / rx;
  const double dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

enum Region { kBackground, kGrid, kFace, kFeature, kDisc };

// Which part of the picture the point (x, y) shows. The grid is looked up per row and column by the
// caller (gridX, gridY: on a grid line); the shapes are tested only inside their bounding boxes, which
// keeps the generator cheap enough for long clips under an emulator.
Region regionAt(const Scene& s, double x, double y, bool onGrid) {
  if (std::fabs(x - s.discX) <= s.discR && std::fabs(y - s.discY) <= s.discR &&
      inEllipse(x, y, s.discX, s.discY, s.discR, s.discR)) {
    return kDisc;
  }
  if (std::fabs(x - s.faceX) <= s.faceRx && std::fabs(y - s.faceY) <= s.faceRy &&
      inEllipse(x, y, s.faceX, s.faceY, s.faceRx, s.faceRy)) {
    const double ex = 0.38 * s.faceRx;
    const double ey = s.faceY - 0.22 * s.faceRy;
    const double er = 0.13 * s.faceRx;
    if (inEllipse(x, y, s.faceX - ex, ey, er, 0.7 * er) ||
        inEllipse(x, y, s.faceX + ex, ey, er, 0.7 * er) ||
        inEllipse(x, y, s.faceX, s.faceY + 0.45 * s.faceRy, 0.4 * s.faceRx, 0.07 * s.faceRy)) {
      return kFeature;
    }
    return kFace;
  }
  return onGrid ? kGrid : kBackground;
}

// Grid cell index and grid-line flag of each coordinate along one axis, sampled at the given points.
struct AxisGrid {
  std::vector<long> cell;
  std::vector<char> line;
};

AxisGrid axisGrid(const Scene& s, size_t count, double step, double offset) {
  AxisGrid g;
  g.cell.resize(count);
  g.line.resize(count);
  const double width = s.cell / 16.0 + 0.5;
  for (size_t i = 0; i < count; ++i) {
    const double v = step * static_cast<double>(i) + offset;
    g.cell[i] = static_cast<long>(v / s.cell);
    g.line[i] = std::fmod(v, s.cell) < width;
  }
  return g;
}

uint8_t clampByte(double v) {
  if (v < 0) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v + 0.5);
}

}  // namespace

void drawSyntheticFrame(int32_t width, int32_t height, int64_t index, uint8_t* data) {
  const Scene s = sceneAt(width, height, index);
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  uint8_t* yPlane = data;
  const AxisGrid cols = axisGrid(s, w, 1.0, 0.5);
  const AxisGrid rows = axisGrid(s, h, 1.0, 0.5);
  for (size_t row = 0; row < h; ++row) {
    const double y = row + 0.5;
    const double shade = 40.0 * y / s.h;
    for (size_t col = 0; col < w; ++col) {
      const double x = col + 0.5;
      uint8_t v = 0;
      switch (regionAt(s, x, y, cols.line[col] || rows.line[row])) {
        case kDisc: v = 235; break;
        case kFeature: v = 40; break;
        case kFace: v = 170; break;
        case kGrid: v = 200; break;
        case kBackground: {
          const bool dark = ((cols.cell[col] + rows.cell[row]) & 1) != 0;
          v = clampByte((dark ? 60 : 100) + shade);
          break;
        }
      }
      yPlane[row * w + col] = v;
    }
  }
  const size_t cw = w / 2;
  const size_t ch = h / 2;
  uint8_t* uPlane = data + w * h;
  uint8_t* vPlane = uPlane + cw * ch;
  // Chroma samples stand at the centre of their 2 x 2 luma block.
  const AxisGrid ccols = axisGrid(s, cw, 2.0, 1.0);
  const AxisGrid crows = axisGrid(s, ch, 2.0, 1.0);
  for (size_t row = 0; row < ch; ++row) {
    const double y = 2.0 * row + 1.0;
    for (size_t col = 0; col < cw; ++col) {
      const double x = 2.0 * col + 1.0;
      double u = 128;
      double v = 128;
      switch (regionAt(s, x, y, ccols.line[col] || crows.line[row])) {
        case kDisc: u = 90; v = 200; break;
        case kFeature: u = 128; v = 128; break;
        case kFace: u = 110; v = 155; break;
        case kGrid: u = 128; v = 128; break;
        case kBackground:
          u = 128 + 60.0 * (x / s.w - 0.5);
          v = 128 + 60.0 * (y / s.h - 0.5);
          break;
      }
      uPlane[row * cw + col] = clampByte(u);
      vPlane[row * cw + col] = clampByte(v);
    }
  }
}

}  // namespace cadeno_host
