// The vector-level depthwise kernels (3x3 stride-1 and general), written once over a vector type O
// (dw_common.h, dw_ops_fp16.h) and the number N of vectors in a channel block of B = N x lanes.
//
// Rows follow the shared row scheme: a left border, interior tiles of 4 output columns whose windows
// lie wholly inside the input (rows are still clipped), and a right border that also takes the columns
// the tiles left over. Each lane multiplies its own channel's weight by its own channel's input; the
// terms of an output are added kernel row by kernel row, left to right, onto its bias. The interior
// and the border add in the same order, so a column has one value whichever computes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layers/depthwise/dw_common.h"

namespace face_roi::dw {
namespace {

template <class O, int N>
struct DwRun {
  using T = typename O::T;
  using V = typename O::V;
  static constexpr int B = N * O::kLanes;

  Geometry g;
  const T* in;
  const T* w;
  T* out;
  const T* bias;  // null: zeros
  typename O::Act act;
  bool fused;
  int32_t iy0;
  simd::TapRange rows;

  const T* pixel(int32_t iy, int32_t ix, int32_t c) const { return inputAt(in, g, iy, ix, c); }
  T* outPixel(int32_t oy, int32_t ox, int32_t c) const { return outputAt(out, g, oy, ox, c); }
  const T* weightBlock(int32_t co) const {
    return w + static_cast<ptrdiff_t>(co / B) * B * g.kernelH * g.kernelW;
  }
  void start(V* acc, int32_t c0) const {
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) acc[n] = bias != nullptr ? O::load(bias + c0 + n * O::kLanes) : O::zero();
  }
  void finish(V* acc, T* dst) const {
    if (fused) {
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) acc[n] = O::apply(acc[n], act);
    }
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) O::store(dst + n * O::kLanes, acc[n]);
  }

  // Columns *cursor .. end - 1 of row oy, each window clipped on both sides; the cursor ends at end.
  // Pointers step through the window instead of being recomputed per tap.
  void border(int32_t* cursor, int32_t end, int32_t oy) const {
    const ptrdiff_t rowStep = static_cast<ptrdiff_t>(g.inW) * g.inC;
    for (int32_t x = *cursor; x < end; ++x) {
      const int32_t ix0 = x * g.strideW - g.padLeft;
      const simd::TapRange cols = simd::tapRange(ix0, g.kernelW, 1, g.inW);
      const bool any = !rows.empty() && !cols.empty();
      for (int32_t co = 0; co < g.outC; co += B) {
        const int32_t c0 = simd::blockStart(co, B, g.outC);
        V acc[N];
        start(acc, c0);
        if (any) {
          const T* wRow = weightBlock(co) + (rows.begin * g.kernelW + cols.begin) * B;
          const T* xRow = pixel(iy0 + rows.begin, ix0 + cols.begin, c0);
          for (int32_t ky = rows.begin; ky < rows.end; ++ky, wRow += g.kernelW * B, xRow += rowStep) {
            const T* wp = wRow;
            const T* xp = xRow;
            for (int32_t kx = cols.begin; kx < cols.end; ++kx, wp += B, xp += g.inC) {
#pragma GCC unroll 4
              for (int n = 0; n < N; ++n) {
                acc[n] = O::madd(acc[n], O::load(wp + n * O::kLanes), O::load(xp + n * O::kLanes));
              }
            }
          }
        }
        finish(acc, outPixel(oy, x, c0));
      }
    }
    if (*cursor < end) *cursor = end;
  }

  // 3x3 stride 1: each of the six input pixels of a kernel row is loaded once and serves up to three
  // output pixels; pixel p gets its kernel columns 0, 1, 2 in that order.
  template <int kP = 4>
  void tileK3S1(int32_t x, int32_t oy) const {
    for (int32_t co = 0; co < g.outC; co += B) {
      const int32_t c0 = simd::blockStart(co, B, g.outC);
      const T* wb = weightBlock(co);
      V acc[kP][N];
#pragma GCC unroll 4
      for (int p = 0; p < kP; ++p) start(acc[p], c0);
      for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
        const T* wr = wb + ky * 3 * B;
        const T* row = pixel(iy0 + ky, x - g.padLeft, c0);
        V w0[N], w1[N], w2[N];
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n) {
          w0[n] = O::load(wr + n * O::kLanes);
          w1[n] = O::load(wr + B + n * O::kLanes);
          w2[n] = O::load(wr + 2 * B + n * O::kLanes);
        }
#pragma GCC unroll 6
        for (int q = 0; q < kP + 2; ++q) {
#pragma GCC unroll 4
          for (int n = 0; n < N; ++n) {
            const V v = O::load(row + static_cast<ptrdiff_t>(q) * g.inC + n * O::kLanes);
            if (q < kP) acc[q][n] = O::madd(acc[q][n], w0[n], v);
            if (q >= 1 && q <= kP) acc[q - 1][n] = O::madd(acc[q - 1][n], w1[n], v);
            if (q >= 2) acc[q - 2][n] = O::madd(acc[q - 2][n], w2[n], v);
          }
        }
      }
      T* dst = outPixel(oy, x, c0);
#pragma GCC unroll 4
      for (int p = 0; p < kP; ++p, dst += g.outC) finish(acc[p], dst);
    }
  }

  // Any kernel and stride: one weight vector per kernel position, applied to the four pixels.
  template <int kP = 4>
  void tileGeneral(int32_t x, int32_t oy) const {
    for (int32_t co = 0; co < g.outC; co += B) {
      const int32_t c0 = simd::blockStart(co, B, g.outC);
      const T* wb = weightBlock(co);
      V acc[kP][N];
#pragma GCC unroll 4
      for (int p = 0; p < kP; ++p) start(acc[p], c0);
      for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
        for (int32_t kx = 0; kx < g.kernelW; ++kx) {
          const T* wp = wb + (ky * g.kernelW + kx) * B;
          V wv[N];
#pragma GCC unroll 4
          for (int n = 0; n < N; ++n) wv[n] = O::load(wp + n * O::kLanes);
#pragma GCC unroll 4
          for (int p = 0; p < kP; ++p) {
            const T* xp = pixel(iy0 + ky, (x + p) * g.strideW - g.padLeft + kx, c0);
#pragma GCC unroll 4
            for (int n = 0; n < N; ++n) acc[p][n] = O::madd(acc[p][n], wv[n], O::load(xp + n * O::kLanes));
          }
        }
      }
      T* dst = outPixel(oy, x, c0);
#pragma GCC unroll 4
      for (int p = 0; p < kP; ++p, dst += g.outC) finish(acc[p], dst);
    }
  }

  template <bool kK3S1, int kP>
  void tile(int32_t x, int32_t oy) const {
    if constexpr (kK3S1) {
      tileK3S1<kP>(x, oy);
    } else {
      tileGeneral<kP>(x, oy);
    }
  }

  // First column whose window passes the input's right edge: the columns before it (and from L on)
  // need no clipping.
  int32_t wholeWindowEnd() const {
    const int64_t reach = static_cast<int64_t>(g.inW) - g.kernelW + g.padLeft;
    if (reach < 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(reach / g.strideW + 1, g.outW));
  }
};

// The border kernel as a row-border entry of its own (ConvRowBorder): columns *cursor .. end - 1 of
// output row oy that lie in the row, from the buffers the tensors hold now (the driver has asked for
// their layouts). bias is the bias tensor's data or null (zeros); act the fused activation or null.
// A cursor at or past end is left alone; otherwise it ends at end.
template <class O, int N>
void dwConvRowBorder(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const typename O::T* bias,
                     simd::Activation* act) {
  using T = typename O::T;
  if (layer == nullptr || cursor == nullptr || *cursor >= end) return;
  const core::DepthwiseConv& l = layerOf(layer);
  constexpr int slot = sizeof(T) == 4 ? kDataFp32 : kDataFp16;
  DwRun<O, N> run{geometryOf(l),
                  static_cast<const T*>(l.inputs[0]->buffers[slot]),
                  static_cast<const T*>(l.weight->buffers[slot]),
                  static_cast<T*>(l.outputs[0]->buffers[slot]),
                  bias,
                  O::actOf(act),
                  act != nullptr,
                  0,
                  simd::TapRange{0, 0, 0}};
  if (run.in != nullptr && run.w != nullptr && run.out != nullptr && oy >= 0 && oy < run.g.outH) {
    run.iy0 = oy * run.g.strideH - run.g.padTop;
    run.rows = simd::tapRange(run.iy0, run.g.kernelH, 1, run.g.inH);
    int32_t x = std::max(*cursor, 0);
    run.border(&x, std::min(end, run.g.outW), oy);
  }
  *cursor = end;
}

template <class O, int N, bool kK3S1>
int dwConvVector(Layer* layer) {
  using T = typename O::T;
  using Run = DwRun<O, N>;
  const core::DepthwiseConv& l = layerOf(layer);
  if (!depthwiseFits(l, Run::B, false)) return 0;
  T* in = plainData<T>(l.inputs[0]);
  T* out = plainData<T>(l.outputs[0]);
  T* w = dataIn<T>(l.weight, blockedFormat(Run::B));
  bool ok = true;
  const T* bias = biasData<T>(l, &ok);
  if (in == nullptr || out == nullptr || w == nullptr || !ok || !buffersHoldShapes<T>(l)) return 0;
  simd::Activation* act = simd::takeFusedActivation(layer);

  Run run{geometryOf(l), in, w, out, bias, O::actOf(act), act != nullptr, 0, simd::TapRange{0, 0, 0}};
  const Geometry& g = run.g;
  if (g.outH < 1) return 1;
  const simd::RowSplit split = simd::rowSplit(g, 4);
  const int32_t wholeEnd = run.wholeWindowEnd();
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    run.iy0 = oy * g.strideH - g.padTop;
    run.rows = simd::tapRange(run.iy0, g.kernelH, 1, g.inH);
    int32_t cursor = 0;
    run.border(&cursor, split.leftEnd, oy);
    for (; cursor < split.interiorEnd; cursor += 4) run.template tile<kK3S1, 4>(cursor, oy);
    // Whole-window columns the tiles left over go as one narrower tile (the same terms in the same
    // order as the border kernel would add); the border kernel takes the rest.
    const int32_t whole = wholeEnd - cursor;
    if (cursor >= split.leftCount && whole > 0 && whole < 4) {
      if (whole == 1) run.template tile<kK3S1, 1>(cursor, oy);
      if (whole == 2) run.template tile<kK3S1, 2>(cursor, oy);
      if (whole == 3) run.template tile<kK3S1, 3>(cursor, oy);
      cursor = wholeEnd;
    }
    run.border(&cursor, g.outW, oy);
  }
  return 1;
}

}  // namespace
}  // namespace face_roi::dw
