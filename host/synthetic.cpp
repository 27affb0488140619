#include "host/synthetic.h"

#include <cmath>
#include <cstddef>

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

Region regionAt(const Scene& s, double x, double y) {
  if (inEllipse(x, y, s.discX, s.discY, s.discR, s.discR)) return kDisc;
  if (inEllipse(x, y, s.faceX, s.faceY, s.faceRx, s.faceRy)) {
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
  const double gx = std::fmod(x, s.cell);
  const double gy = std::fmod(y, s.cell);
  const double line = s.cell / 16.0 + 0.5;
  if (gx < line || gy < line) return kGrid;
  return kBackground;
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
  for (size_t row = 0; row < h; ++row) {
    for (size_t col = 0; col < w; ++col) {
      const double x = col + 0.5;
      const double y = row + 0.5;
      uint8_t v = 0;
      switch (regionAt(s, x, y)) {
        case kDisc: v = 235; break;
        case kFeature: v = 40; break;
        case kFace: v = 170; break;
        case kGrid: v = 200; break;
        case kBackground: {
          const bool dark = ((static_cast<long>(x / s.cell) + static_cast<long>(y / s.cell)) & 1) != 0;
          v = clampByte((dark ? 60 : 100) + 40.0 * y / s.h);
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
  for (size_t row = 0; row < ch; ++row) {
    for (size_t col = 0; col < cw; ++col) {
      const double x = 2.0 * col + 1.0;
      const double y = 2.0 * row + 1.0;
      double u = 128;
      double v = 128;
      switch (regionAt(s, x, y)) {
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
