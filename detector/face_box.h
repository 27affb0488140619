// One detected face, the record the detector returns.
#pragma once

#include <cstdint>

// A face in frame pixels.
struct FaceBox {
  int32_t x1;   // left
  int32_t y1;   // top
  int32_t x2;   // right
  int32_t y2;   // bottom
  float score;  // lists of boxes are ordered by it, highest first
};
