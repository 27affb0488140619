// The image descriptor every image function of the detector reads, and the codes it is described by.
#pragma once

#include <cstdint>

// A plain record the caller fills; the image functions only read it. Plane 0 is the only plane of
// packed and one-plane images; an I420 image has Y, U and V in planes 0, 1 and 2. The scaling and
// conversion functions read entry 0 of width and height only: chroma sizes are derived from it.
struct ImageDesc {
  uint8_t* plane[3];
  int32_t width[3];
  int32_t height[3];
  int32_t stride[3];  // bytes per row
  int32_t format;     // ImageFormat
};

// Layout of an image, as scaleImage treats it.
enum ImageFormat : int32_t {
  kImagePacked4First = 0,  // 0 to 3: packed, 4 bytes per pixel (byte order not distinguished)
  kImagePacked4Last = 3,
  kImagePacked3First = 4,  // 4 and 5: packed, 3 bytes per pixel; the detector marks R,G,B with 4
  kImagePacked3Last = 5,
  kImageI420 = 6,          // Y plane, then U and V of half the width and height rounded up
  kImagePlane = 9,         // one 8-bit plane
};

// Resampling filter of the scalers.
enum ScaleFilter : int32_t {
  kFilterNone = 0,      // point sampling
  kFilterLinear = 1,    // horizontal taps only
  kFilterBilinear = 2,  // horizontal and vertical taps
  kFilterBox = 3,       // 2 x 2 averages for an exact half (one-plane images only)
};
