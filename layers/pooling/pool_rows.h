// The pooling kernels as templates over a vector policy, shared by the single-precision source and the
// half-precision one (pool_kernels.cpp, pool_kernels_fp16.cpp), each of which instantiates them with
// its own policies only.
//
// A policy P gives the element type T (float, or uint16_t holding IEEE half bits), the vector type V
// of P::kLanes lanes and the vector operations: load, store, max (FMAX: propagates NaN, +0 above -0),
// add, mul, lowest (the start value S of a maximum: the lowest finite float, or minus infinity in
// half precision), zero, reciprocal (1 / count in single precision, rounded to T) and the 16-byte
// pattern of S for whole-pixel fills. A member holds a channel block of B = kLanes * kV channels in kV
// vectors; the layer's channel count is a multiple of B by selection, so no block is shifted back.
//
// Rows follow the row scheme of the window kernels (layers/conv/conv_row_scheme.h) at dilation 1:
// left border columns, interior tiles of 4 output columns with no column tests, border columns for
// the rest. Border kernels take (layer, cursor, end, oy): the border contract without bias and
// activation. Pooling fuses nothing.
//
// Like the row-scheme header, everything here has internal linkage, so that a plain ARMv8 caller never
// links a copy compiled for half-precision arithmetic.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "layers/conv/conv_row_scheme.h"
#include "layers/layer_util.h"
#include "layers/pooling/pooling_rules.h"
#include "platform/memset_pattern16.h"
#include "runtime/core_layers.h"
#include "runtime/tensor.h"

namespace face_roi::pooling {
namespace {

using simd::TapRange;
using simd::WindowGeometry;

// Border kernel signature of the pooling members.
using PoolRowBorder = void (*)(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy);

template <typename T>
constexpr int slotOf() {
  return sizeof(T) == 4 ? kDataFp32 : kDataFp16;
}

inline Tensor* input0(const core::Pooling& l) { return l.inputs.empty() ? nullptr : l.inputs[0]; }
inline Tensor* output0(const core::Pooling& l) { return l.outputs.empty() ? nullptr : l.outputs[0]; }

// The geometry the vector members compute with: the layer's window at dilation 1.
inline WindowGeometry undilatedGeometry(const core::Pooling& l) {
  WindowGeometry g = simd::windowGeometry(l, *input0(l), *output0(l));
  g.dilationW = g.dilationH = 1;
  return g;
}

// Element offset of pixel (y, x) in a channels-last tensor of width w and c channels.
inline size_t pixelOffset(int64_t y, int64_t x, int32_t w, int32_t c) {
  return (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * static_cast<size_t>(c);
}

// Whether a vector member of block width kB can compute the layer: input and output have the same
// channel count, a whole number of blocks (selection guarantees both; a member called otherwise
// declines instead of writing past a pixel).
inline bool wholeBlocks(const WindowGeometry& g, int kB) { return g.inC == g.outC && g.outC % kB == 0; }

inline int64_t tapCount(const TapRange& r) { return r.empty() ? 0 : static_cast<int64_t>(r.end) - r.begin; }

// Fetches the plain input and output buffers through the accessor (input first), as every driver
// does before its rows. False when either tensor is missing or a buffer could not be had.
template <typename T>
bool fetchPlain(core::Pooling* l, const T** in, T** out) {
  Tensor* it = input0(*l);
  Tensor* ot = output0(*l);
  if (it == nullptr || ot == nullptr) return false;
  if constexpr (sizeof(T) == 4) {
    *in = it->dataFp32(0, false, false, false);
    *out = ot->dataFp32(0, false, false, false);
  } else {
    *in = it->dataFp16(0, false, false, false);
    *out = ot->dataFp16(0, false, false, false);
  }
  if (*in == nullptr || *out == nullptr) return false;
  // A buffer shorter than its tensor's shape (one recorded with fewer elements) is not walked.
  constexpr int kSlot = slotOf<T>();
  return layers::capacity(*it, kSlot) >= layers::count(*it) && layers::capacity(*ot, kSlot) >= layers::count(*ot);
}

// The buffers as the tensors hold them now, for border kernels (their driver fetched them).
template <typename T>
bool heldPlain(const core::Pooling& l, const T** in, T** out) {
  Tensor* it = input0(l);
  Tensor* ot = output0(l);
  if (it == nullptr || ot == nullptr) return false;
  *in = static_cast<const T*>(it->buffers[slotOf<T>()]);
  *out = static_cast<T*>(ot->buffers[slotOf<T>()]);
  return *in != nullptr && *out != nullptr;
}

// --- channel block helpers -----------------------------------------------------------------------

template <class P, int kV>
struct Block {
  typename P::V v[kV];
};

template <class P, int kV>
inline Block<P, kV> splat(typename P::V value) {
  Block<P, kV> b;
  #pragma GCC unroll 8
  for (int i = 0; i < kV; ++i) b.v[i] = value;
  return b;
}

template <class P, int kV>
inline void maxInto(Block<P, kV>& acc, const typename P::T* p) {
  #pragma GCC unroll 8
  for (int i = 0; i < kV; ++i) acc.v[i] = P::max(acc.v[i], P::load(p + i * P::kLanes));
}

template <class P, int kV>
inline void addInto(Block<P, kV>& acc, const typename P::T* p) {
  #pragma GCC unroll 8
  for (int i = 0; i < kV; ++i) acc.v[i] = P::add(acc.v[i], P::load(p + i * P::kLanes));
}

template <class P, int kV>
inline void storeBlock(typename P::T* p, const Block<P, kV>& b) {
  #pragma GCC unroll 8
  for (int i = 0; i < kV; ++i) P::store(p + i * P::kLanes, b.v[i]);
}

template <class P, int kV>
inline void storeScaled(typename P::T* p, const Block<P, kV>& b, typename P::V r) {
  #pragma GCC unroll 8
  for (int i = 0; i < kV; ++i) P::store(p + i * P::kLanes, P::mul(b.v[i], r));
}

// r = 1 / count in single precision (the count converted to float), then to the member's element.
// Only asked for a count above 0.
template <class P>
inline typename P::V reciprocalOf(int64_t count) {
  return P::reciprocal(1.0f / static_cast<float>(count));
}

// What a window does with its cells. Max: starts at S, takes the maximum (NaN propagates), stores it
// as it is; a window without a valid cell is S, filled as a whole with the 16-byte pattern of S.
template <class P>
struct MaxOp {
  using T = typename P::T;
  using Scale = int;  // a maximum needs none
  static Scale scaleFor(int64_t) { return 0; }
  static typename P::V start() { return P::lowest(); }
  template <int kV>
  static void take(Block<P, kV>& acc, const T* p) { maxInto(acc, p); }
  template <int kV>
  static void store(T* p, const Block<P, kV>& acc, Scale) { storeBlock(p, acc); }
  static void fillEmpty(T* p, size_t n) { memset_pattern16(p, P::lowestPattern(), n * sizeof(T)); }
};

// Average: starts at 0, adds the valid cells, multiplies by r = 1 / their number; a window without a
// valid cell is 0 (r is never formed for it: 0 x (1 / 0) would be NaN).
template <class P>
struct AvgOp {
  using T = typename P::T;
  using Scale = typename P::V;
  static Scale scaleFor(int64_t count) { return reciprocalOf<P>(count); }
  static typename P::V start() { return P::zero(); }
  template <int kV>
  static void take(Block<P, kV>& acc, const T* p) { addInto(acc, p); }
  template <int kV>
  static void store(T* p, const Block<P, kV>& acc, Scale r) { storeScaled(p, acc, r); }
  static void fillEmpty(T* p, size_t n) { std::memset(p, 0, n * sizeof(T)); }
};

// --- any window: border columns, interior tiles, rows --------------------------------------------

// Border columns *cursor .. end - 1 of row oy, each window clipped to its valid rows and columns.
template <class Op, class P, int kV>
void poolBorder(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy) {
  using T = typename P::T;
  constexpr int kB = P::kLanes * kV;
  if (layer == nullptr || cursor == nullptr || *cursor >= end) return;
  const T* in = nullptr;
  T* out = nullptr;
  if (!heldPlain(*layer, &in, &out)) {
    *cursor = end;
    return;
  }
  const WindowGeometry g = undilatedGeometry(*layer);
  if (!wholeBlocks(g, kB)) {
    *cursor = end;
    return;
  }
  // Only the columns of the row exist: a cursor before column 0, an end past W_out or a row outside
  // the output would place the stores in a neighbouring row or past the tensor. The cursor still ends
  // at end.
  if (oy < 0 || oy >= g.outH) {
    *cursor = end;
    return;
  }
  const TapRange rows = simd::rowRange(g, oy);
  const int32_t c = g.outC;
  const int32_t last = end < g.outW ? end : g.outW;
  for (int32_t ox = *cursor > 0 ? *cursor : 0; ox < last; ++ox) {
    if (c < 1) continue;
    T* o = out + pixelOffset(oy, ox, g.outW, c);
    const TapRange cols = simd::columnRange(g, ox);
    const int64_t count = tapCount(rows) * tapCount(cols);
    if (count == 0) {
      Op::fillEmpty(o, static_cast<size_t>(c));
      continue;
    }
    const typename Op::Scale scale = Op::scaleFor(count);
    for (int32_t b = 0; b < c; b += kB) {
      Block<P, kV> acc = splat<P, kV>(Op::start());
      for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
        for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
          Op::take(acc, in + pixelOffset(rows.origin + ky, cols.origin + kx, g.inW, g.inC) + b);
        }
      }
      Op::store(o + b, acc, scale);
    }
  }
  *cursor = end;
}

// Interior tile: output columns ox .. ox + 3 of row oy, whose windows lie inside the input
// horizontally (no column test); rows clipped by the row's range, `count` valid cells per window.
template <class Op, class P, int kV>
inline void poolTile(const WindowGeometry& g, const typename P::T* in, typename P::T* out, const TapRange& rows,
                     int64_t count, typename Op::Scale scale, int32_t oy, int32_t ox) {
  constexpr int kB = P::kLanes * kV;
  typename P::T* o = out + pixelOffset(oy, ox, g.outW, g.outC);
  if (count == 0) {
    Op::fillEmpty(o, 4 * static_cast<size_t>(g.outC));
    return;
  }
  const int64_t x0 = static_cast<int64_t>(ox) * g.strideW - g.padLeft;
  const size_t step = static_cast<size_t>(g.strideW) * static_cast<size_t>(g.inC);
  for (int32_t b = 0; b < g.outC; b += kB) {
    Block<P, kV> acc[4];
    #pragma GCC unroll 8
    for (auto& a : acc) a = splat<P, kV>(Op::start());
    for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
      const typename P::T* row = in + pixelOffset(rows.origin + ky, x0, g.inW, g.inC) + b;
      for (int32_t kx = 0; kx < g.kernelW; ++kx) {
        const typename P::T* p = row + static_cast<size_t>(kx) * g.inC;
        #pragma GCC unroll 8
        for (int t = 0; t < 4; ++t) Op::take(acc[t], p + t * step);
      }
    }
    #pragma GCC unroll 8
    for (int t = 0; t < 4; ++t) Op::store(o + static_cast<size_t>(t) * g.outC + b, acc[t], scale);
  }
}

// The driver: rows clipped (and, for an average, r formed) once per output row; the border kernel
// takes the left border and whatever the tiles leave.
template <class Op, class P, int kV>
int poolRows(core::Pooling* layer, PoolRowBorder border) {
  using T = typename P::T;
  const T* in = nullptr;
  T* out = nullptr;
  if (!fetchPlain(layer, &in, &out)) return 0;
  const WindowGeometry g = undilatedGeometry(*layer);
  if (!wholeBlocks(g, P::kLanes * kV)) return 0;
  if (g.outH < 1) return 1;
  const simd::RowSplit s = simd::rowSplit(g);
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const TapRange rows = simd::rowRange(g, oy);
    const int64_t count = (g.kernelW > 0 ? g.kernelW : 0) * tapCount(rows);
    const typename Op::Scale scale = count > 0 ? Op::scaleFor(count) : typename Op::Scale{};
    int32_t cursor = 0;
    border(layer, &cursor, s.leftEnd, oy);
    for (; cursor < s.interiorEnd; cursor += 4) poolTile<Op, P, kV>(g, in, out, rows, count, scale, oy, cursor);
    border(layer, &cursor, g.outW, oy);
  }
  return 1;
}

template <class P, int kV>
void maxPoolBorder(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy) {
  poolBorder<MaxOp<P>, P, kV>(layer, cursor, end, oy);
}
template <class P, int kV>
int maxPoolRows(core::Pooling* layer, PoolRowBorder border) {
  return poolRows<MaxOp<P>, P, kV>(layer, border);
}
template <class P, int kV>
void avgPoolBorder(core::Pooling* layer, int32_t* cursor, int32_t end, int32_t oy) {
  poolBorder<AvgOp<P>, P, kV>(layer, cursor, end, oy);
}
template <class P, int kV>
int avgPoolRows(core::Pooling* layer, PoolRowBorder border) {
  return poolRows<AvgOp<P>, P, kV>(layer, border);
}

// --- max pooling, 3 x 3 stride 2 tile ------------------------------------------------------------

// The column maxima of one input row of a tile for its four windows: h[t] = max of the row's cells
// in columns c0 + 2t .. c0 + 2t + 2. mid points at the cell in column c0 + 1 (channel b); cell j
// (column c0 + j) lies at mid + (j - 1) * pixel. The first cell (j = 0) and the last (j = 8) are left
// out when their flags say so (S in their place), and only the cells read have their addresses formed.
template <class P, int kV>
inline void tileRowMaxima(const typename P::T* mid, size_t pixel, bool skipFirst, bool skipLast,
                          Block<P, kV> (&h)[4]) {
  // Column 2t + 2 closes window t and opens window t + 1.
  Block<P, kV> edge = splat<P, kV>(P::lowest());
  if (!skipFirst) maxInto(edge, mid - pixel);
  #pragma GCC unroll 8
  for (int t = 0; t < 4; ++t) {
    Block<P, kV> next;
    if (t < 3 || !skipLast) {
      #pragma GCC unroll 8
      for (int i = 0; i < kV; ++i) next.v[i] = P::load(mid + (2 * t + 1) * pixel + i * P::kLanes);
    } else {
      next = splat<P, kV>(P::lowest());
    }
    h[t] = edge;
    maxInto(h[t], mid + (2 * t) * pixel);
    #pragma GCC unroll 8
    for (int i = 0; i < kV; ++i) h[t].v[i] = P::max(h[t].v[i], next.v[i]);
    edge = next;
  }
}

template <class P, int kV>
inline void foldRow(Block<P, kV> (&acc)[4], const Block<P, kV> (&h)[4]) {
  #pragma GCC unroll 8
  for (int t = 0; t < 4; ++t) {
    #pragma GCC unroll 8
    for (int i = 0; i < kV; ++i) acc[t].v[i] = P::max(acc[t].v[i], h[t].v[i]);
  }
}

// Tiles of 2 output rows by 4 output columns; the last row and column tiles move back to end at the
// output's edge. Every input cell of a tile (5 rows by 9 columns) is loaded once per channel block.
// The edge tests of a tile are the only ones: the layer must fit the tile (fitsMaxPool3x3S2); one that
// does not is computed by the general member of the same block instead.
template <class P, int kV>
int maxPool3x3S2Tiles(core::Pooling* layer, PoolRowBorder generalBorder) {
  using T = typename P::T;
  constexpr int kB = P::kLanes * kV;
  if (input0(*layer) == nullptr || output0(*layer) == nullptr) return 0;
  if (!fitsMaxPool3x3S2(poolingCaseOf(*layer, false, false))) return maxPoolRows<P, kV>(layer, generalBorder);
  const T* in = nullptr;
  T* out = nullptr;
  if (!fetchPlain(layer, &in, &out)) return 0;
  const WindowGeometry g = undilatedGeometry(*layer);
  if (!wholeBlocks(g, kB)) return 0;
  const size_t pixel = static_cast<size_t>(g.inC);
  for (int32_t ty = 0; ty < g.outH; ty += 2) {
    const int32_t oy = (ty > 0 && ty + 2 > g.outH) ? g.outH - 2 : ty;
    const int64_t r0 = static_cast<int64_t>(g.strideH) * oy - g.padTop;
    const bool skipTop = oy == 0;
    const bool skipBottom = !(static_cast<int64_t>(g.strideH) * (oy + 1) + 1 < g.inH);
    for (int32_t tx = 0; tx < g.outW; tx += 4) {
      const int32_t ox = (tx > 0 && tx + 4 > g.outW) ? g.outW - 4 : tx;
      const int64_t c0 = static_cast<int64_t>(g.strideW) * ox - g.padLeft;
      const bool skipLeft = ox == 0;
      const bool skipRight = !(static_cast<int64_t>(g.strideW) * (ox + 3) + 1 < g.inW);
      for (int32_t b = 0; b < g.outC; b += kB) {
        Block<P, kV> top[4], bottom[4];
        #pragma GCC unroll 8
        for (int t = 0; t < 4; ++t) top[t] = bottom[t] = splat<P, kV>(P::lowest());
        #pragma GCC unroll 8
        for (int r = 0; r < 5; ++r) {
          if ((r == 0 && skipTop) || (r == 4 && skipBottom)) continue;
          const T* mid = in + pixelOffset(r0 + r, c0 + 1, g.inW, g.inC) + b;
          Block<P, kV> h[4];
          tileRowMaxima<P, kV>(mid, pixel, skipLeft, skipRight, h);
          // Rows 0..2 belong to the top output row, rows 2..4 to the bottom one (row 2 to both).
          if (r <= 2) foldRow(top, h);
          if (r >= 2) foldRow(bottom, h);
        }
        T* o = out + pixelOffset(oy, ox, g.outW, g.outC) + b;
        #pragma GCC unroll 8
        for (int t = 0; t < 4; ++t) {
          storeBlock(o + static_cast<size_t>(t) * g.outC, top[t]);
          storeBlock(o + (static_cast<size_t>(g.outW) + t) * g.outC, bottom[t]);
        }
      }
    }
  }
  return 1;
}

// --- global averages -----------------------------------------------------------------------------

// What every global-average block needs: the whole input is the window.
template <typename T>
struct GlobalAvg {
  const T* in = nullptr;
  T* out = nullptr;
  size_t pixels = 0;   // H_in x W_in, summed in row order
  int32_t inC = 0;     // input pixel stride
  int32_t c = 0;       // channels (input and output alike)
};

// Fetches the buffers; false when the layer cannot be computed (missing tensors or buffers, or input
// and output channel counts that differ).
template <typename T>
bool globalAvgSetup(core::Pooling* layer, GlobalAvg<T>* ga) {
  if (!fetchPlain(layer, &ga->in, &ga->out)) return false;
  const Tensor& it = *input0(*layer);
  ga->inC = it.dims[3];
  ga->c = output0(*layer)->dims[3];
  if (ga->inC != ga->c) return false;
  const int64_t h = it.dims[1] > 0 ? it.dims[1] : 0;
  const int64_t w = it.dims[2] > 0 ? it.dims[2] : 0;
  ga->pixels = static_cast<size_t>(h * w);
  return true;
}

// factor = 1 / (H x W) in the member's element; zero for an input without pixels, whose sums (0) are
// then stored as they are rather than multiplied by 1 / 0.
template <class P>
inline typename P::V globalFactor(size_t pixels) {
  return pixels > 0 ? P::reciprocal(1.0f / static_cast<float>(pixels)) : P::zero();
}

// Channels [from, to) in blocks of kV vectors; with shift, a last block that would pass `to` starts at
// to - B instead (its shared channels get the same value twice), else blocks stop at the last whole
// one.
template <class P, int kV>
void globalAvgBlocks(const GlobalAvg<typename P::T>& ga, typename P::V factor, int32_t from, int32_t to,
                     bool shift) {
  constexpr int32_t kB = P::kLanes * kV;
  for (int32_t b = from; b < to; b += kB) {
    int32_t c0 = b;
    if (b + kB > to) {
      if (!shift || to - from < kB) return;
      c0 = to - kB;
    }
    Block<P, kV> sum = splat<P, kV>(P::zero());
    const typename P::T* p = ga.in + c0;
    for (size_t i = 0; i < ga.pixels; ++i, p += ga.inC) addInto(sum, p);
    if (ga.pixels > 0) {
      storeScaled(ga.out + c0, sum, factor);
    } else {
      storeBlock(ga.out + c0, sum);
    }
  }
}

// --- one value at a time -------------------------------------------------------------------------

// A scalar policy S gives T, load (T to float), store (float to T, rounded once), lowest (the start
// value of a maximum) and roundReciprocal (r as the member uses it).
template <class S>
int poolScalarRows(core::Pooling* layer, int average) {
  using T = typename S::T;
  const T* in = nullptr;
  T* out = nullptr;
  if (!fetchPlain(layer, &in, &out)) return 0;
  const WindowGeometry g = simd::windowGeometry(*layer, *input0(*layer), *output0(*layer));
  if (g.inC != g.outC) return 0;
  if (g.outH < 1) return 1;
  const float empty = average ? 0.0f : S::lowest();
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const TapRange rows = simd::rowRange(g, oy);
    for (int32_t ox = 0; ox < g.outW; ++ox) {
      T* o = out + pixelOffset(oy, ox, g.outW, g.outC);
      const TapRange cols = simd::columnRange(g, ox);
      if (rows.empty() || cols.empty()) {
        for (int32_t c = 0; c < g.outC; ++c) o[c] = S::store(empty);
        continue;
      }
      // Only now is the window known to hold a cell: r of an empty window would be 1 / 0.
      const float r = average ? S::roundReciprocal(1.0f / static_cast<float>(tapCount(rows) * tapCount(cols))) : 0.0f;
      // The window's first valid cell and the steps between its cells, formed once per pixel.
      const T* first = in + pixelOffset(rows.origin + static_cast<int64_t>(rows.begin) * g.dilationH,
                                        cols.origin + static_cast<int64_t>(cols.begin) * g.dilationW, g.inW, g.inC);
      const size_t rowStep = static_cast<size_t>(g.dilationH) * static_cast<size_t>(g.inW) * static_cast<size_t>(g.inC);
      const size_t colStep = static_cast<size_t>(g.dilationW) * static_cast<size_t>(g.inC);
      const int32_t nRows = rows.end - rows.begin, nCols = cols.end - cols.begin;
      for (int32_t c = 0; c < g.outC; ++c) {
        float acc = empty;
        for (int32_t ky = 0; ky < nRows; ++ky) {
          const T* row = first + static_cast<size_t>(ky) * rowStep + c;
          for (int32_t kx = 0; kx < nCols; ++kx) {
            const float v = S::load(row[static_cast<size_t>(kx) * colStep]);
            if (average) {
              acc += v;
            } else if (!(acc > v)) {
              // Compare and select: a NaN cell is taken, and replaced again by the next cell.
              acc = v;
            }
          }
        }
        o[c] = S::store(average ? acc * r : acc);
      }
    }
  }
  return 1;
}

}  // namespace
}  // namespace face_roi::pooling
