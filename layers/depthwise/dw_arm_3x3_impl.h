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

  Geometry g;
  const T* in;
  const T* w;
  T* out;
  const T* bias;        // C_out values
  const T* zeroColumn;  // C_in zeros (single precision)
  typename O::Act act;
  bool relu;
  int32_t iy0;
  simd::TapRange rows;

  const T* pixel(int32_t iy, int32_t ix, int32_t c) const { return inputAt(in, g, iy, ix, c); }
  T* outPixel(int32_t oy, int32_t ox, int32_t c) const { return outputAt(out, g, oy, ox, c); }
  const T* weightBlock(int32_t co) const { return w + static_cast<ptrdiff_t>(co / B) * B * g.kernelH * 3; }

  // One tile at ox (pixels ox .. ox + kP - 1) and block co. firstZero / lastZero: the run's first /
  // last column is read from the zero column. Narrower tiles (kP < kT) take the whole-window columns
  // that the bordered rows leave after their last full tile: the same terms in the same order as a
  // border pixel whose window nothing clips.
  template <int kP = kT>
  void tile(int32_t oy, int32_t ox, int32_t co, bool firstZero, bool lastZero) const {
    constexpr int kRun = (kP - 1) * kS + 3;  // input columns of one kernel row of the tile
    const int32_t c0 = simd::blockStart(co, B, g.outC);
    const T* wb = weightBlock(co);
    V acc[kP][N];
#pragma GCC unroll 8
    for (int p = 0; p < kP; ++p) {
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) acc[p][n] = O::load(bias + c0 + n * O::kLanes);
    }
    const int32_t ix0 = ox * kS - g.padLeft;
    const ptrdiff_t rowStep = static_cast<ptrdiff_t>(g.inW) * g.inC;
    const T* wr = wb + rows.begin * 3 * B;
    const T* run = rows.empty() ? nullptr : pixel(iy0 + rows.begin, ix0, c0);
    for (int32_t ky = rows.begin; ky < rows.end; ++ky, wr += 3 * B, run += rowStep) {
      V wk[3][N];
#pragma GCC unroll 3
      for (int kx = 0; kx < 3; ++kx) {
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n) wk[kx][n] = O::load(wr + kx * B + n * O::kLanes);
      }
#pragma GCC unroll 17
      for (int q = 0; q < kRun; ++q) {
        const T* col = run + static_cast<ptrdiff_t>(q) * g.inC;
        if (q == 0 && firstZero) col = zeroColumn;
        if (q == kRun - 1 && lastZero) col = zeroColumn;
        V x[N];
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n) x[n] = O::load(col + n * O::kLanes);
#pragma GCC unroll 3
        for (int kx = 0; kx < 3; ++kx) {
          const int d = q - kx;
          if (d < 0 || d % kS != 0 || d / kS >= kP) continue;
#pragma GCC unroll 4
          for (int n = 0; n < N; ++n) acc[d / kS][n] = O::madd(acc[d / kS][n], wk[kx][n], x[n]);
        }
      }
    }
    // The activation test once per tile, not per store.
    if (relu) {
#pragma GCC unroll 8
      for (int p = 0; p < kP; ++p) {
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n) acc[p][n] = O::apply(acc[p][n], act);
      }
    }
    T* dst = outPixel(oy, ox, c0);
#pragma GCC unroll 8
    for (int p = 0; p < kP; ++p, dst += g.outC) {
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) O::store(dst + n * O::kLanes, acc[p][n]);
    }
  }

  // One output pixel with its window clipped to the input on both sides. Pointers step through the
  // window (one input pixel, one weight position per kernel column) instead of being recomputed.
  void borderPixel(int32_t oy, int32_t ox) const {
    const int32_t ix0 = ox * kS - g.padLeft;
    const simd::TapRange cols = simd::tapRange(ix0, 3, 1, g.inW);
    const bool any = !rows.empty() && !cols.empty();
    const ptrdiff_t rowStep = static_cast<ptrdiff_t>(g.inW) * g.inC;
    for (int32_t co = 0; co < g.outC; co += B) {
      const int32_t c0 = simd::blockStart(co, B, g.outC);
      V acc[N];
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) acc[n] = O::load(bias + c0 + n * O::kLanes);
      if (any) {
        const T* wRow = weightBlock(co) + (rows.begin * 3 + cols.begin) * B;
        const T* xRow = pixel(iy0 + rows.begin, ix0 + cols.begin, c0);
        for (int32_t ky = rows.begin; ky < rows.end; ++ky, wRow += 3 * B, xRow += rowStep) {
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
      if (relu) {
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n) acc[n] = O::apply(acc[n], act);
      }
      T* dst = outPixel(oy, ox, c0);
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) O::store(dst + n * O::kLanes, acc[n]);
    }
  }

  // The tile of the columns ox .. ox + count - 1 (count below kT), all with whole windows.
  void partialTile(int32_t oy, int32_t ox, int32_t count, int32_t co) const {
    switch (count) {
      case 1: tile<1>(oy, ox, co, false, false); break;
      case 2: tile<2>(oy, ox, co, false, false); break;
      case 3: tile<3>(oy, ox, co, false, false); break;
      case 4: tile<4>(oy, ox, co, false, false); break;
      case 5: tile<5>(oy, ox, co, false, false); break;
      case 6: tile<6>(oy, ox, co, false, false); break;
      case 7: tile<7>(oy, ox, co, false, false); break;
      default: break;
    }
  }

  void rowBordered(int32_t oy) const {
    const simd::RowSplit split = simd::rowSplit(g, kT);
    int32_t ox = 0;
    for (; ox < split.leftEnd; ++ox) borderPixel(oy, ox);
    for (; ox < split.interiorEnd; ox += kT) {
      for (int32_t co = 0; co < g.outC; co += B) tile(oy, ox, co, false, false);
    }
    // Columns before the first one whose window passes the input's right edge (x * S - pad_left + 2
    // <= W_in - 1) need no clipping: they go as one narrower tile instead of pixel by pixel.
    const int64_t lastWhole = (static_cast<int64_t>(g.inW) - 3 + g.padLeft) / kS;
    const int32_t wholeEnd = g.inW + g.padLeft >= 3 ? static_cast<int32_t>(std::min<int64_t>(lastWhole + 1, g.outW)) : 0;
    if (ox >= split.leftCount && wholeEnd - ox > 0 && wholeEnd - ox < kT) {
      for (int32_t co = 0; co < g.outC; co += B) partialTile(oy, ox, wholeEnd - ox, co);
      ox = wholeEnd;
    }
    for (; ox < g.outW; ++ox) borderPixel(oy, ox);
  }

  void rowWhole(int32_t oy) const {
    for (int32_t start = 0; start < g.outW; start += kT) {
      const int32_t ox = start > 0 && start + kT > g.outW ? g.outW - kT : start;
      const bool firstZero = ox == 0;
      // The right-most window of the tile reaches one column past the input.
      const bool lastZero = static_cast<int64_t>(kS) * (ox + kT - 1) - g.padLeft + 3 > g.inW;
      for (int32_t co = 0; co < g.outC; co += B) tile(oy, ox, co, firstZero, lastZero);
    }
  }
};

// kWholeRow selects the single-precision design (whole-row tiles, zero columns).
template <class O, int N, int kT, int kS, bool kWholeRow>
int armDepthwise3(Layer* layer) {
  using Run = Arm3Run<O, N, kT, kS>;
  using T = typename O::T;
  const core::DepthwiseConv& l = layerOf(layer);
  if (!depthwiseFits(l, Run::B, false)) return 0;
  T* in = plainData<T>(l.inputs[0]);
  T* out = plainData<T>(l.outputs[0]);
  T* w = dataIn<T>(l.weight, blockedFormat(Run::B));
  if (in == nullptr || out == nullptr || w == nullptr) return 0;
  const Geometry g = geometryOf(l);
  // What the tiles take for granted; the selection never sends anything else.
  if (g.kernelW != 3 || g.strideW != kS) return 0;
  if (kWholeRow && (g.padLeft != 1 || g.padRight < 0 || g.padRight > 1 || (g.outW > 0 && g.outW < kT))) return 0;
  // The bias tensor is read in place (the layer has checked that it holds C_out values). Zeros are
  // allocated only where needed: the zero column of the single-precision design, and the bias of a
  // layer without a bias tensor; one zeroed block serves both.
  bool ok = true;
  const T* biasTensor = biasData<T>(l, &ok);
  if (!ok || !buffersHoldShapes<T>(l)) return 0;
  const int32_t zeros = std::max(kWholeRow ? g.inC : 0, biasTensor == nullptr ? g.outC : 0);
  ZeroColumn<T> zero(zeros);
  if (zeros > 0 && zero.get() == nullptr) return 0;
  const T* bias = biasTensor != nullptr ? biasTensor : zero.get();
  // This family applies ReLU only.
  simd::Activation* act = fusablePostOp<simd::Activation>(*layer, kArmFusableKinds);
  markFused(act, FusedMark::Skipped);

  Run run{g, in, w, out, bias, zero.get(), O::actOf(act), act != nullptr, 0, simd::TapRange{0, 0, 0}};
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    run.iy0 = oy * g.strideH - g.padTop;
    run.rows = simd::tapRange(run.iy0, g.kernelH, 1, g.inH);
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
