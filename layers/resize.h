// The resize layer: every channel resampled to a new height and width, by nearest-neighbour or
// bilinear sampling, with one of three rules that map output coordinates to source coordinates.
// All coordinate arithmetic is in fp32, also for half-precision data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/layer.h"
#include "runtime/run_env.h"

namespace face_roi {

enum ResizeMode : int32_t {
  Nearest = 0,
  Bilinear = 1,
};

enum ResizeCoordinateMode : int32_t {
  Asymmetric = 0,
  AlignCorners = 1,
  HalfPixel = 2,  // other values act as Asymmetric
};

namespace core {

// Parameters: 0 mode, 1 coordinate mode, 2 output width, 3 output height (0: from the scale),
// float 16 width scale, float 17 height scale.
class Resize : public Layer {
 public:
  Resize(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  ~Resize() override = default;
  // Output {N, height, width, C} with input 0's format: the requested sizes when both are non-zero,
  // else scale times input size rounded half away from zero. False (output untouched) for an input
  // without pixels (sampling would read index -1), or sizes that are negative, not finite or too big.
  bool reshape() override;

  int32_t mode = 0;
  int32_t coordinateMode = 0;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  float scaleWidth = 0.0f;
  float scaleHeight = 0.0f;
};

}  // namespace core

namespace simd {

class Resize : public core::Resize {
 public:
  Resize(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
      : core::Resize(node, tensors, constants) {}
  ~Resize() override = default;
  // 1 when the output was computed (or has no pixels); 0 for a mode other than 0 and 1, and for
  // tensors whose shapes or buffers do not fit each other (nothing is written then).
  int forward(core::RunEnv* env) override;
};

// Drivers: sizes from the tensors, scales from the sizes, then the nearest or bilinear kernel.
int resizeF32(Layer* layer);
int resizeF16(Layer* layer);
int resizeF16Lane4(Layer* layer);

// Nearest: R rounds half away from zero with alignCorners, else floors; source index clamped to the
// input. Bit copies in blocks of 4 (F32), 8 (F16) or 4 (F16Lane4) values.
void resizeNearestF32(const float* in, int inW, int inH, float* out, int outW, int outH, int C,
                      bool alignCorners, float scaleW, float scaleH);
void resizeNearestF16(const uint16_t* in, int inW, int inH, uint16_t* out, int outW, int outH, int C,
                      bool alignCorners, float scaleW, float scaleH);
void resizeNearestF16Lane4(const uint16_t* in, int inW, int inH, uint16_t* out, int outW, int outH,
                           int C, bool alignCorners, float scaleW, float scaleH);

// Bilinear: two horizontally resampled source rows kept and exchanged, then a vertical blend. The
// half members blend vertically in half-precision arithmetic (resize_fp16.cpp).
void resizeBilinearF32(const float* in, int inW, int inH, float* out, int outW, int outH, int C,
                       int coordinateMode, float scaleW, float scaleH);
void resizeBilinearF16(const uint16_t* in, int inW, int inH, uint16_t* out, int outW, int outH, int C,
                       int coordinateMode, float scaleW, float scaleH);
void resizeBilinearF16Lane4(const uint16_t* in, int inW, int inH, uint16_t* out, int outW, int outH,
                            int C, int coordinateMode, float scaleW, float scaleH);

// Horizontal pass into a row buffer. fp32: both products rounded, then added. Half: widened, blended
// in fp32 and rounded to nearest even.
void resizeBilinearRowF32(const float* srcRow, int inW, float* dstRow, int outW, int C,
                          int coordinateMode, float scaleW);
void resizeBilinearRowF16(const uint16_t* srcRow, int inW, uint16_t* dstRow, int outW, int C,
                          int coordinateMode, float scaleW);

namespace raw {
// Vertical blend of two half rows: blocks of 8 (or 4) halves as t = half((1 - wy) a), out = t + b wy
// fused, with both weights rounded to half; the last len mod 8 (or 4) values in fp32.
void blendRowsF16(const uint16_t* a, const uint16_t* b, uint16_t* out, size_t len, float wy);
void blendRowsF16Lane4(const uint16_t* a, const uint16_t* b, uint16_t* out, size_t len, float wy);
}  // namespace raw

}  // namespace simd
}  // namespace face_roi
