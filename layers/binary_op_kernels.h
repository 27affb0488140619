// Element-wise Add, Sub, Mul and Div loops on flat channels-last buffers, in the five builds of the
// element-wise layer: F32x12, F32x8 and F32x4 (fp32 with channel blocks of 12, 8 and 4), F16 (8-lane
// halves) and F16Lane4 (4-lane halves). The half builds use half-precision arithmetic and live in
// binary_op_kernels_fp16.cpp; call them only on a processor that has it.
//
// Every loop reads the inputs of an output position before storing it and reads no position after
// storing it, so the output may be one of the inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace face_roi::simd::raw {

// What the store step applies: kind 0 nothing, 1 max(x, 0), 2 min(max(x, 0), upper),
// 6 max(x, 0) + slope * min(x, 0).
struct BinaryPost {
  int32_t kind = 0;
  float upper = 0.0f;
  float slope = 0.0f;
};

// op is 0 Add, 1 Sub, 2 Mul, 3 Div; any other value does nothing. Sub is input 0 minus input 1, Div
// input 0 over input 1.
struct BinaryArgs {
  int32_t op = 0;
  BinaryPost post;
};

// Same shape: out[i] = a[i] op b[i] for i < n.
void binarySameF32x12(const float* a, const float* b, float* out, size_t n, const BinaryArgs& args);
void binarySameF32x8(const float* a, const float* b, float* out, size_t n, const BinaryArgs& args);
void binarySameF32x4(const float* a, const float* b, float* out, size_t n, const BinaryArgs& args);
void binarySameF16(const uint16_t* a, const uint16_t* b, uint16_t* out, size_t n, const BinaryArgs& args);
void binarySameF16Lane4(const uint16_t* a, const uint16_t* b, uint16_t* out, size_t n,
                        const BinaryArgs& args);

// Per pixel: pix holds one value per pixel, full holds c values per pixel. pixFirst: pix is input 0
// (out = pix op full), else out = full op pix.
void binaryPixelF32x12(const float* pix, const float* full, float* out, size_t pixels, size_t c,
                       bool pixFirst, const BinaryArgs& args);
void binaryPixelF32x8(const float* pix, const float* full, float* out, size_t pixels, size_t c,
                      bool pixFirst, const BinaryArgs& args);
void binaryPixelF32x4(const float* pix, const float* full, float* out, size_t pixels, size_t c,
                      bool pixFirst, const BinaryArgs& args);
void binaryPixelF16(const uint16_t* pix, const uint16_t* full, uint16_t* out, size_t pixels, size_t c,
                    bool pixFirst, const BinaryArgs& args);
void binaryPixelF16Lane4(const uint16_t* pix, const uint16_t* full, uint16_t* out, size_t pixels,
                         size_t c, bool pixFirst, const BinaryArgs& args);

// Per channel: vec holds c values, full c values per pixel. vecFirst: vec is input 0. Add, Mul and Div
// only (the caller refuses Sub).
void binaryChannelF32x12(const float* vec, const float* full, float* out, size_t pixels, size_t c,
                         bool vecFirst, const BinaryArgs& args);
void binaryChannelF32x8(const float* vec, const float* full, float* out, size_t pixels, size_t c,
                        bool vecFirst, const BinaryArgs& args);
void binaryChannelF32x4(const float* vec, const float* full, float* out, size_t pixels, size_t c,
                        bool vecFirst, const BinaryArgs& args);
void binaryChannelF16(const uint16_t* vec, const uint16_t* full, uint16_t* out, size_t pixels, size_t c,
                      bool vecFirst, const BinaryArgs& args);
void binaryChannelF16Lane4(const uint16_t* vec, const uint16_t* full, uint16_t* out, size_t pixels,
                           size_t c, bool vecFirst, const BinaryArgs& args);

// General broadcast, element by element: every input index is clamped to the input's last position
// along each axis. Every extent must be at least 1.
struct Extent3 {
  int32_t h = 0;
  int32_t w = 0;
  int32_t c = 0;
};
void binaryBroadcastF32(const float* a, Extent3 ea, const float* b, Extent3 eb, float* out, Extent3 eo,
                        const BinaryArgs& args);
void binaryBroadcastF16(const uint16_t* a, Extent3 ea, const uint16_t* b, Extent3 eb, uint16_t* out,
                        Extent3 eo, const BinaryArgs& args);

}  // namespace face_roi::simd::raw
