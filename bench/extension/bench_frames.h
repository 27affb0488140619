// A 1280 x 720 I420 test picture for the extension benchmarks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extension/host_api.h"

namespace bench {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;

// Smooth gradients with some texture, so that resampling and warps see varied neighbours.
inline void paintPicture(uint8_t* data, int32_t w, int32_t h) {
  const halvora::I420Layout l = halvora::i420Layout(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) data[y * w + x] = static_cast<uint8_t>((x / 3 + y / 2 + (x ^ y) % 17) & 0xFF);
  }
  for (int32_t y = 0; y < l.chromaHeight; ++y) {
    for (int32_t x = 0; x < l.chromaWidth; ++x) {
      data[l.uOffset + y * l.chromaWidth + x] = static_cast<uint8_t>(96 + (x + y) % 64);
      data[l.vOffset + y * l.chromaWidth + x] = static_cast<uint8_t>(160 - (x * 2 + y) % 64);
    }
  }
}

}  // namespace bench
