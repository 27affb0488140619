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
  int32_t iy0;
  Range rows;

  const T* pixel(int32_t iy, int32_t ix, int32_t c) const {
    return in + (static_cast<ptrdiff_t>(iy) * g.wIn + ix) * g.cIn + c;
  }
  T* outPixel(int32_t oy, int32_t ox, int32_t c) const {
    return out + (static_cast<ptrdiff_t>(oy) * g.wOut + ox) * g.cOut + c;
  }
  const T* weightBlock(int32_t co) const {
    return w + static_cast<ptrdiff_t>(co / B) * B * g.kh * g.kw;
  }
  void start(V* acc, int32_t c0) const {
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) acc[n] = bias != nullptr ? O::load(bias + c0 + n * O::kLanes) : O::zero();
  }
  void finish(V* acc, T* dst) const {
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) O::store(dst + n * O::kLanes, O::apply(acc[n], act));
  }

  // Columns *cursor .. end - 1 of row oy, each window clipped on both sides; the cursor ends at end.
  void border(int32_t* cursor, int32_t end, int32_t oy) const {
    for (int32_t x = *cursor; x < end; ++x) {
      const int32_t ix0 = x * g.sw - g.pl;
      const Range cols = clippedRange(ix0, g.kw, 1, g.wIn);
      for (int32_t co = 0; co < g.cOut; co += B) {
        const int32_t c0 = blockFirst(co, B, g.cOut);
        const T* wb = weightBlock(co);
        V acc[N];
        start(acc, c0);
        if (!rows.empty() && !cols.empty()) {
          for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
            for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
              const T* wp = wb + (ky * g.kw + kx) * B;
              const T* xp = pixel(iy0 + ky, ix0 + kx, c0);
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
  void tileK3S1(int32_t x, int32_t oy) const {
    for (int32_t co = 0; co < g.cOut; co += B) {
      const int32_t c0 = blockFirst(co, B, g.cOut);
      const T* wb = weightBlock(co);
      V acc[4][N];
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) start(acc[p], c0);
      for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
        const T* wr = wb + ky * 3 * B;
        const T* row = pixel(iy0 + ky, x - g.pl, c0);
        V w0[N], w1[N], w2[N];
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n) {
          w0[n] = O::load(wr + n * O::kLanes);
          w1[n] = O::load(wr + B + n * O::kLanes);
          w2[n] = O::load(wr + 2 * B + n * O::kLanes);
        }
#pragma GCC unroll 6
        for (int q = 0; q < 6; ++q) {
#pragma GCC unroll 4
          for (int n = 0; n < N; ++n) {
            const V v = O::load(row + static_cast<ptrdiff_t>(q) * g.cIn + n * O::kLanes);
            if (q < 4) acc[q][n] = O::madd(acc[q][n], w0[n], v);
            if (q >= 1 && q <= 4) acc[q - 1][n] = O::madd(acc[q - 1][n], w1[n], v);
            if (q >= 2) acc[q - 2][n] = O::madd(acc[q - 2][n], w2[n], v);
          }
        }
      }
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) finish(acc[p], outPixel(oy, x + p, c0));
    }
  }

  // Any kernel and stride: one weight vector per kernel position, applied to the four pixels.
  void tileGeneral(int32_t x, int32_t oy) const {
    for (int32_t co = 0; co < g.cOut; co += B) {
      const int32_t c0 = blockFirst(co, B, g.cOut);
      const T* wb = weightBlock(co);
      V acc[4][N];
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) start(acc[p], c0);
      for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
        for (int32_t kx = 0; kx < g.kw; ++kx) {
          const T* wp = wb + (ky * g.kw + kx) * B;
          V wv[N];
#pragma GCC unroll 4
          for (int n = 0; n < N; ++n) wv[n] = O::load(wp + n * O::kLanes);
#pragma GCC unroll 4
          for (int p = 0; p < 4; ++p) {
            const T* xp = pixel(iy0 + ky, (x + p) * g.sw - g.pl + kx, c0);
#pragma GCC unroll 4
            for (int n = 0; n < N; ++n) acc[p][n] = O::madd(acc[p][n], wv[n], O::load(xp + n * O::kLanes));
          }
        }
      }
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) finish(acc[p], outPixel(oy, x + p, c0));
    }
  }
};

template <class O, int N, bool kK3S1>
int dwConvVector(Layer* layer) {
  using T = typename O::T;
  using Run = DwRun<O, N>;
  const core::DepthwiseConv& l = layerOf(layer);
  T* in = plainData<T>(l.inputs[0]);
  T* out = plainData<T>(l.outputs[0]);
  T* w = dataIn<T>(l.weight, blockedFormat(Run::B));
  bool ok = true;
  const T* bias = biasData<T>(l, &ok);
  if (in == nullptr || out == nullptr || w == nullptr || !ok) return 0;
  simd::Activation* act = takeFusedActivation(layer, kSimdFusableKinds);

  Run run{geometryOf(l), in, w, out, bias, O::actOf(act), 0, Range{0, 0}};
  const Geometry& g = run.g;
  if (g.hOut < 1) return 1;
  const RowSplit split = rowSplit(g, 4);
  for (int32_t oy = 0; oy < g.hOut; ++oy) {
    run.iy0 = oy * g.sh - g.pt;
    run.rows = clippedRange(run.iy0, g.kh, 1, g.hIn);
    int32_t cursor = 0;
    run.border(&cursor, std::min(split.left, g.wOut), oy);
    if (split.interiorEnd > split.left) {
      for (int32_t x = cursor; x < split.interiorEnd; x += 4) {
        if constexpr (kK3S1) {
          run.tileK3S1(x, oy);
        } else {
          run.tileGeneral(x, oy);
        }
      }
      cursor = split.interiorEnd;
    }
    run.border(&cursor, g.wOut, oy);
  }
  return 1;
}

}  // namespace
}  // namespace face_roi::dw
