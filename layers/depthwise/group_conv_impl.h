// Grouped convolution kernels written once over a vector type O: group q maps input channels
// q*ic_g .. q*ic_g + ic_g - 1 onto output channels q*oc_g .. q*oc_g + oc_g - 1.
//
// - GroupRun: blocks of B output channels (B divides oc_g), tiles of 4 output pixels; each input value
//   is broadcast over the block's lanes. Weights in the kind-0 blocked layout of B.
// - GroupInRun: one output channel at a time for tiles of 8 pixels, vectors of L lanes along the
//   group's input channels (L divides ic_g), each pixel's lanes summed onto the bias in lane order.
//   Weights in the plain layout {C_out, kh, kw, ic_g}.
// Both follow the row scheme (left border, interior tiles whose windows lie inside the input, right
// border) with both dilations, and add the terms kernel row, then kernel column, then input channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layers/depthwise/dw_common.h"

namespace face_roi::dw {
namespace {

template <class O>
struct GroupBase {
  using O_ = O;
  using T = typename O::T;
  Geometry g;
  int32_t icg, ocg;
  const T* in;
  const T* w;
  T* out;
  const T* bias;  // the bias buffer
  typename O::Act act{nullptr};
  int32_t iy0;
  simd::TapRange rows;

  const T* pixel(int32_t iy, int32_t ix, int32_t c) const { return inputAt(in, g, iy, ix, c); }
  T* outPixel(int32_t oy, int32_t ox, int32_t c) const { return outputAt(out, g, oy, ox, c); }
};

template <class O, int N>
struct GroupRun : GroupBase<O> {
  using T = typename O::T;
  using V = typename O::V;
  static constexpr int B = N * O::kLanes;
  static constexpr int kTile = 4;
  static constexpr int kOutBlock = B, kInLanes = 1;

  const T* weightBlock(int32_t c0) const {
    return this->w + static_cast<ptrdiff_t>(c0 / B) * B * this->g.kernelH * this->g.kernelW * this->icg;
  }

  // Output pixels [0, count) of the columns x0 + p (the border passes count 1), kernel columns
  // [cols.begin, cols.end).
  template <int kPixels>
  void compute(int32_t oy, int32_t x0, simd::TapRange cols) const {
    const Geometry& g = this->g;
    for (int32_t q = 0; q < g.group; ++q) {
      for (int32_t k = 0; k < this->ocg; k += B) {
        const int32_t c0 = q * this->ocg + k;
        const T* wb = weightBlock(c0);
        V acc[kPixels][N];
#pragma GCC unroll 4
        for (int p = 0; p < kPixels; ++p) {
#pragma GCC unroll 4
          for (int n = 0; n < N; ++n) acc[p][n] = O::load(this->bias + c0 + n * O::kLanes);
        }
        if (!this->rows.empty() && !cols.empty()) {
          for (int32_t ky = this->rows.begin; ky < this->rows.end; ++ky) {
            const int32_t iy = this->iy0 + ky * g.dilationH;
            for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
              const T* wp = wb + static_cast<ptrdiff_t>(ky * g.kernelW + kx) * this->icg * B;
              const T* xp[kPixels];
#pragma GCC unroll 4
              for (int p = 0; p < kPixels; ++p) {
                xp[p] = this->pixel(iy, (x0 + p) * g.strideW - g.padLeft + kx * g.dilationW, q * this->icg);
              }
              for (int32_t ci = 0; ci < this->icg; ++ci, wp += B) {
                V wv[N];
#pragma GCC unroll 4
                for (int n = 0; n < N; ++n) wv[n] = O::load(wp + n * O::kLanes);
#pragma GCC unroll 4
                for (int p = 0; p < kPixels; ++p) {
                  const T x = xp[p][ci];
#pragma GCC unroll 4
                  for (int n = 0; n < N; ++n) acc[p][n] = O::maddScalar(acc[p][n], wv[n], x);
                }
              }
            }
          }
        }
#pragma GCC unroll 4
        for (int p = 0; p < kPixels; ++p) {
          T* dst = this->outPixel(oy, x0 + p, c0);
#pragma GCC unroll 4
          for (int n = 0; n < N; ++n) O::store(dst + n * O::kLanes, O::apply(acc[p][n], this->act));
        }
      }
    }
  }
};

// Sum of one pixel's lanes onto the bias, lane 0 first, each addition rounded.
template <class O>
typename O::T chainLanes(typename O::T s, typename O::V v) {
  s = O::add(s, O::template lane<0>(v));
  s = O::add(s, O::template lane<1>(v));
  s = O::add(s, O::template lane<2>(v));
  s = O::add(s, O::template lane<3>(v));
  if constexpr (O::kLanes == 8) {
    s = O::add(s, O::template lane<4>(v));
    s = O::add(s, O::template lane<5>(v));
    s = O::add(s, O::template lane<6>(v));
    s = O::add(s, O::template lane<7>(v));
  }
  return s;
}

template <class O, int N>
struct GroupInRun : GroupBase<O> {
  using T = typename O::T;
  using V = typename O::V;
  static constexpr int L = N * O::kLanes;
  static constexpr int kTile = 8;
  static constexpr int kOutBlock = 1, kInLanes = L;

  template <int kPixels>
  void compute(int32_t oy, int32_t x0, simd::TapRange cols) const {
    const Geometry& g = this->g;
    for (int32_t q = 0; q < g.group; ++q) {
      for (int32_t j = 0; j < this->ocg; ++j) {
        const int32_t o = q * this->ocg + j;
        V lanes[kPixels][N];
#pragma GCC unroll 8
        for (int p = 0; p < kPixels; ++p) {
#pragma GCC unroll 2
          for (int n = 0; n < N; ++n) lanes[p][n] = O::zero();
        }
        if (!this->rows.empty() && !cols.empty()) {
          for (int32_t ky = this->rows.begin; ky < this->rows.end; ++ky) {
            const int32_t iy = this->iy0 + ky * g.dilationH;
            for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
              const T* wp = this->w + ((static_cast<ptrdiff_t>(o) * g.kernelH + ky) * g.kernelW + kx) * this->icg;
              const T* xp[kPixels];
#pragma GCC unroll 8
              for (int p = 0; p < kPixels; ++p) {
                xp[p] = this->pixel(iy, (x0 + p) * g.strideW - g.padLeft + kx * g.dilationW, q * this->icg);
              }
              for (int32_t ci = 0; ci < this->icg; ci += L) {
                V wv[N];
#pragma GCC unroll 2
                for (int n = 0; n < N; ++n) wv[n] = O::load(wp + ci + n * O::kLanes);
#pragma GCC unroll 8
                for (int p = 0; p < kPixels; ++p) {
#pragma GCC unroll 2
                  for (int n = 0; n < N; ++n) {
                    lanes[p][n] = O::madd(lanes[p][n], wv[n], O::load(xp[p] + ci + n * O::kLanes));
                  }
                }
              }
            }
          }
        }
#pragma GCC unroll 8
        for (int p = 0; p < kPixels; ++p) {
          T s = this->bias[o];
#pragma GCC unroll 2
          for (int n = 0; n < N; ++n) s = chainLanes<O>(s, lanes[p][n]);
          *this->outPixel(oy, x0 + p, o) = O::applyScalar(s, this->act);
        }
      }
    }
  }
};

// The border kernel of either family as a row-border entry of its own (ConvRowBorder): columns
// *cursor .. end - 1 of output row oy that lie in the row, one at a time, from the buffers the tensors
// hold now; bias is the driver's bias buffer. A cursor at or past end is left alone; otherwise it ends
// at end.
template <class Run>
void groupRowBorder(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const typename Run::T* bias,
                    simd::Activation* act) {
  using T = typename Run::T;
  if (layer == nullptr || cursor == nullptr || *cursor >= end) return;
  const core::DepthwiseConv& l = layerOf(layer);
  constexpr int slot = sizeof(T) == 4 ? kDataFp32 : kDataFp16;
  Run run;
  run.g = geometryOf(l);
  const Geometry& g = run.g;
  run.icg = g.group > 0 ? g.inC / g.group : 0;
  run.ocg = g.group > 0 ? g.outC / g.group : 0;
  run.in = static_cast<const T*>(l.inputs[0]->buffers[slot]);
  run.w = static_cast<const T*>(l.weight->buffers[slot]);
  run.out = static_cast<T*>(l.outputs[0]->buffers[slot]);
  run.bias = bias;
  run.act = Run::O_::actOf(act);
  if (run.in != nullptr && run.w != nullptr && run.out != nullptr && bias != nullptr && oy >= 0 && oy < g.outH) {
    run.iy0 = oy * g.strideH - g.padTop;
    run.rows = simd::tapRange(run.iy0, g.kernelH, g.dilationH, g.inH);
    for (int32_t x = std::max(*cursor, 0); x < std::min(end, g.outW); ++x) {
      run.template compute<1>(oy, x, simd::tapRange(x * g.strideW - g.padLeft, g.kernelW, g.dilationW, g.inW));
    }
  }
  *cursor = end;
}

// The driver shared by both families: data, bias buffer of roundup(C_out, width), rows.
template <class Run, int kWidth>
int groupConvDriver(Layer* layer, TensorFormat weightFormat) {
  using T = typename Run::T;
  const core::DepthwiseConv& l = layerOf(layer);
  if (!groupFits(l, Run::kOutBlock, Run::kInLanes)) return 0;
  T* in = plainData<T>(l.inputs[0]);
  T* out = plainData<T>(l.outputs[0]);
  T* w = dataIn<T>(l.weight, weightFormat);
  if (in == nullptr || out == nullptr || w == nullptr || !buffersHoldShapes<T>(l)) return 0;
  const Geometry g = geometryOf(l);
  const simd::BiasBuffer<T> buffer(l.bias, g.outC, kWidth);
  const T* bias = buffer.data();
  if (bias == nullptr) return 0;
  simd::Activation* act = simd::takeFusedActivation(layer);

  Run run;
  run.g = g;
  run.icg = g.inC / g.group;
  run.ocg = g.outC / g.group;
  run.in = in;
  run.w = w;
  run.out = out;
  run.bias = bias;
  run.act = Run::O_::actOf(act);
  if (g.outH < 1) return 1;
  const simd::RowSplit split = simd::rowSplit(g, Run::kTile);
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    run.iy0 = oy * g.strideH - g.padTop;
    run.rows = simd::tapRange(run.iy0, g.kernelH, g.dilationH, g.inH);
    const auto borderColumns = [&](int32_t from, int32_t to) {
      for (int32_t x = from; x < to; ++x) {
        run.template compute<1>(oy, x, simd::tapRange(x * g.strideW - g.padLeft, g.kernelW, g.dilationW, g.inW));
      }
    };
    borderColumns(0, split.leftEnd);
    int32_t cursor = split.leftEnd;
    for (; cursor < split.interiorEnd; cursor += Run::kTile) {
      run.template compute<Run::kTile>(oy, cursor, simd::TapRange{0, 0, g.kernelW});
    }
    borderColumns(cursor, g.outW);
  }
  return 1;
}

}  // namespace
}  // namespace face_roi::dw
