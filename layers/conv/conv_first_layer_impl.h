// The first-layer driver, one template for every member (conv_first_layer.h): Ln is the lane build
// (conv_kernel_lanes.h), NV the vectors of one channel block, CIN the image's channels (1 or 3).
// Included only by conv_first_layer.cpp and conv_first_layer_fp16.cpp; internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "layers/conv/conv_kernel_lanes.h"
#include "layers/conv/conv_row_scheme.h"
#include "runtime/convert.h"
#include "runtime/core_layers.h"

namespace face_roi::simd::kl {
namespace {

template <class Ln, int NV, int CIN>
struct FirstLayer {
  using T = typename Ln::E;
  using V = typename Ln::V;
  using Block = ChannelBlock<Ln, NV>;
  static constexpr int kB = Block::kWidth;

  T* out;
  const T* weights;  // kind 0: block, ky, kx, ci, lane
  const T* bias;     // the bias buffer: roundup(C_out, B) values
  int32_t w, cOut;
  typename Ln::Epilogue epi;

  // NP output pixels x0 .. x0 + NP - 1 of output row oy from the three window rows. Pixel j's tap kx
  // reads input column 2 * (x0 + j) - 1 + kx: the even columns (kx 0 and 2) are shared by neighbouring
  // pixels. kLeft (x0 = 0): pixel 0's kx 0 taps read the pad column and are left out.
  template <int NP, bool kLeft>
  void tile(const T* const (&rows)[3], int32_t oy, int32_t x0) const {
    const int32_t lanes = storedLanes(kB, cOut);
    const int64_t base = 2 * static_cast<int64_t>(x0) - 1;  // input column of pixel 0's kx 0
    for (int32_t co = 0, k = 0; co < cOut; co += kB, ++k) {
      const int32_t start = blockStart(co, kB, cOut);
      const T* wb = weights + static_cast<int64_t>(k) * 9 * CIN * kB;
      V acc[NP][NV];
      Block::load(acc[0], bias + start);
      #pragma GCC unroll 16
      for (int j = 1; j < NP; ++j)
        #pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) acc[j][v] = acc[0][v];
      #pragma GCC unroll 16
      for (int ky = 0; ky < 3; ++ky) {
        const T* row = rows[ky];
        const T* wr = wb + ky * 3 * CIN * kB;
        // (kx 0, ci), (kx 2, ci) for each ci: even columns base + 2 i, i = 0 .. NP.
        #pragma GCC unroll 16
        for (int ci = 0; ci < CIN; ++ci) {
          T even[NP + 1] = {};
          #pragma GCC unroll 16
          for (int i = 0; i <= NP; ++i) {
            if (kLeft && i == 0) continue;
            even[i] = row[(base + 2 * i) * CIN + ci];
          }
          V w0[NV], w2[NV];
          Block::load(w0, wr + (0 * CIN + ci) * kB);
          Block::load(w2, wr + (2 * CIN + ci) * kB);
          #pragma GCC unroll 16
          for (int j = 0; j < NP; ++j) {
            if (!(kLeft && j == 0))
              #pragma GCC unroll 16
              for (int v = 0; v < NV; ++v) acc[j][v] = Ln::mac(acc[j][v], w0[v], even[j]);
            #pragma GCC unroll 16
            for (int v = 0; v < NV; ++v) acc[j][v] = Ln::mac(acc[j][v], w2[v], even[j + 1]);
          }
        }
        // (kx 1, ci) for each ci: odd columns base + 2 j + 1.
        #pragma GCC unroll 16
        for (int ci = 0; ci < CIN; ++ci) {
          V w1[NV];
          Block::load(w1, wr + (1 * CIN + ci) * kB);
          #pragma GCC unroll 16
          for (int j = 0; j < NP; ++j) {
            const T xv = row[(base + 2 * j + 1) * CIN + ci];
            #pragma GCC unroll 16
            for (int v = 0; v < NV; ++v) acc[j][v] = Ln::mac(acc[j][v], w1[v], xv);
          }
        }
      }
      T* o = out + (static_cast<int64_t>(oy) * w + x0) * cOut + start;
      #pragma GCC unroll 16
      for (int j = 0; j < NP; ++j) {
        Block::epilogue(acc[j], epi);
        Block::store(o + static_cast<int64_t>(j) * cOut, acc[j], lanes);
      }
    }
  }

  void row(const T* const (&rows)[3], int32_t oy) const {
    if (w < 4) {
      // One partial tile at column 0: only its pixels inside the row are computed and stored.
      if (w == 1) tile<1, true>(rows, oy, 0);
      if (w == 2) tile<2, true>(rows, oy, 0);
      if (w == 3) tile<3, true>(rows, oy, 0);
      return;
    }
    for (int32_t x = 0; x < w; x += 4) {
      const int32_t x0 = (x > 0 && x + 4 > w) ? w - 4 : x;
      if (x0 == 0) {
        tile<4, true>(rows, oy, 0);
      } else {
        tile<4, false>(rows, oy, x0);
      }
    }
  }
};

inline void normalizeRow(const uint8_t* src, float* dst, size_t n, float mean, float scale) {
  normalizeU8ToFp32(src, dst, n, mean, scale);
}
#if defined(__ARM_FEATURE_FP16_VECTOR_ARITHMETIC)
inline void normalizeRow(const uint8_t* src, float16_t* dst, size_t n, float mean, float scale) {
  normalizeU8ToFp16(src, reinterpret_cast<uint16_t*>(dst), n, mean, scale);
}
#endif

// The shape checks of conv_first_layer.h.
inline bool firstLayerComputes(const core::Conv& l, const ConvTensors& t, int32_t cIn) {
  if (!t.complete()) return false;
  const int32_t h = t.out->dims[1], w = t.out->dims[2], cOut = t.out->dims[3];
  return l.kernelW == 3 && l.kernelH == 3 && l.strideW == 2 && l.strideH == 2 && l.dilationW <= 1 &&
         l.dilationH <= 1 && l.padLeft == 1 && l.padTop == 1 && t.in->dims[3] == cIn && h >= 0 && w >= 0 &&
         cOut >= 0 && 2 * static_cast<int64_t>(h) <= t.in->dims[1] &&
         2 * static_cast<int64_t>(w) <= t.in->dims[2] && weightDimsAre(t.weight, cOut, 3, 3, cIn);
}

template <class Ln, int NV, int CIN>
int convFirstLayer(core::Conv* layer, TensorFormat weightFormat) {
  using T = typename Ln::E;
  constexpr int kB = NV * Ln::kLanes;
  const ConvTensors t = convTensors(layer);
  if (layer == nullptr || !firstLayerComputes(*layer, t, CIN)) return 0;
  Activation* act = takeFusedActivation(layer, FusedMark::Skipped);

  // The image as it stands: the float buffer of the run precision, else the bytes.
  const int64_t rowValues = static_cast<int64_t>(t.in->dims[2]) * CIN;
  const int64_t imageValues = rowValues * t.in->dims[1];
  const T* image = Ln::raw(t.in);
  const uint8_t* bytes = nullptr;
  if (image != nullptr) {
    if (heldValues(*t.in, Ln::kSlot) < imageValues) return 0;
  } else {
    bytes = static_cast<const uint8_t*>(t.in->buffers[kDataU8]);
    if (bytes == nullptr || heldValues(*t.in, kDataU8) < imageValues) return 0;
  }

  const int32_t h = t.out->dims[1], w = t.out->dims[2], cOut = t.out->dims[3];
  T* out = Ln::data(t.out, kFormatChannelsLast);
  const T* weights = Ln::data(t.weight, weightFormat);
  if (out == nullptr || weights == nullptr) return 0;
  const BiasBuffer<typename Ln::Storage> bias(layer->bias, cOut, kB);
  if (bias.data() == nullptr) return 0;
  // Float input: one zero row. Bytes: a ring of three normalised rows.
  const int64_t ringRows = image != nullptr ? 1 : 3;
  T* rowBuffer = static_cast<T*>(alignedCalloc(static_cast<size_t>(ringRows * rowValues) * sizeof(T), 64, -1));
  if (rowBuffer == nullptr) return 0;

  const FirstLayer<Ln, NV, CIN> k{out, weights, Ln::fromStorage(bias.data()), w, cOut, typename Ln::Epilogue(act)};
  const float mean = t.in->mean[0], scale = t.in->scale[0];
  T* ring[3] = {rowBuffer, rowBuffer + (ringRows > 1 ? rowValues : 0), rowBuffer + (ringRows > 1 ? 2 * rowValues : 0)};
  for (int32_t oy = 0; oy < h; ++oy) {
    const int64_t y0 = 2 * static_cast<int64_t>(oy) - 1;  // input row of window row 0
    const T* rows[3];
    if (image != nullptr) {
      rows[0] = oy == 0 ? rowBuffer : image + y0 * rowValues;
      rows[1] = image + (y0 + 1) * rowValues;
      rows[2] = image + (y0 + 2) * rowValues;
    } else {
      // Window row 0 of output row 0 is the zeroed ring row; afterwards it is the row that was window
      // row 2 (input row y0), so every input row is normalised once.
      if (oy > 0) std::swap(ring[0], ring[2]);
      normalizeRow(bytes + (y0 + 1) * rowValues, ring[1], static_cast<size_t>(rowValues), mean, scale);
      normalizeRow(bytes + (y0 + 2) * rowValues, ring[2], static_cast<size_t>(rowValues), mean, scale);
      rows[0] = ring[0];
      rows[1] = ring[1];
      rows[2] = ring[2];
    }
    k.row(rows, oy);
  }
  alignedFree(rowBuffer);
  return 1;
}

}  // namespace
}  // namespace face_roi::simd::kl
