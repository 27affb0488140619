// The ARM-level depthwise kernels of three columns (any number of rows), stride 1 or 2 along the
// width, written once over a fused vector type O (every product added by one fused multiply-add).
//
// A tile of T output pixels of one channel block keeps its accumulators in registers while it runs
// over the kernel rows; each input column of a kernel row is loaded once and fed to every pixel whose
// window covers it (pixel p uses columns p*S + 0, 1, 2 of the row's run, in that order). A following
// ReLU is applied in the stores.
//
// Two ways to meet the row's ends:
// - Bordered (half precision): columns whose windows reach into the pads are computed one at a time
//   with a clipped window; the interior tiles lie wholly inside the input. Any pads and widths.
// - WholeRow (single precision): tiles cover the whole row (the last one moved back to end at W_out,
//   which needs W_out >= T), and the one column that can lie outside the input at each end of a run is
//   read from a zero column. Exact for pad_left 1 and pad_right 0 or 1, which the selection ensures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layers/depthwise/dw_common.h"

namespace face_roi::dw {
namespace {

template <class O, int N, int kT, int kS>
struct Arm3Run {
  using T = typename O::T;
  using V = typename O::V;
  static constexpr int B = N * O::kLanes;
  static constexpr int kRun = (kT - 1) * kS + 3;  // input columns of one kernel row of a tile

  Geometry g;
  const T* in;
  const T* w;
  T* out;
  const T* bias;  // C_out values
  const T* zeroColumn;
  typename O::Act act;
  int32_t iy0;
  Range rows;

  const T* pixel(int32_t iy, int32_t ix, int32_t c) const {
    return in + (static_cast<ptrdiff_t>(iy) * g.wIn + ix) * g.cIn + c;
  }
  T* outPixel(int32_t oy, int32_t ox, int32_t c) const {
    return out + (static_cast<ptrdiff_t>(oy) * g.wOut + ox) * g.cOut + c;
  }
  const T* weightBlock(int32_t co) const { return w + static_cast<ptrdiff_t>(co / B) * B * g.kh * 3; }

  // One tile at ox (pixels ox .. ox + kT - 1) and block co. firstZero / lastZero: the run's first /
  // last column is read from the zero column.
  void tile(int32_t oy, int32_t ox, int32_t co, bool firstZero, bool lastZero) const {
    const int32_t c0 = blockFirst(co, B, g.cOut);
    const T* wb = weightBlock(co);
    V acc[kT][N];
#pragma GCC unroll 8
    for (int p = 0; p < kT; ++p) {
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) acc[p][n] = O::load(bias + c0 + n * O::kLanes);
    }
    const int32_t ix0 = ox * kS - g.pl;
    for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
      const T* wr = wb + ky * 3 * B;
      V wk[3][N];
#pragma GCC unroll 3
      for (int kx = 0; kx < 3; ++kx) {
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n) wk[kx][n] = O::load(wr + kx * B + n * O::kLanes);
      }
      const T* run = pixel(iy0 + ky, ix0, c0);
#pragma GCC unroll 17
      for (int q = 0; q < kRun; ++q) {
        const T* col = run + static_cast<ptrdiff_t>(q) * g.cIn;
        if (q == 0 && firstZero) col = zeroColumn;
        if (q == kRun - 1 && lastZero) col = zeroColumn;
        V x[N];
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n) x[n] = O::load(col + n * O::kLanes);
#pragma GCC unroll 3
        for (int kx = 0; kx < 3; ++kx) {
          const int d = q - kx;
          if (d < 0 || d % kS != 0 || d / kS >= kT) continue;
#pragma GCC unroll 4
          for (int n = 0; n < N; ++n) acc[d / kS][n] = O::madd(acc[d / kS][n], wk[kx][n], x[n]);
        }
      }
    }
#pragma GCC unroll 8
    for (int p = 0; p < kT; ++p) {
      T* dst = outPixel(oy, ox + p, c0);
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) O::store(dst + n * O::kLanes, O::apply(acc[p][n], act));
    }
  }

  // One output pixel with its window clipped to the input on both sides.
  void borderPixel(int32_t oy, int32_t ox) const {
    const int32_t ix0 = ox * kS - g.pl;
    const Range cols = clippedRange(ix0, 3, 1, g.wIn);
    for (int32_t co = 0; co < g.cOut; co += B) {
      const int32_t c0 = blockFirst(co, B, g.cOut);
      const T* wb = weightBlock(co);
      V acc[N];
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) acc[n] = O::load(bias + c0 + n * O::kLanes);
      if (!rows.empty() && !cols.empty()) {
        for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
          for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
            const T* wp = wb + (ky * 3 + kx) * B;
            const T* xp = pixel(iy0 + ky, ix0 + kx, c0);
#pragma GCC unroll 4
            for (int n = 0; n < N; ++n) {
              acc[n] = O::madd(acc[n], O::load(wp + n * O::kLanes), O::load(xp + n * O::kLanes));
            }
          }
        }
      }
      T* dst = outPixel(oy, ox, c0);
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) O::store(dst + n * O::kLanes, O::apply(acc[n], act));
    }
  }

  void rowBordered(int32_t oy) const {
    const RowSplit split = rowSplit(g, kT);
    const int32_t leftEnd = std::min(split.left, g.wOut);
    for (int32_t ox = 0; ox < leftEnd; ++ox) borderPixel(oy, ox);
    int32_t ox = leftEnd;
    if (split.interiorEnd > split.left) {
      for (; ox < split.interiorEnd; ox += kT) {
        for (int32_t co = 0; co < g.cOut; co += B) tile(oy, ox, co, false, false);
      }
    }
    for (; ox < g.wOut; ++ox) borderPixel(oy, ox);
  }

  void rowWhole(int32_t oy) const {
    for (int32_t start = 0; start < g.wOut; start += kT) {
      const int32_t ox = start > 0 && start + kT > g.wOut ? g.wOut - kT : start;
      const bool firstZero = ox == 0;
      // The right-most window of the tile reaches one column past the input.
      const bool lastZero = static_cast<int64_t>(kS) * (ox + kT - 1) - g.pl + 3 > g.wIn;
      for (int32_t co = 0; co < g.cOut; co += B) tile(oy, ox, co, firstZero, lastZero);
    }
  }
};

// kWholeRow selects the single-precision design (zero columns, bias buffer of C_out floats).
template <class O, int N, int kT, int kS, bool kWholeRow>
int armDepthwise3(Layer* layer) {
  using Run = Arm3Run<O, N, kT, kS>;
  using T = typename O::T;
  const core::DepthwiseConv& l = layerOf(layer);
  T* in = plainData<T>(l.inputs[0]);
  T* out = plainData<T>(l.outputs[0]);
  T* w = dataIn<T>(l.weight, blockedFormat(Run::B));
  bool ok = true;
  const T* biasTensor = biasData<T>(l, &ok);
  if (in == nullptr || out == nullptr || w == nullptr || !ok) return 0;
  const Geometry g = geometryOf(l);
  // What the tiles take for granted; the selection never sends anything else.
  if (g.kw != 3 || g.sw != kS) return 0;
  if (kWholeRow && (g.pl != 1 || g.pr < 0 || g.pr > 1 || (g.wOut > 0 && g.wOut < kT))) return 0;
  Scratch<T> bias(roundUp(g.cOut, 1));
  Scratch<T> zero(kWholeRow ? roundUp(g.cIn, 1) : 0);
  if (fillBiasBuffer(bias, biasTensor, g.cOut) == nullptr || (kWholeRow && zero.get() == nullptr)) return 0;
  simd::Activation* act = takeFusedActivation(layer, kArmFusableKinds);

  Run run{g, in, w, out, bias.get(), zero.get(), O::actOf(act), 0, Range{0, 0}};
  for (int32_t oy = 0; oy < g.hOut; ++oy) {
    run.iy0 = oy * g.sh - g.pt;
    run.rows = clippedRange(run.iy0, g.kh, 1, g.hIn);
    if constexpr (kWholeRow) {
      run.rowWhole(oy);
    } else {
      run.rowBordered(oy);
    }
  }
  return 1;
}

}  // namespace
}  // namespace face_roi::dw
