// ARM-level stem kernels in half precision: the first layer's 3x3 stride-2 convolution over a 1- or
// 3-channel image, every value, weight and sum a half.
//
// Each output row needs three input rows. They sit in a ring of three rows, each holding its C_in
// channels one after the other (planar) with one zero column on each side: input column x at position
// pad_left + x of its channel row, every other position zero. So the padding columns are ordinary zeros
// and every output column runs the same tile code. The vertical stride of 2 lets one output row's
// kernel row 2 serve as the next one's kernel row 0: the pointers are exchanged and only two new rows
// are read, so every input row is read (and, for 8-bit input, normalised) once. Rows outside the
// input are all-zero ring rows.
//
// A tile is T adjacent output pixels times one block of B channels (24 vectors of sums). For every
// kernel row and input channel it loads the 2T + 1 halves of the channel row once (whole vectors) and
// adds, for kx = 0, 1, 2, the product of the value at 2t + kx and the block's weight vector for
// (ky, ci, kx) with one half-precision fused multiply-add per pixel t: the bias, then ky, ci, kx
// ascending, one rounding per term. The last tile of a row is moved back to end at W_out (its shared
// pixels are written twice with equal values); a row narrower than one tile is computed a pixel at a
// time in the same order, so it reads inside the ring and writes only its W_out pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "layers/conv/conv_arm_fp16.h"
#include "layers/conv/conv_arm_fp16_impl.h"
#include "runtime/convert.h"

namespace face_roi::arm {

namespace {

template <int NV, int T>
CADENO_ARM_INLINE void stemTileF16(Half* const* rows, ptrdiff_t channelStride, int32_t cIn, int32_t pos0,
                                   const Half* w, const Half* bias, Half* y, int32_t cOut, bool relu) {
  using Blk = HalfBlock<NV>;
  constexpr int B = Blk::kWidth;
  constexpr int NX = (2 * T + 1 + 7) / 8;  // vectors holding the 2T + 1 values of one channel row
  float16x8_t acc[T][NV];
  startTileF16<Blk, T>(acc, bias);
  for (int ky = 0; ky < 3; ++ky) {
    for (int32_t ci = 0; ci < cIn; ++ci) {
      const Half* src = rows[ky] + ci * channelStride + pos0;
      float16x8_t xv[NX];
#pragma GCC unroll 8
      for (int i = 0; i < NX; ++i) xv[i] = vld1q_f16(src + 8 * i);
      const Half* wk = w + (static_cast<ptrdiff_t>(ky) * cIn + ci) * 3 * B;
      forEachIndex<3>([&](auto kxc) CADENO_ARM_LAMBDA_INLINE {
        constexpr int kx = decltype(kxc)::value;
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
          const float16x8_t wv = vld1q_f16(wk + kx * B + 8 * v);
          forEachIndex<T>([&](auto tc) CADENO_ARM_LAMBDA_INLINE {
            constexpr int t = decltype(tc)::value;
            constexpr int pos = 2 * t + kx;
            acc[t][v] = fmaLaneF16<pos % 8>(acc[t][v], wv, xv[pos / 8]);
          });
        }
      });
    }
  }
#pragma GCC unroll 24
  for (int t = 0; t < T; ++t) storeBlockF16<Blk>(y + static_cast<ptrdiff_t>(t) * cOut, acc[t], relu);
}

// Where the image comes from: input 0's half buffer (layout 0), else its 8-bit buffer normalised with
// mean[0] and scale[0]; neither when the input holds no data (or less than its dims say).
struct StemSourceF16 {
  const Half* halves = nullptr;
  const uint8_t* bytes = nullptr;
  float mean = 0.0f, scale = 1.0f;
};

bool holds(const Tensor& t, int slot, int64_t n) {
  return t.buffers[slot] != nullptr && (t.bufferCounts[slot] == 0 || static_cast<int64_t>(t.bufferCounts[slot]) >= n);
}

StemSourceF16 stemSource(const Tensor& in) {
  StemSourceF16 s;
  const int64_t n = static_cast<int64_t>(in.dims[1]) * in.dims[2] * in.dims[3];
  if (holds(in, kDataFp16, n)) {
    s.halves = static_cast<const Half*>(in.buffers[kDataFp16]);
  } else if (holds(in, kDataU8, n)) {
    s.bytes = static_cast<const uint8_t*>(in.buffers[kDataU8]);
    s.mean = in.mean[0];
    s.scale = in.scale[0];
  }
  return s;
}

// Ring row `dst` (C_in channel rows of W_in + 2 halves) receives input row r.
void fillRingRow(Half* dst, const StemSourceF16& src, int32_t r, int32_t hIn, int32_t wIn, int32_t cIn, int32_t pl) {
  const ptrdiff_t stride = static_cast<ptrdiff_t>(wIn) + 2;
  if (r < 0 || r >= hIn) {
    std::memset(dst, 0, static_cast<size_t>(stride * cIn) * sizeof(Half));
    return;
  }
  const ptrdiff_t first = static_cast<ptrdiff_t>(r) * wIn * cIn;
  if (src.bytes != nullptr) {
    auto* bits = reinterpret_cast<uint16_t*>(dst);
    if (cIn == 1) {
      normalizeU8ToFp16(src.bytes + first, bits + pl, static_cast<size_t>(wIn), src.mean, src.scale);
    } else {
      normalizeRgbRowF16(src.bytes + first, bits, wIn, pl, src.mean, src.scale);
    }
    return;
  }
  const Half* row = src.halves + first;
  if (cIn == 1) {
    std::memcpy(dst + pl, row, static_cast<size_t>(wIn) * sizeof(Half));
    return;
  }
  Half* planes[3] = {dst + pl, dst + stride + pl, dst + 2 * stride + pl};
  int32_t x = 0;
  for (; x + 8 <= wIn; x += 8) {
    const float16x8x3_t px = vld3q_f16(row + 3 * x);
    for (int c = 0; c < 3; ++c) vst1q_f16(planes[c] + x, px.val[c]);
  }
  for (; x < wIn; ++x) {
    for (int c = 0; c < 3; ++c) planes[c][x] = row[3 * x + c];
  }
  for (int c = 0; c < 3; ++c) {
    planes[c][wIn] = 0;
    if (pl == 1) planes[c][-1] = 0;
  }
}

template <int NV, int T>
int stemF16(core::Conv* layer, TensorFormat weightFormat) {
  constexpr int B = 8 * NV;
  if (!armLayerFits(layer)) return 0;
  const Tensor& inT = *layer->inputs[0];
  const int32_t cIn = inT.dims[3];
  const int32_t cOut = layer->outputs[0]->dims[3];
  // The ring's contract: one zero column a side, stride 2 both ways, undilated taps; C_out a multiple
  // of the block, or (blocks of 8) at least one block with the last moved back.
  const bool channelsFit = B == 8 ? cOut >= 8 : cOut % B == 0;
  if (layer->kernelW != 3 || layer->kernelH != 3 || layer->strideW != 2 || layer->strideH != 2 ||
      layer->dilationW != 1 || layer->dilationH != 1 || (cIn != 1 && cIn != 3) || !channelsFit ||
      (layer->padLeft != 0 && layer->padLeft != 1) || (layer->padRight != 0 && layer->padRight != 1)) {
    return 0;
  }
  const StemSourceF16 src = stemSource(inT);
  if (src.halves == nullptr && src.bytes == nullptr) return 0;  // no image: nothing computed
  ArmLayerF16 a;
  if (!openFittedLayerF16(layer, weightFormat, false, &a, false)) return 0;
  simd::BiasBuffer<uint16_t> biasBuf(layer->bias, cOut, B);
  const simd::WindowGeometry& g = a.g;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(g.inW) + 2;
  const ptrdiff_t rowValues = stride * cIn;
  // Three ring rows and a few zeros past the last: a tile loads whole vectors, up to 8 halves past the
  // 2T + 1 it uses (the rightmost value used is at 2 W_out <= W_in + 1, inside its channel row).
  auto* ring = static_cast<Half*>(alignedCalloc(static_cast<size_t>(3 * rowValues + 16) * sizeof(Half), 64, -1));
  if (ring == nullptr || biasBuf.data() == nullptr) {
    alignedFree(ring);
    return 0;
  }
  const Half* bias = reinterpret_cast<const Half*>(biasBuf.data());
  const bool relu = takeFusedRelu(layer);
  Half* rows[3] = {ring, ring + rowValues, ring + 2 * rowValues};
  const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(B) * 9 * cIn;
  const int32_t last = cOut - B;

  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const int32_t iy = oy * 2 - g.padTop;
    if (oy == 0) {
      fillRingRow(rows[0], src, iy, g.inH, g.inW, cIn, g.padLeft);
    } else {
      std::swap(rows[0], rows[2]);
    }
    fillRingRow(rows[1], src, iy + 1, g.inH, g.inW, cIn, g.padLeft);
    fillRingRow(rows[2], src, iy + 2, g.inH, g.inW, cIn, g.padLeft);
    Half* outRow = a.out + static_cast<ptrdiff_t>(oy) * g.outW * cOut;
    auto tile = [&](auto tc, int32_t x0) CADENO_ARM_LAMBDA_INLINE {
      constexpr int TT = decltype(tc)::value;
      for (int32_t c = 0, b = 0; c < cOut; c += B, ++b) {
        const int32_t s = std::min(c, last);
        stemTileF16<NV, TT>(rows, stride, cIn, 2 * x0, a.weights + b * blockWeights, bias + s,
                            outRow + static_cast<ptrdiff_t>(x0) * cOut + s, cOut, relu);
      }
    };
    if (g.outW >= T) {
      for (int32_t x0 = 0; x0 < g.outW; x0 += T) tile(std::integral_constant<int, T>{}, std::min(x0, g.outW - T));
    } else {
      for (int32_t x = 0; x < g.outW; ++x) tile(std::integral_constant<int, 1>{}, x);
    }
  }
  alignedFree(ring);
  return 1;
}

}  // namespace

int convStemF16x24(core::Conv* layer) { return stemF16<3, 8>(layer, 21); }
int convStemF16x16(core::Conv* layer) { return stemF16<2, 12>(layer, 22); }
int convStemF16x8(core::Conv* layer) { return stemF16<1, 24>(layer, 24); }

}  // namespace face_roi::arm
