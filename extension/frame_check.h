// Which host frames the filter and the detector adapter accept.
#pragma once

#include <cstdint>

#include "extension/host_api.h"

namespace cadeno {

// Each side of a frame must be 2 to 32768 pixels: below 2 a chroma plane is empty; the upper bound is
// the host's largest frame and keeps every plane offset and product far from 32-bit overflow.
constexpr int32_t kMinFrameSide = 2;
constexpr int32_t kMaxFrameSide = 32768;

inline bool isFrameSizeUsable(int32_t w, int32_t h) {
  return w >= kMinFrameSide && w <= kMaxFrameSide && h >= kMinFrameSide && h <= kMaxFrameSide;
}

// A description the filter can work on: a buffer and a usable size.
inline bool isFrameUsable(const halvora::FrameDesc& d) {
  return d.data != nullptr && isFrameSizeUsable(d.width, d.height);
}

}  // namespace cadeno
