/*
 * Resamples channels-last images to another height and width, by copying the nearest pixel or by
 * blending neighbouring ones. The output's shape must be set through reshape before forward,
 * because the driver takes its sizes from the tensors. Forward picks a precision; the driver then
 * checks the tensors, derives the two scales and calls one kernel. The nearest kernel copies
 * pixels through a column table, while the bilinear kernel resamples source rows horizontally into
 * two buffers and blends those for each output row. The kernels are thin instances of two
 * templates, and their buffers live for one call only.
 */
#include "layers/resize.h"

#include <arm_neon.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "layers/layer_factories.h"
#include "layers/layer_util.h"
#include "layers/neon_math.h"
#include "runtime/core_layers.h"
#include "runtime/cpu_info.h"

namespace face_roi {
namespace {


// A source index from a rounded coordinate, kept inside 0 .. size - 1 (a NaN gives 0).
inline int clampIndex(float r, int size) {
  // The negated comparison is what catches NaN, for which r <= 0 would be false.
  if (!(r > 0.0f)) return 0;
  // Tested before the conversion, so a float too large for int is never cast.
  if (r >= static_cast<float>(size - 1)) return size - 1;
  return static_cast<int>(r);
}

// Nearest sampling: R is rounding half away from zero with aligned corners, else the floor.
inline float roundRule(float v, bool alignCorners) { return alignCorners ? std::round(v) : std::floor(v); }

// Works for any value type because pixels are copied and never computed with; kBlock only sets the
// copy width. With aligned corners, 3 source columns to 5 give scale 0.5, coordinates 0, 0.5, 1,
// 1.5, 2 and source columns 0, 1, 1, 2, 2.
template <typename T, size_t kBlock>
void nearest(const T* in, int inW, int inH, T* out, int outW, int outH, int C, bool alignCorners,
             float scaleW, float scaleH) {
  if (inW < 1 || inH < 1 || outW < 1 || outH < 1 || C < 1) return;
  // A failed allocation leaves the output unwritten rather than throwing.
  std::unique_ptr<int[]> col(new (std::nothrow) int[static_cast<size_t>(outW)]);
  if (!col) return;
  // The column choice is the same for every row, so it is computed once.
  for (int x = 0; x < outW; ++x) col[x] = clampIndex(roundRule(static_cast<float>(x) * scaleW, alignCorners), inW);
  const size_t rowLen = static_cast<size_t>(outW) * C;
  // No clamped index equals -1, so the first row is always sampled and the copy below never reads
  // in front of the output.
  int prev = -1;
  for (int y = 0; y < outH; ++y) {
    const int sy = clampIndex(roundRule(static_cast<float>(y) * scaleH, alignCorners), inH);
    T* row = out + static_cast<size_t>(y) * rowLen;
    if (sy == prev) {
      // Rows between changes of the source row are copies of the previous output row.
      std::memcpy(row, row - rowLen, rowLen * sizeof(T));
      continue;
    }
    const T* src = in + static_cast<size_t>(sy) * inW * C;
    for (int x = 0; x < outW; ++x) {
      layers::copyValues<T, kBlock>(row + static_cast<size_t>(x) * C, src + static_cast<size_t>(col[x]) * C,
                                    static_cast<size_t>(C));
    }
    prev = sy;
  }
}

// Asymmetric and AlignCorners share the plain product; they differ in the scale the driver passes.
// HalfPixel maps pixel centres: at scale 0.5, outputs 0 and 1 fall on -0.25 and 0.25.
inline float sourceCoordinate(int i, float scale, int coordinateMode) {
  if (coordinateMode == ResizeCoordinateMode::HalfPixel) return (static_cast<float>(i) + 0.5f) * scale - 0.5f;
  return static_cast<float>(i) * scale;
}

// The two source positions and the weight of the second one for output position i.
struct Taps {
  int i0;
  int i1;
  float w;
};

inline Taps taps(int i, float scale, int coordinateMode, int size) {
  const float f = sourceCoordinate(i, scale, coordinateMode);
  const float fl = std::floor(f);
  // floor(f) lies in -1 .. size - 1 for every scale derived from the sizes; holding it to -1 .. size
  // keeps the integer conversion defined for any other scale.
  const int x0 = !(fl >= -1.0f) ? -1 : (fl > static_cast<float>(size) ? size : static_cast<int>(fl));
  Taps t;
  // Both taps are clamped to the edge, but the weight is taken from the unclamped x0. For size 2
  // and coordinate -0.25, x0 is -1, both taps are 0 and w is 0.75; as both taps read the same
  // pixel, the weights just add up to 1 and the edge value is repeated.
  t.i0 = x0 < 0 ? 0 : (x0 > size - 1 ? size - 1 : x0);
  const int x1 = x0 + 1 < size ? x0 + 1 : size - 1;
  t.i1 = x1 < 0 ? 0 : x1;
  t.w = f - static_cast<float>(x0);
  return t;
}

// Row resamples one source row horizontally, and Blend mixes two resampled rows over all their
// values. The work on rows is saved when output rows share sources. Going from 2 rows to 4 with
// HalfPixel, the row pairs are (0,0), (0,1), (0,1), (1,1), which takes four calls of row instead
// of eight.
template <typename T, typename Row, typename Blend>
void bilinear(const T* in, int inW, int inH, T* out, int outW, int outH, int C, int coordinateMode,
              float scaleW, float scaleH, Row row, Blend blend) {
  if (inW < 1 || inH < 1 || outW < 1 || outH < 1 || C < 1) return;
  const size_t rowLen = static_cast<size_t>(outW) * C;
  const size_t inRowLen = static_cast<size_t>(inW) * C;
  // One allocation holds both row buffers; a and b are only views into it, so exchanging them does
  // not affect its release.
  std::unique_ptr<T[]> block(new (std::nothrow) T[2 * rowLen]);
  if (!block) return;  // the output stays unwritten
  T* a = block.get();
  T* b = a + rowLen;
  // -1 marks a buffer as empty, since taps never returns a negative row.
  int prevA = -1, prevB = -1;
  for (int y = 0; y < outH; ++y) {
    const Taps t = taps(y, scaleH, coordinateMode, inH);
    const int r0 = t.i0, r1 = t.i1;
    // Reuse what the two buffers hold; exchange them rather than copy.
    if (r0 == prevA) {
      if (r1 != prevB) row(in + r1 * inRowLen, inW, b, outW, C, coordinateMode, scaleW);
    } else if (r0 == prevB) {
      // After the exchange a holds row r0 and b holds the old prevA row, hence the comparison with
      // prevA. Moving from rows (0,1) to (1,2) therefore computes row 2 alone.
      std::swap(a, b);
      if (r1 != prevA) row(in + r1 * inRowLen, inW, b, outW, C, coordinateMode, scaleW);
    } else {
      row(in + r0 * inRowLen, inW, a, outW, C, coordinateMode, scaleW);
      if (r1 != prevB) row(in + r1 * inRowLen, inW, b, outW, C, coordinateMode, scaleW);
    }
    // Updated after the calls above, whose tests need the rows of the previous pass.
    prevA = r0;
    prevB = r1;
    blend(a, b, out + static_cast<size_t>(y) * rowLen, rowLen, t.w);
  }
}

void blendRowsF32(const float* a, const float* b, float* out, size_t len, float wy) {
  // len counts values, not pixels, so a vector may span pixel boundaries; this is fine as every
  // value of the row has the same weights.
  const float w0 = 1.0f - wy;
  const float32x4_t v0 = vdupq_n_f32(w0), v1 = vdupq_n_f32(wy);
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    vst1q_f32(out + i, vaddq_f32(vmulq_f32(v0, vld1q_f32(a + i)), vmulq_f32(v1, vld1q_f32(b + i))));
  }
  for (; i < len; ++i) out[i] = w0 * a[i] + wy * b[i];
}

template <typename T, void (*Near)(const T*, int, int, T*, int, int, int, bool, float, float),
          void (*Bilin)(const T*, int, int, T*, int, int, int, int, float, float)>
int driver(Layer* layer) {
  // The cast also yields null for a null layer, so both a missing layer and one of another type
  // return 0.
  auto* r = dynamic_cast<core::Resize*>(layer);
  if (r == nullptr) return 0;
  if (r->mode != ResizeMode::Nearest && r->mode != ResizeMode::Bilinear) return 0;
  Tensor* in = layers::input(*r, 0);
  Tensor* out = layers::output(*r, 0);
  if (in == nullptr || out == nullptr) return 0;
  const int inH = in->dims[1], inW = in->dims[2], c = in->dims[3];
  const int outH = out->dims[1], outW = out->dims[2];
  // Tested before the input's size, so an empty output succeeds even when the input has no pixels.
  if (outH <= 0 || outW <= 0 || c <= 0) return 1;  // nothing to write
  // An input without pixels has no source to sample; a channel count that differs from the output's
  // would write past it.
  if (inH < 1 || inW < 1 || out->dims[3] != c) return 0;
  T* src = layers::plainData<T>(in);
  T* dst = layers::plainData<T>(out);
  // Widened to size_t before multiplying, so that large images do not overflow int.
  const size_t inCount = static_cast<size_t>(inH) * inW * c, outCount = static_cast<size_t>(outH) * outW * c;
  if (src == nullptr || dst == nullptr || layers::capacity(*in, layers::slotOf<T>()) < inCount || layers::capacity(*out, layers::slotOf<T>()) < outCount) return 0;

  const bool align = r->coordinateMode == ResizeCoordinateMode::AlignCorners;
  // Aligned corners map the last output pixel onto the last input pixel, so the scale is (in - 1)
  // / (out - 1): 3 to 5 gives 0.5, where the other modes give 0.6. With a single output pixel the
  // subtraction is dropped, which avoids a division by zero; its coordinate is 0 either way.
  const int aH = align && outH > 1 ? 1 : 0;
  const int aW = align && outW > 1 ? 1 : 0;
  const float scaleH = static_cast<float>(inH - aH) / static_cast<float>(outH - aH);
  const float scaleW = static_cast<float>(inW - aW) / static_cast<float>(outW - aW);
  // Nearest is told only whether corners are aligned, so HalfPixel samples like Asymmetric here.
  if (r->mode == ResizeMode::Nearest) {
    Near(src, inW, inH, dst, outW, outH, c, align, scaleW, scaleH);
  } else {
    Bilin(src, inW, inH, dst, outW, outH, c, r->coordinateMode, scaleW, scaleH);
  }
  return 1;
}

}  // namespace

namespace core {

Resize::Resize(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  init(node, tensors, constants, -1, 1, true);
  // A null node leaves the defaults: nearest mode with sizes and scales of 0.
  if (node == nullptr) return;
  mode = node->params[0];
  coordinateMode = node->params[1];
  outputWidth = node->params[2];
  outputHeight = node->params[3];
  scaleWidth = nodeParamFloat(node, kNodeFloatParam0);
  scaleHeight = nodeParamFloat(node, kNodeFloatParam1);
}

bool Resize::reshape() {
  Tensor* in = layers::input(*this, 0);
  Tensor* out = layers::output(*this, 0);
  if (in == nullptr || out == nullptr) return false;
  const int32_t h = in->dims[1], w = in->dims[2];
  if (h < 1 || w < 1) return false;
  int32_t oh = outputHeight, ow = outputWidth;
  // Requested sizes must not be negative: two negative ones would still give a positive element count.
  if (oh != 0 && ow != 0 && (oh < 0 || ow < 0)) return false;
  // One zero is enough to drop both requested sizes. With a width of 200, a height of 0 and both
  // scales 1.5, an input of height 5 and width 4 becomes height 8 (7.5 rounded) and width 6.
  if (oh == 0 || ow == 0) {
    // Scale times size in fp32, rounded to the nearest integer with halves away from zero.
    const float fh = std::round(scaleHeight * static_cast<float>(h));
    const float fw = std::round(scaleWidth * static_cast<float>(w));
    // INT32_MAX has no exact fp32 value and becomes 2^31, so the test below must be strictly less
    // for the casts to be defined. Written as a negated condition, it also rejects NaN.
    const float limit = static_cast<float>(std::numeric_limits<int32_t>::max());
    if (!(fh >= 0.0f && fh < limit && fw >= 0.0f && fw < limit)) return false;
    oh = static_cast<int32_t>(fh);
    ow = static_cast<int32_t>(fw);
  }
  return assignShape(out, in->dims[0], oh, ow, in->dims[3], in->format);
}

}  // namespace core

namespace simd {

void resizeNearestF32(const float* in, int inW, int inH, float* out, int outW, int outH, int C,
                      bool alignCorners, float scaleW, float scaleH) {
  nearest<float, 4>(in, inW, inH, out, outW, outH, C, alignCorners, scaleW, scaleH);
}

void resizeNearestF16(const uint16_t* in, int inW, int inH, uint16_t* out, int outW, int outH, int C,
                      bool alignCorners, float scaleW, float scaleH) {
  nearest<uint16_t, 8>(in, inW, inH, out, outW, outH, C, alignCorners, scaleW, scaleH);
}

void resizeNearestF16Lane4(const uint16_t* in, int inW, int inH, uint16_t* out, int outW, int outH,
                           int C, bool alignCorners, float scaleW, float scaleH) {
  nearest<uint16_t, 4>(in, inW, inH, out, outW, outH, C, alignCorners, scaleW, scaleH);
}

// taps is computed per output pixel and its two weights serve all channels of that pixel. The
// signature must match the row call in bilinear, which passes this function as its Row.
void resizeBilinearRowF32(const float* src, int inW, float* dst, int outW, int C, int coordinateMode,
                          float scaleW) {
  for (int x = 0; x < outW; ++x) {
    const Taps t = taps(x, scaleW, coordinateMode, inW);
    const float w1 = t.w, w0 = 1.0f - t.w;
    const float* s0 = src + static_cast<size_t>(t.i0) * C;
    const float* s1 = src + static_cast<size_t>(t.i1) * C;
    float* d = dst + static_cast<size_t>(x) * C;
    const float32x4_t v0 = vdupq_n_f32(w0), v1 = vdupq_n_f32(w1);
    int c = 0;
    for (; c + 4 <= C; c += 4) vst1q_f32(d + c, vaddq_f32(vmulq_f32(v0, vld1q_f32(s0 + c)), vmulq_f32(v1, vld1q_f32(s1 + c))));
    for (; c < C; ++c) d[c] = w0 * s0[c] + w1 * s1[c];
  }
}

void resizeBilinearRowF16(const uint16_t* src, int inW, uint16_t* dst, int outW, int C, int coordinateMode,
                          float scaleW) {
  for (int x = 0; x < outW; ++x) {
    const Taps t = taps(x, scaleW, coordinateMode, inW);
    const float w1 = t.w, w0 = 1.0f - t.w;
    const uint16_t* s0 = src + static_cast<size_t>(t.i0) * C;
    const uint16_t* s1 = src + static_cast<size_t>(t.i1) * C;
    uint16_t* d = dst + static_cast<size_t>(x) * C;
    const float32x4_t v0 = vdupq_n_f32(w0), v1 = vdupq_n_f32(w1);
    int c = 0;
    // Each block of 8 is done as two groups of 4, since a register holds only four widened values.
    // Of 12 channels, 8 go through here and 4 through the scalar loop below; with fewer than 8 the
    // scalar loop does all of them.
    if (C >= 8) {
      for (; c + 8 <= C; c += 8) {
        for (int k = 0; k < 8; k += 4) {
          float32x4_t r = vaddq_f32(vmulq_f32(v0, neon::loadHalf4(s0 + c + k)), vmulq_f32(v1, neon::loadHalf4(s1 + c + k)));
          neon::storeHalf4(d + c + k, r);
        }
      }
    }
    for (; c < C; ++c) {
      d[c] = neon::floatToHalf(w0 * neon::halfToFloat(s0[c]) + w1 * neon::halfToFloat(s1[c]));
    }
  }
}

void resizeBilinearF32(const float* in, int inW, int inH, float* out, int outW, int outH, int C,
                       int coordinateMode, float scaleW, float scaleH) {
  bilinear<float>(in, inW, inH, out, outW, outH, C, coordinateMode, scaleW, scaleH, resizeBilinearRowF32,
                  blendRowsF32);
}

// Shares the horizontal pass with the Lane4 member and differs from it only in the vertical blend.
void resizeBilinearF16(const uint16_t* in, int inW, int inH, uint16_t* out, int outW, int outH, int C,
                       int coordinateMode, float scaleW, float scaleH) {
  bilinear<uint16_t>(in, inW, inH, out, outW, outH, C, coordinateMode, scaleW, scaleH,
                     resizeBilinearRowF16, raw::blendRowsF16);
}

void resizeBilinearF16Lane4(const uint16_t* in, int inW, int inH, uint16_t* out, int outW, int outH,
                            int C, int coordinateMode, float scaleW, float scaleH) {
  bilinear<uint16_t>(in, inW, inH, out, outW, outH, C, coordinateMode, scaleW, scaleH,
                     resizeBilinearRowF16, raw::blendRowsF16Lane4);
}

// The value type and both kernels are bound at compile time, so the checks and scales in driver
// are common to all three precisions.
int resizeF32(Layer* layer) { return driver<float, resizeNearestF32, resizeBilinearF32>(layer); }
int resizeF16(Layer* layer) { return driver<uint16_t, resizeNearestF16, resizeBilinearF16>(layer); }
int resizeF16Lane4(Layer* layer) {
  return driver<uint16_t, resizeNearestF16Lane4, resizeBilinearF16Lane4>(layer);
}

int Resize::forward(core::RunEnv* env) {
  const bool fp16Arithmetic = cpuInfo().fp16Arithmetic;
  // A null env counts as an fp32 run.
  if (env == nullptr || !env->fp16) return resizeF32(this);
  Tensor* out = layers::output(*this, 0);
  // A null output only clears this flag; the driver called next returns 0 for it. A channel count
  // such as 12 takes the Lane4 member even where half arithmetic is available.
  const bool wide = out != nullptr && out->dims[3] % 8 == 0;
  return fp16Arithmetic && wide ? resizeF16(this) : resizeF16Lane4(this);
}

}  // namespace simd

Layer* createSimdResize(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new simd::Resize(node, tensors, constants);
}

}  // namespace face_roi
