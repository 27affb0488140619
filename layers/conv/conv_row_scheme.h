// The row scheme of the vector-level window kernels (convolution, depthwise convolution, pooling):
// how an output row splits into a left border, interior tiles and a right border; the border-kernel
// signature and its contract; output-channel blocks with the last block shifted back; the zero-padded
// bias buffer; the fused-activation test and the epilogue that applies it, in fp32 and fp16.
//
// Row split. For output row oy the window's input row is in_y0 = oy * stride_h - pad_top and the kernel
// rows that land inside the input are [kyBegin, kyEnd) (rowRange). The first L = ceil(pad_left /
// stride_w) columns and the last R = ceil(pad_right / stride_w) may reach into the horizontal padding;
// a border kernel computes them with clipped windows. Between them the interior runs whole tiles of 4
// columns with no column tests at all. Two rules keep every column in range:
//   - the left border stops at min(L, W_out): a row narrower than the left pad's reach has no
//     interior and no right border left to do;
//   - no tile runs when fewer than 4 columns remain between the borders; the right border then takes
//     every column from the cursor on.
// The interior's guarantee (every tap of a column in [L, interiorEnd) lies inside the input) follows
// from the output width W_out = (W_in + pad_left + pad_right - (kernel_w - 1) * dilation_w - 1) /
// stride_w + 1: column x <= W_out - 1 - R gives x * stride_w - pad_left + (kernel_w - 1) * dilation_w
// <= W_in - 1, and x >= L gives x * stride_w - pad_left >= 0. A negative pad counts as 0 columns.
//
// Border kernels (ConvRowBorder): compute columns *cursor .. end - 1 of output row oy in increasing
// order, incrementing *cursor after each, so that *cursor == end on return; a cursor already at or past
// end is left alone and nothing is written. Each column clips its kernel columns (columnRange) and
// rows (rowRange) with the dilation, so one border per precision and block width serves the general
// and the dilated convolutions; an empty range leaves the bias, which still passes through the
// epilogue. Borders read the buffers the tensors hold at the time of the call (the driver has already
// asked for their layouts) and the bias only from their bias argument.
//
// Channel blocks. Blocks start at co = 0, B, 2B, ... while co < C_out. The last block of a C_out that
// is above B and not a multiple of B starts at C_out - B instead (blockStart): it recomputes the
// channels it shares with its predecessor with the same weights, bias and order, so the second store
// writes the same values, and every store is a whole block. When C_out < B the single block's lanes
// C_out .. B - 1 come from zero weights and zero bias and are never stored (storedLanes), so a pixel's
// neighbour is never touched.
//
// Everything here but the declarations at the top has internal linkage: the header is included by
// plain ARMv8 sources and by the *_fp16.cpp sources built for half-precision arithmetic, and the linker
// must never hand a plain caller a copy that a half-precision source compiled. The fp16 epilogue exists
// only where the compiler targets half-precision vector arithmetic.
#pragma once

#include <arm_neon.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "layers/activation.h"
#include "runtime/core_layers.h"
#include "runtime/fused_activation.h"
#include "runtime/tensor.h"

namespace face_roi::simd {

// A vector-level convolution kernel: computes output 0 of the layer; 1 when done, 0 when it declined
// (or could not obtain its buffers).
using ConvKernel = int (*)(core::Conv* layer);

// Border kernel of a row-scheme member. T is float in fp32 mode and uint16_t (IEEE half bits) in fp16
// mode; bias is the driver's bias buffer (roundup(C_out, B) elements); act is the fused activation or
// null. Contract in the file comment.
template <typename T>
using ConvRowBorder = void (*)(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                               const T* bias, Activation* act);
using ConvRowBorderF32 = ConvRowBorder<float>;
using ConvRowBorderF16 = ConvRowBorder<uint16_t>;

namespace {

// --- window geometry -------------------------------------------------------------------------------

// The window parameters of a layer and the extents of its input 0 and output 0. Works for every layer
// class with the ten window fields (core::Conv and its descendants, core::Pooling).
struct WindowGeometry {
  int32_t kernelW = 0, kernelH = 0;
  int32_t padLeft = 0, padRight = 0, padTop = 0, padBottom = 0;
  int32_t strideW = 1, strideH = 1;
  int32_t dilationW = 1, dilationH = 1;
  int32_t inH = 0, inW = 0, inC = 0;
  int32_t outH = 0, outW = 0, outC = 0;
};

template <class WindowLayer>
inline WindowGeometry windowGeometry(const WindowLayer& layer, const Tensor& in, const Tensor& out) {
  WindowGeometry g;
  g.kernelW = layer.kernelW;
  g.kernelH = layer.kernelH;
  g.padLeft = layer.padLeft;
  g.padRight = layer.padRight;
  g.padTop = layer.padTop;
  g.padBottom = layer.padBottom;
  g.strideW = layer.strideW;
  g.strideH = layer.strideH;
  g.dilationW = layer.dilationW < 1 ? 1 : layer.dilationW;
  g.dilationH = layer.dilationH < 1 ? 1 : layer.dilationH;
  g.inH = in.dims[1];
  g.inW = in.dims[2];
  g.inC = in.dims[3];
  g.outH = out.dims[1];
  g.outW = out.dims[2];
  g.outC = out.dims[3];
  return g;
}

// Kernel taps [begin, end) of one axis that land inside [0, extent) for a window starting at `origin`
// (= out * stride - pad) with taps `dilation` apart. Truncating divisions as the scheme states them;
// computed in 64 bits so that extreme pads cannot wrap. begin >= end means no tap lands inside.
struct TapRange {
  int32_t origin;
  int32_t begin;
  int32_t end;
  bool empty() const { return begin >= end; }
};

inline TapRange tapRange(int64_t origin, int32_t kernel, int32_t dilation, int32_t extent) {
  const int64_t d = dilation < 1 ? 1 : dilation;
  int64_t begin = (d - 1 - origin) / d;
  int64_t end = (static_cast<int64_t>(extent) + d - 1 - origin) / d;
  if (begin < 0) begin = 0;
  if (begin > kernel) begin = kernel < 0 ? 0 : kernel;
  if (end > kernel) end = kernel;
  // An origin past the input makes end negative: clamp so that callers see an empty range.
  if (end < begin) end = begin;
  return {static_cast<int32_t>(origin), static_cast<int32_t>(begin), static_cast<int32_t>(end)};
}

// Row range of output row oy: origin is in_y0, the input row of kernel row 0.
inline TapRange rowRange(const WindowGeometry& g, int32_t oy) {
  return tapRange(static_cast<int64_t>(oy) * g.strideH - g.padTop, g.kernelH, g.dilationH, g.inH);
}

// Column range of output column ox: origin is in_x0.
inline TapRange columnRange(const WindowGeometry& g, int32_t ox) {
  return tapRange(static_cast<int64_t>(ox) * g.strideW - g.padLeft, g.kernelW, g.dilationW, g.inW);
}

// The split of every output row: the left border covers [0, leftEnd), interior tiles of `tile` columns
// start at leftEnd and step while below interiorEnd, the right border covers [interiorEnd, W_out).
struct RowSplit {
  int32_t leftCount;    // L: columns whose window may reach into the left padding
  int32_t rightCount;   // R: the same at the right end
  int32_t leftEnd;      // min(L, W_out): where the left border stops
  int32_t interiorEnd;  // E: L + whole tiles; leftEnd when fewer than `tile` columns remain
};

inline int32_t borderCount(int32_t pad, int32_t stride) {
  if (pad <= 0 || stride < 1) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(pad) + stride - 1) / stride);
}

inline RowSplit rowSplit(const WindowGeometry& g, int32_t tile = 4) {
  RowSplit s;
  s.leftCount = borderCount(g.padLeft, g.strideW);
  s.rightCount = borderCount(g.padRight, g.strideW);
  const int32_t outW = g.outW > 0 ? g.outW : 0;
  s.leftEnd = std::min(s.leftCount, outW);
  const int64_t n = static_cast<int64_t>(outW) - s.leftCount - s.rightCount;
  s.interiorEnd = n >= tile ? static_cast<int32_t>(s.leftCount + n / tile * tile) : s.leftEnd;
  return s;
}

// Runs the row scheme over every output row: border(&cursor, end, oy) for the left border, tile(oy, x)
// for each interior tile, border(&cursor, W_out, oy) for the right border and whatever the interior
// left over.
template <class Border, class Tile>
inline void forEachOutputRow(const WindowGeometry& g, int32_t tileWidth, Border&& border, Tile&& tile) {
  const RowSplit s = rowSplit(g, tileWidth);
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    int32_t cursor = 0;
    border(&cursor, s.leftEnd, oy);
    for (; cursor < s.interiorEnd; cursor += tileWidth) tile(oy, cursor);
    border(&cursor, g.outW, oy);
  }
}

// --- channel blocks --------------------------------------------------------------------------------

// First channel of the block whose nominal start is co (a multiple of B): shifted back to end at C_out
// when it would run past it, except the first block (C_out < B keeps its start at 0).
inline int32_t blockStart(int32_t co, int32_t blockWidth, int32_t cOut) {
  return (co > 0 && co + blockWidth > cOut) ? cOut - blockWidth : co;
}

// Lanes of a block that are stored: B, or C_out when the single block is partial.
inline int32_t storedLanes(int32_t blockWidth, int32_t cOut) { return cOut < blockWidth ? cOut : blockWidth; }

inline int32_t roundUpTo(int32_t n, int32_t m) {
  return n <= 0 ? 0 : static_cast<int32_t>((static_cast<int64_t>(n) + m - 1) / m * m);
}

// --- bias buffer -----------------------------------------------------------------------------------

// roundup(C_out, B) values of the run precision, zero-filled, the first ones copied from the bias
// tensor in layout 0. Never reads past the bias tensor: a tensor with fewer values than C_out (the
// network's shared zero tensor, for one) leaves the rest zero. The block is released on destruction.
// T is float or uint16_t (half bits).
template <typename T>
class BiasBuffer {
 public:
  BiasBuffer(Tensor* bias, int32_t cOut, int32_t blockWidth) {
    const int32_t n = roundUpTo(cOut, blockWidth);
    // At least one block, so that a kernel may load one whole block even for C_out = 0.
    const size_t count = static_cast<size_t>(n > blockWidth ? n : blockWidth);
    data_ = static_cast<T*>(alignedCalloc(count * sizeof(T), 64, -1));
    if (data_ == nullptr || bias == nullptr || cOut <= 0) return;
    const T* src = nullptr;
    if constexpr (sizeof(T) == 4) {
      src = bias->dataFp32(0, false, false, false);
    } else {
      src = bias->dataFp16(0, false, false, false);
    }
    if (src == nullptr) return;
    int64_t have = bias->elementCount();
    const int slot = sizeof(T) == 4 ? kDataFp32 : kDataFp16;
    if (bias->bufferCounts[slot] != 0 && static_cast<int64_t>(bias->bufferCounts[slot]) < have) {
      have = static_cast<int64_t>(bias->bufferCounts[slot]);
    }
    const int64_t copy = std::min<int64_t>(cOut, have < 0 ? 0 : have);
    if (copy > 0) std::memcpy(data_, src, static_cast<size_t>(copy) * sizeof(T));
  }
  ~BiasBuffer() { alignedFree(data_); }
  BiasBuffer(const BiasBuffer&) = delete;
  BiasBuffer& operator=(const BiasBuffer&) = delete;

  // Null when the allocation failed.
  const T* data() const { return data_; }

 private:
  T* data_ = nullptr;
};

// --- fused activation ------------------------------------------------------------------------------

// The fusion test of the vector-level kernels: postOps[0] when it is a simd::Activation (derived
// classes included) of kind 1, 2 or 6, marked at once (skipped, or computedByProducer for the
// pointwise family) so that the network does not run it again; else null and nothing is marked.
inline Activation* takeFusedActivation(Layer* layer, FusedMark mark = FusedMark::Skipped) {
  if (layer == nullptr) return nullptr;
  Activation* act = fusablePostOp<Activation>(*layer, kSimdFusableKinds);
  markFused(act, mark);
  return act;
}

// fp32 epilogue: kind 1 max(v, 0); kind 2 min(max(v, 0), upper); kind 6 max(v, 0) + min(v, 0) * slope
// with the product rounded before the addition. FMAX/FMIN propagate NaN, so a NaN sum stays NaN. No
// activation: the value unchanged.
class EpilogueF32 {
 public:
  explicit EpilogueF32(const Activation* act)
      : kind_(act == nullptr ? 0 : act->kind),
        upper_(vdupq_n_f32(act == nullptr ? 0.0f : act->upper)),
        slope_(vdupq_n_f32(act == nullptr ? 0.0f : act->slope)) {}

  bool active() const { return kind_ != 0; }

  float32x4_t apply(float32x4_t v) const {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    switch (kind_) {
      case ActivationKind::ReLU:
        return vmaxq_f32(v, zero);
      case ActivationKind::BoundedReLU:
        return vminq_f32(vmaxq_f32(v, zero), upper_);
      case ActivationKind::LeakyReLU:
        return vaddq_f32(vmaxq_f32(v, zero), vmulq_f32(vminq_f32(v, zero), slope_));
      default:
        return v;
    }
  }
  // One value through lane 0 of the vector operations, so that it behaves exactly like a lane.
  float apply(float v) const { return kind_ == 0 ? v : vgetq_lane_f32(apply(vdupq_n_f32(v)), 0); }

 private:
  int32_t kind_;
  float32x4_t upper_;
  float32x4_t slope_;
};

#if defined(__ARM_FEATURE_FP16_VECTOR_ARITHMETIC)

// fp16 epilogue: upper and slope rounded to half (nearest even) once; kinds 1 and 2 as in fp32 on
// halves; kind 6 one fused multiply-add in half precision, min(v, 0) * slope + max(v, 0).
class EpilogueF16 {
 public:
  explicit EpilogueF16(const Activation* act)
      : kind_(act == nullptr ? 0 : act->kind),
        upper_(static_cast<float16_t>(act == nullptr ? 0.0f : act->upper)),
        slope_(static_cast<float16_t>(act == nullptr ? 0.0f : act->slope)) {}

  bool active() const { return kind_ != 0; }

  float16x8_t apply(float16x8_t v) const {
    const float16x8_t zero = vdupq_n_f16(0);
    switch (kind_) {
      case ActivationKind::ReLU:
        return vmaxq_f16(v, zero);
      case ActivationKind::BoundedReLU:
        return vminq_f16(vmaxq_f16(v, zero), vdupq_n_f16(upper_));
      case ActivationKind::LeakyReLU:
        return vfmaq_f16(vmaxq_f16(v, zero), vminq_f16(v, zero), vdupq_n_f16(slope_));
      default:
        return v;
    }
  }
  float16x4_t apply(float16x4_t v) const {
    const float16x4_t zero = vdup_n_f16(0);
    switch (kind_) {
      case ActivationKind::ReLU:
        return vmax_f16(v, zero);
      case ActivationKind::BoundedReLU:
        return vmin_f16(vmax_f16(v, zero), vdup_n_f16(upper_));
      case ActivationKind::LeakyReLU:
        return vfma_f16(vmax_f16(v, zero), vmin_f16(v, zero), vdup_n_f16(slope_));
      default:
        return v;
    }
  }
  // One value through lane 0 of the 4-lane operations.
  float16_t apply(float16_t v) const { return kind_ == 0 ? v : vget_lane_f16(apply(vdup_n_f16(v)), 0); }

 private:
  int32_t kind_;
  float16_t upper_;
  float16_t slope_;
};

#endif  // __ARM_FEATURE_FP16_VECTOR_ARITHMETIC

}  // namespace
}  // namespace face_roi::simd
