// Drivers of the one-output-channel kernels, shared by the fp32 and fp16 sources (internal linkage, see
// conv_row_scheme.h). Each is parameterised by a small struct of its arithmetic.
//
// General members: a step computes output columns ox .. ox + 3 of one row. Per column, a partial-sum
// vector of G lanes takes the run's first G * floor(run / G) values in groups (lane l gains the products
// of the values g * G + l), and a scalar fp32 sum, started at the bias, takes the rest of the run one
// product at a time; runs shorter than G go wholly to the scalar sum. The result is the scalar sum plus
// the partial lanes 0 .. G - 1 in order (in fp32, the fp16 lanes widened), rounded once for the store.
// The border kernel sums each clipped window in fp32, in storage order.
//
// Line members: lanes are T consecutive output columns; the bias is broadcast, each kernel tap adds
// weight x T consecutive input values, and the epilogue applies the fused activation. Their border
// kernel clips with the dilation and sums in fp32 (the fp16 borders round to half after every
// addition).
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "layers/conv/conv_out1.h"
#include "layers/conv/conv_row_scheme.h"
#include "runtime/core_layers.h"

namespace face_roi::simd {
namespace {

// bias[0] of a layer's bias tensor in the run precision, as a value of the storage type; zero when the
// tensor is missing or empty.
template <typename Storage>
Storage firstBias(Tensor* bias) {
  if (bias == nullptr || bias->elementCount() < 1) return Storage{0};
  const Storage* data = nullptr;
  if constexpr (sizeof(Storage) == 4) {
    data = bias->dataFp32(0, false, false, false);
  } else {
    data = bias->dataFp16(0, false, false, false);
  }
  return data == nullptr ? Storage{0} : data[0];
}

template <typename Storage>
Storage* plainOf(Tensor* t) {
  if (t == nullptr) return nullptr;
  if constexpr (sizeof(Storage) == 4) {
    return t->dataFp32(0, false, false, false);
  } else {
    return t->dataFp16(0, false, false, false);
  }
}

// --- general members --------------------------------------------------------------------------------

// A: the arithmetic: Storage, kGroup, Partial, zero(), accumulate(Partial, const Storage* w, const
// Storage* x), addLanes(float sum, Partial) (sum + lanes in order), widen(Storage), narrow(float).
template <class A>
struct Out1General {
  using S = typename A::Storage;

  static void border(ConvOut1RowContext* row, int32_t end) {
    if (*row->cursor >= end) return;
    const core::Conv& layer = *row->layer;
    const S* in = static_cast<const S*>(row->input);
    const S* w = static_cast<const S*>(row->weight);
    S* out = static_cast<S*>(row->output);
    const float bias = row->bias == nullptr ? 0.0f : A::widen(*static_cast<const S*>(row->bias));
    const int64_t inC = row->inC;
    // Never past the row (the next row, or past the tensor on the last one); the cursor still ends at
    // the caller's end.
    const int32_t last = end > row->outW ? row->outW : end;
    for (int32_t ox = *row->cursor; ox < last; ++ox) {
      const int64_t ix0 = static_cast<int64_t>(ox) * row->strideW - layer.padLeft;
      const int64_t kx0 = ix0 < 0 ? -ix0 : 0;
      const int64_t kx1 = std::min<int64_t>(layer.kernelW, row->inW - ix0);
      float value = bias;
      const int64_t run = (kx1 - kx0) * inC;
      if (row->kyBegin < row->kyEnd && run >= 1) {
        for (int32_t ky = row->kyBegin; ky < row->kyEnd; ++ky) {
          const S* ip = in + ((static_cast<int64_t>(row->inY0) + ky) * row->inW + ix0 + kx0) * inC;
          const S* wp = w + (static_cast<int64_t>(ky) * layer.kernelW + kx0) * inC;
          for (int64_t i = 0; i < run; ++i) {
            const float product = A::widen(wp[i]) * A::widen(ip[i]);
            value = value + product;
          }
        }
      }
      out[static_cast<int64_t>(row->oy) * row->outW + ox] = A::narrow(value);
      *row->cursor = ox + 1;
    }
    if (*row->cursor < end) *row->cursor = end;
  }

  static void step(const ConvOut1RowContext& row, const WindowGeometry& g, int32_t ox) {
    const S* in = static_cast<const S*>(row.input);
    const S* w = static_cast<const S*>(row.weight);
    const float bias = row.bias == nullptr ? 0.0f : A::widen(*static_cast<const S*>(row.bias));
    const int64_t inC = g.inC;
    const int64_t run = static_cast<int64_t>(g.kernelW) * inC;
    const int64_t grouped = run >= A::kGroup ? run / A::kGroup * A::kGroup : 0;
    float sums[4] = {bias, bias, bias, bias};
    typename A::Partial partial[4] = {A::zero(), A::zero(), A::zero(), A::zero()};
    for (int32_t ky = row.kyBegin; ky < row.kyEnd; ++ky) {
      const int64_t iy = static_cast<int64_t>(row.inY0) + ky;
      const S* wp = w + static_cast<int64_t>(ky) * run;
      const S* ip[4];
      for (int j = 0; j < 4; ++j) {
        ip[j] = in + (iy * g.inW + static_cast<int64_t>(ox + j) * g.strideW - g.padLeft) * inC;
      }
      for (int64_t i = 0; i < grouped; i += A::kGroup) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) partial[j] = A::accumulate(partial[j], wp + i, ip[j] + i);
      }
      for (int64_t i = grouped; i < run; ++i) {
        const float wv = A::widen(wp[i]);
        for (int j = 0; j < 4; ++j) {
          const float product = wv * A::widen(ip[j][i]);
          sums[j] = sums[j] + product;
        }
      }
    }
    S* out = static_cast<S*>(row.output) + static_cast<int64_t>(row.oy) * g.outW + ox;
    for (int j = 0; j < 4; ++j) out[j] = A::narrow(A::addLanes(sums[j], partial[j]));
  }

  static int run(core::Conv* layer, void (*borderKernel)(ConvOut1RowContext*, int32_t)) {
    Tensor* inT = layer->inputs[0];
    Tensor* outT = layer->outputs[0];
    const S* in = plainOf<S>(inT);
    S* out = plainOf<S>(outT);
    const S* weight = plainOf<S>(layer->weight);
    if (in == nullptr || out == nullptr || weight == nullptr) return 0;
    const S bias = firstBias<S>(layer->bias);
    WindowGeometry g = windowGeometry(*layer, *inT, *outT);
    // These members sum undilated windows (dilated layers go to the dilated or scalar kernels).
    g.dilationW = 1;
    g.dilationH = 1;
    const RowSplit split = rowSplit(g, 4);
    for (int32_t oy = 0; oy < g.outH; ++oy) {
      const TapRange rows = rowRange(g, oy);
      int32_t cursor = 0;
      ConvOut1RowContext row{&cursor, g.strideW, layer, g.inW, out, oy, g.outW, &bias,
                             rows.begin, rows.end, rows.origin, weight, g.inC, in};
      borderKernel(&row, split.leftEnd);
      for (; cursor < split.interiorEnd; cursor += 4) step(row, g, cursor);
      borderKernel(&row, g.outW);
    }
    return 1;
  }
};

// --- line members -----------------------------------------------------------------------------------

// A: Storage, E (arithmetic element), V (T lanes), kLanes, Epilogue, broadcast(E), load(const E*),
// store(E*, V), mac(V acc, V x, E w), widen(Storage), toE(Storage), borderAdd(E value, float w, float x)
// (fp32 product and sum, then the border's rounding), fromE(E) -> Storage.
template <class A, bool kVertical>
struct Out1Line {
  using S = typename A::Storage;
  using E = typename A::E;
  using V = typename A::V;

  static void border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const S* bias,
                     Activation* act) {
    if (*cursor >= end) return;
    const S* in = static_cast<const S*>(layer->inputs[0]->buffers[A::kSlot]);
    S* out = static_cast<S*>(layer->outputs[0]->buffers[A::kSlot]);
    const S* w = static_cast<const S*>(layer->weight->buffers[A::kSlot]);
    if (in == nullptr || out == nullptr || w == nullptr) {
      *cursor = end;
      return;
    }
    const WindowGeometry g = windowGeometry(*layer, *layer->inputs[0], *layer->outputs[0]);
    // Columns past the row are never computed, but the cursor still ends at the caller's end, as every
    // border kernel leaves it.
    const int32_t last = end > g.outW ? g.outW : end;
    const typename A::Epilogue epilogue(act);
    const TapRange rows = rowRange(g, oy);
    const E start = bias == nullptr ? E{0} : A::toE(*bias);
    for (int32_t ox = *cursor; ox < last; ++ox) {
      const TapRange cols = columnRange(g, ox);
      E value = start;
      if (!rows.empty() && !cols.empty()) {
        for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
          const int64_t iy = static_cast<int64_t>(rows.origin) + static_cast<int64_t>(ky) * g.dilationH;
          for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
            const int64_t ix = static_cast<int64_t>(cols.origin) + static_cast<int64_t>(kx) * g.dilationW;
            value = A::borderAdd(value, A::widen(w[static_cast<int64_t>(ky) * g.kernelW + kx]),
                                 A::widen(in[iy * g.inW + ix]));
          }
        }
      }
      out[static_cast<int64_t>(oy) * g.outW + ox] = A::fromE(epilogue.apply(value));
      *cursor = ox + 1;
    }
    if (*cursor < end) *cursor = end;
  }

  static int run(core::Conv* layer, ConvRowBorder<S> borderKernel) {
    Activation* act = takeFusedActivation(layer, FusedMark::Skipped);
    Tensor* inT = layer->inputs[0];
    Tensor* outT = layer->outputs[0];
    const E* in = reinterpret_cast<const E*>(plainOf<S>(inT));
    E* out = reinterpret_cast<E*>(plainOf<S>(outT));
    const E* w = reinterpret_cast<const E*>(plainOf<S>(layer->weight));
    if (in == nullptr || out == nullptr || w == nullptr) return 0;
    const S biasValue = firstBias<S>(layer->bias);
    const E bias = A::toE(biasValue);
    const typename A::Epilogue epilogue(act);
    const WindowGeometry g = windowGeometry(*layer, *inT, *outT);
    forEachOutputRow(
        g, A::kLanes,
        [&](int32_t* cursor, int32_t end, int32_t oy) { borderKernel(layer, cursor, end, oy, &biasValue, act); },
        [&](int32_t oy, int32_t ox) {
          const TapRange rows = rowRange(g, oy);
          V acc = A::broadcast(bias);
          const int64_t x0 = static_cast<int64_t>(ox) * g.strideW - g.padLeft;
          if (!rows.empty()) {
            if (kVertical) {
              // 3x1: one tap per valid kernel row.
              for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
                const E* ip = in + (static_cast<int64_t>(rows.origin) + ky) * g.inW + x0;
                acc = A::mac(acc, A::load(ip), w[static_cast<int64_t>(ky) * g.kernelW]);
              }
            } else {
              // 1x3: the first valid kernel row (the only one), every kernel column.
              const int32_t ky = rows.begin;
              const E* ip = in + (static_cast<int64_t>(rows.origin) + ky) * g.inW + x0;
              for (int32_t kx = 0; kx < g.kernelW; ++kx) {
                acc = A::mac(acc, A::load(ip + kx), w[static_cast<int64_t>(ky) * g.kernelW + kx]);
              }
            }
          }
          A::store(out + static_cast<int64_t>(oy) * g.outW + ox, epilogue.apply(acc));
        });
    return 1;
  }
};

}  // namespace
}  // namespace face_roi::simd
