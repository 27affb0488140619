// Still pictures for cadeno-detect: PNG and JPEG read into 3-byte R,G,B pixels (libpng, libjpeg-turbo),
// and PNG written from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cadeno_host {

struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // rows of 3 x width bytes, R, G, B
};

enum class StillKind { kPng, kJpeg, kY4m, kUnknown };

// The kind of a file by its first bytes (PNG signature, JPEG start of image, "YUV4MPEG2").
StillKind sniffKind(const uint8_t* head, size_t n);

// Reads a PNG or JPEG file. False with a message for an unreadable or malformed file (a JPEG whose
// decoder warns of corrupt or missing data included), or a picture larger than 32768 pixels a side or
// 2^28 pixels in all.
bool readStill(const std::string& path, StillKind kind, RgbImage* image, std::string* error);

// Writes an R,G,B image as PNG. False with a message.
bool writePng(const std::string& path, const RgbImage& image, std::string* error);

}  // namespace cadeno_host
