// Image scaling: the entry scaleImage, the three-plane scaler scaleI420, the one-plane scaler
// scalePlane with its strategies, and the packed-pixel scaler. All arithmetic is integer: positions and
// steps are 16.16 fixed point, vertical blends use an 8-bit fraction.
#pragma once

#include <cstdint>

#include "detector/image/image_desc.h"

// Largest width or height scaleI420 accepts (32768 itself is accepted; the packed scaler refuses it).
constexpr int32_t kMaxScaleSide = 32768;

// Chooses the scaler by the source's format: 0 to 3 packed 4-byte pixels, 4 and 5 packed 3-byte pixels,
// 6 I420, 9 one plane; any other format writes nothing and gives 0. Result 0, or -1 for refused
// arguments (nothing written).
int scaleImage(const ImageDesc* src, const ImageDesc* dst, int filter);

// Scales the three planes of an I420 image; the chroma planes of both images are half the width and
// height, rounded up. -1, nothing written, for a size below 1 or above kMaxScaleSide, a null plane, a
// filter above 2 (the box filter is refused), or a reduction whose step leaves 16.16 (32768 to 1).
int scaleI420(const uint8_t* srcY, int srcStrideY, const uint8_t* srcU, int srcStrideU, const uint8_t* srcV,
              int srcStrideV, int srcWidth, int srcHeight, uint8_t* dstY, int dstStrideY, uint8_t* dstU,
              int dstStrideU, uint8_t* dstV, int dstStrideV, int dstWidth, int dstHeight, int filter);

// Scales one 8-bit plane. Checks nothing: sizes must be 1 to kMaxScaleSide (a 32768-to-1 reduction
// excluded), the planes valid for them.
void scalePlane(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst, int dstStride,
                int dstWidth, int dstHeight, int filter);

// Packed pixels of bytesPerPixel (3 or 4) bytes, every byte filtered alike. -1, nothing written, for a
// size below 1, a source side of 32768 or more, a null image, a filter above 2 or another pixel size.
int scalePackedImage(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                     int dstStride, int dstWidth, int dstHeight, int bytesPerPixel, int filter);

// --- the strategies and slope rules, shared by the plane and packed scalers ---

// (num x 65536) / div in 64 bits, truncated toward zero, taken as a 32-bit int; 0 for div 0.
int fixedDiv(int num, int div);
// Start and step of both axes for a filter. The caller zeroes the four outputs first. A one-pixel
// source enlarged by the bilinear filter gets step 0 on that axis (every destination pixel or row is
// the single source one): the rule for enlargements would give a step of -1 or 0 there and read before
// the source.
void computeScaleSlope(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int filter, int* x, int* y,
                       int* dx, int* dy);

void scalePlaneVertical(int srcHeight, int dstWidth, int dstHeight, int srcStride, int dstStride,
                        const uint8_t* src, uint8_t* dst, int x, int y, int dy, int bytesPerPixel, int filter);
// The strategies return false only when their row buffers cannot be allocated (nothing written then).
bool scalePlaneUp2x(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcStride, int dstStride,
                    const uint8_t* src, uint8_t* dst);
bool scalePlaneBilinearUp(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcStride,
                          int dstStride, const uint8_t* src, uint8_t* dst, int filter);
bool scalePlaneBilinearDown(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcStride,
                            int dstStride, const uint8_t* src, uint8_t* dst, int filter);
