// The row-scheme driver, interior tile and border kernel shared by the general and the dilated
// convolution families, for one lane kind (conv_lanes.h) and N vectors per channel block.
//
// Both families add, per output value, the bias and then weight x input for ky ascending over the row
// range, kx ascending over the column range, ci ascending. The interior walks each kernel row as
// segments of contiguous input values: without horizontal dilation the kernel row's kernel_w pixels
// with all their channels are one run of kernel_w * C_in values (the general family's form); with it,
// kernel_w runs of C_in values dilation_w * C_in apart. Either way the terms come in the same order, so
// a column has the same value whether a tile or a border computes it.
//
// Inner step: one weight block per term serves 4 pixels; input values are loaded 4 at a time and used
// lane by lane (the terms stay in order), the rest of a run one by one.
#pragma once

#include <cstdint>
#include <cstring>

#include "layers/conv/conv_lanes.h"
#include "layers/conv/conv_row_scheme.h"
#include "runtime/core_layers.h"

namespace face_roi::simd {
namespace {

template <class Lanes, int N>
struct DirectConv {
  using E = typename Lanes::E;
  using V = typename Lanes::V;
  using X4 = typename Lanes::X4;
  using Storage = typename Lanes::Storage;
  static constexpr int kBlock = N * Lanes::kLanes;

  struct Context {
    WindowGeometry g;
    const E* in = nullptr;
    E* out = nullptr;
    const E* weight = nullptr;  // blocked, kBlock lanes per term
    const E* bias = nullptr;    // roundup(C_out, kBlock) values
    typename Lanes::Epilogue epilogue{nullptr};
    int64_t blockStride = 0;    // weight values per block: kernel_h * kernel_w * C_in * kBlock
  };

  static Context context(core::Conv* layer, const E* in, E* out, const E* weight, const E* bias,
                         const Activation* act) {
    Context c;
    c.g = windowGeometry(*layer, *layer->inputs[0], *layer->outputs[0]);
    c.in = in;
    c.out = out;
    c.weight = weight;
    c.bias = bias;
    c.epilogue = typename Lanes::Epilogue(act);
    c.blockStride = static_cast<int64_t>(c.g.kernelH) * c.g.kernelW * c.g.inC * kBlock;
    return c;
  }

  static void loadBias(const E* bias, V (&acc)[N]) {
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) acc[n] = Lanes::load(bias + n * Lanes::kLanes);
  }

  // Stores one pixel's block: all lanes, or only the first C_out when the single block is partial.
  static void storeBlock(const Context& c, E* dst, V (&acc)[N]) {
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) acc[n] = c.epilogue.apply(acc[n]);
    if (c.g.outC >= kBlock) {
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) Lanes::store(dst + n * Lanes::kLanes, acc[n]);
      return;
    }
    E lanes[kBlock];
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) Lanes::store(lanes + n * Lanes::kLanes, acc[n]);
    std::memcpy(dst, lanes, static_cast<size_t>(storedLanes(kBlock, c.g.outC)) * sizeof(E));
  }

  template <int kLane>
  __attribute__((always_inline)) static void tileLane(const E* w, const X4 (&x)[4], V (&acc)[4][N]) {
    V wv[N];
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) wv[n] = Lanes::load(w + kLane * kBlock + n * Lanes::kLanes);
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) acc[p][n] = Lanes::template macLane<kLane>(acc[p][n], wv[n], x[p]);
    }
  }

  // Adds one segment of len terms: pixel p's input values at ip + p * pixelStep, weights at w. The
  // accumulators are worked on in a local copy, which the compiler keeps in registers for the whole
  // loop (through the caller's array it stored them back on every step).
  static void tileSegment(const E* ip, int64_t pixelStep, const E* w, int32_t len, V (&accOut)[4][N]) {
    V acc[4][N];
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) acc[p][n] = accOut[p][n];
    }
    const E* i0 = ip;
    const E* i1 = ip + pixelStep;
    const E* i2 = ip + 2 * pixelStep;
    const E* i3 = ip + 3 * pixelStep;
    int32_t j = 0;
    for (; j + 4 <= len; j += 4) {
      const E* wj = w + static_cast<int64_t>(j) * kBlock;
      if constexpr (Lanes::kAsmStep) {
        Lanes::step4(i0 + j, i1 + j, i2 + j, i3 + j, wj, acc);
      } else {
        const X4 x[4] = {Lanes::load4(i0 + j), Lanes::load4(i1 + j), Lanes::load4(i2 + j), Lanes::load4(i3 + j)};
        tileLane<0>(wj, x, acc);
        tileLane<1>(wj, x, acc);
        tileLane<2>(wj, x, acc);
        tileLane<3>(wj, x, acc);
      }
    }
    for (; j < len; ++j) {
      V wv[N];
      const E* wj = w + static_cast<int64_t>(j) * kBlock;
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) wv[n] = Lanes::load(wj + n * Lanes::kLanes);
      const E xs[4] = {i0[j], i1[j], i2[j], i3[j]};
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) {
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n) acc[p][n] = Lanes::mac(acc[p][n], wv[n], xs[p]);
      }
    }
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) accOut[p][n] = acc[p][n];
    }
  }

  // Output columns x .. x + 3 of row oy, every channel block; their windows lie inside the input
  // horizontally, so only the rows are clipped.
  static void tile(const Context& c, int32_t oy, int32_t x) {
    const WindowGeometry& g = c.g;
    const TapRange rows = rowRange(g, oy);
    const int64_t inC = g.inC;
    const int64_t pixelStep = static_cast<int64_t>(g.strideW) * inC;
    const bool oneRun = g.dilationW == 1;
    const int32_t segments = oneRun ? 1 : g.kernelW;
    const int32_t segLen = oneRun ? g.kernelW * g.inC : g.inC;
    const int64_t segInStep = static_cast<int64_t>(g.dilationW) * inC;
    const int64_t segWStep = inC * kBlock;
    const int64_t rowWStep = static_cast<int64_t>(g.kernelW) * inC * kBlock;
    const int64_t x0 = static_cast<int64_t>(x) * g.strideW - g.padLeft;
    for (int32_t co = 0; co < g.outC; co += kBlock) {
      const int32_t c0 = blockStart(co, kBlock, g.outC);
      V acc[4][N];
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) loadBias(c.bias + c0, acc[p]);
      if (!rows.empty() && segLen > 0) {
        const E* wBlock = c.weight + (co / kBlock) * c.blockStride;
        for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
          const int64_t iy = static_cast<int64_t>(rows.origin) + static_cast<int64_t>(ky) * g.dilationH;
          const E* ip = c.in + (iy * g.inW + x0) * inC;
          const E* wp = wBlock + ky * rowWStep;
          for (int32_t s = 0; s < segments; ++s) {
            tileSegment(ip + s * segInStep, pixelStep, wp + s * segWStep, segLen, acc);
          }
        }
      }
      for (int p = 0; p < 4; ++p) {
        storeBlock(c, c.out + ((static_cast<int64_t>(oy) * g.outW + x + p) * g.outC + c0), acc[p]);
      }
    }
  }

  // One pixel's run of len terms.
  static void pixelRun(const E* ip, const E* w, int32_t len, V (&acc)[N]) {
    int32_t j = 0;
    for (; j + 4 <= len; j += 4) {
      const E* wj = w + static_cast<int64_t>(j) * kBlock;
      if constexpr (Lanes::kAsmStep) {
        Lanes::pixelStep4(ip + j, wj, acc);
      } else {
        const X4 x = Lanes::load4(ip + j);
        pixelLane<0>(wj, x, acc);
        pixelLane<1>(wj, x, acc);
        pixelLane<2>(wj, x, acc);
        pixelLane<3>(wj, x, acc);
      }
    }
    for (; j < len; ++j) {
      const E* wj = w + static_cast<int64_t>(j) * kBlock;
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) acc[n] = Lanes::mac(acc[n], Lanes::load(wj + n * Lanes::kLanes), ip[j]);
    }
  }

  template <int kLane>
  static void pixelLane(const E* w, X4 x, V (&acc)[N]) {
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      acc[n] = Lanes::template macLane<kLane>(acc[n], Lanes::load(w + kLane * kBlock + n * Lanes::kLanes), x);
    }
  }

  // The border kernel: columns *cursor .. end - 1 of row oy, windows clipped on both axes with the
  // dilation.
  static void border(const Context& c, int32_t* cursor, int32_t end, int32_t oy) {
    const WindowGeometry& g = c.g;
    if (end > g.outW) end = g.outW;
    if (*cursor >= end) return;
    const TapRange rows = rowRange(g, oy);
    const int64_t inC = g.inC;
    const int64_t rowWStep = static_cast<int64_t>(g.kernelW) * inC * kBlock;
    for (int32_t x = *cursor; x < end; ++x) {
      const TapRange cols = columnRange(g, x);
      const bool window = !rows.empty() && !cols.empty() && g.inC > 0;
      // Contiguous kernel columns make one run; dilated ones a run of C_in each.
      const bool oneRun = g.dilationW == 1;
      const int32_t segments = oneRun ? 1 : cols.end - cols.begin;
      const int32_t segLen = oneRun ? (cols.end - cols.begin) * g.inC : g.inC;
      for (int32_t co = 0; co < g.outC; co += kBlock) {
        const int32_t c0 = blockStart(co, kBlock, g.outC);
        V acc[N];
        loadBias(c.bias + c0, acc);
        if (window) {
          const E* wBlock = c.weight + (co / kBlock) * c.blockStride;
          for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
            const int64_t iy = static_cast<int64_t>(rows.origin) + static_cast<int64_t>(ky) * g.dilationH;
            for (int32_t s = 0; s < segments; ++s) {
              const int64_t kx = cols.begin + s;
              const int64_t ix = static_cast<int64_t>(cols.origin) + kx * g.dilationW;
              const E* ip = c.in + (iy * g.inW + ix) * inC;
              const E* wp = wBlock + ky * rowWStep + kx * inC * kBlock;
              pixelRun(ip, wp, segLen, acc);
            }
          }
        }
        storeBlock(c, c.out + ((static_cast<int64_t>(oy) * g.outW + x) * g.outC + c0), acc);
      }
      *cursor = x + 1;
    }
  }

  // The whole member: fusion test, buffers in their layouts, bias buffer, rows.
  static int run(core::Conv* layer, TensorFormat weightFormat) {
    Activation* act = takeFusedActivation(layer, FusedMark::Skipped);
    Tensor* inT = layer->inputs[0];
    Tensor* outT = layer->outputs[0];
    const E* in = Lanes::data(inT, 0);
    E* out = Lanes::data(outT, 0);
    const E* weight = Lanes::data(layer->weight, weightFormat);
    if (in == nullptr || out == nullptr || weight == nullptr) return 0;
    BiasBuffer<Storage> bias(layer->bias, outT->dims[3], kBlock);
    if (bias.data() == nullptr) return 0;
    const Context c = context(layer, in, out, weight, Lanes::fromStorage(bias.data()), act);
    if (c.g.outH < 1) return 1;
    forEachOutputRow(
        c.g, 4, [&c](int32_t* cursor, int32_t end, int32_t oy) { border(c, cursor, end, oy); },
        [&c](int32_t oy, int32_t x) { tile(c, oy, x); });
    return 1;
  }

  // The border as a stand-alone ConvRowBorder: reads the buffers the tensors hold now (the driver
  // has already asked for their layouts).
  static void borderEntry(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const Storage* bias,
                          Activation* act) {
    if (*cursor >= end) return;
    const E* in = Lanes::raw(layer->inputs[0]);
    E* out = Lanes::raw(layer->outputs[0]);
    const E* weight = Lanes::raw(layer->weight);
    if (in == nullptr || out == nullptr || weight == nullptr || bias == nullptr) {
      *cursor = end;
      return;
    }
    const Context c = context(layer, in, out, weight, Lanes::fromStorage(bias), act);
    border(c, cursor, end, oy);
    if (*cursor < end) *cursor = end;
  }
};

}  // namespace
}  // namespace face_roi::simd
