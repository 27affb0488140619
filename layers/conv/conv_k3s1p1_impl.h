// The 3x3 stride-1 pad-1 driver, one template for every member (conv_k3s1p1.h): Ln is the lane build
// (conv_kernel_lanes.h), NV the vectors of one channel block. Included only by conv_k3s1p1.cpp and
// conv_k3s1p1_fp16.cpp; internal linkage.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "layers/conv/conv_kernel_lanes.h"
#include "layers/conv/conv_row_scheme.h"
#include "runtime/core_layers.h"

namespace face_roi::simd::kl {
namespace {

template <class Ln, int NV>
struct K3S1P1 {
  using T = typename Ln::E;
  using V = typename Ln::V;
  using Run = typename Ln::X4;
  using Block = ChannelBlock<Ln, NV>;
  static constexpr int kB = Block::kWidth;
  static constexpr int kRun = 4;  // input channels per run

  const T* in;
  T* out;
  const T* weights;  // kind 1: block, ky, ci, kx, lane
  const T* bias;     // the bias buffer: roundup(C_out, B) values
  int32_t h, w, cIn, cOut;
  typename Ln::Epilogue epi;

  const T* inputRow(int32_t y) const { return in + static_cast<int64_t>(y) * w * cIn; }
  const T* weightBlock(int32_t k) const { return weights + static_cast<int64_t>(k) * 9 * cIn * kB; }

  // Tile of columns x .. x + 3 of output row oy, kernel rows [ky0, ky1). kLeft: x = 0, pixel 0 has no
  // left tap; kRight: column x + 4 does not exist, pixel 3 has no right tap. Sum order per pixel:
  // ky, ci, kx.
  template <bool kLeft, bool kRight, bool kFused, bool kWhole>
  void tile(int32_t oy, int32_t x, int32_t ky0, int32_t ky1) const {
    const int32_t lanes = kWhole ? kB : storedLanes(kB, cOut);
    for (int32_t co = 0, k = 0; co < cOut; co += kB, ++k) {
      const int32_t start = blockStart(co, kB, cOut);
      const T* wb = weightBlock(k);
      V acc[4][NV];
      Block::load(acc[0], bias + start);
      #pragma GCC unroll 16
      for (int j = 1; j < 4; ++j)
        #pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) acc[j][v] = acc[0][v];
      for (int32_t ky = ky0; ky < ky1; ++ky) {
        // Column x - 1 + i of the kernel row's input row is at row + base + i * cIn, i = 0 .. 5 (the
        // offset summed as an integer: column -1 is never addressed).
        const T* row = inputRow(oy - 1 + ky);
        const int64_t base = (static_cast<int64_t>(x) - 1) * cIn;
        const T* wr = wb + static_cast<int64_t>(ky) * cIn * 3 * kB;
        int32_t ci = 0;
        for (; kUseRuns<Ln> && ci + kRun <= cIn; ci += kRun) {
          Run r[6];
          #pragma GCC unroll 16
          for (int i = 0; i < 6; ++i) {
            if ((kLeft && i == 0) || (kRight && i == 5)) continue;
            r[i] = Ln::load4(row + (base + i * cIn + ci));
          }
          if (kLeft) r[0] = r[1];   // never used: keeps the compiler's initialisation check quiet
          if (kRight) r[5] = r[4];
          const T* wc = wr + static_cast<int64_t>(ci) * 3 * kB;
          forEachLane<kRun>([&](auto lane) CADENO_KL_LAMBDA_INLINE {
            constexpr int kL = decltype(lane)::value;
            V wv[3][NV];
            #pragma GCC unroll 16
            for (int kx = 0; kx < 3; ++kx) Block::load(wv[kx], wc + (kL * 3 + kx) * kB);
            #pragma GCC unroll 16
            for (int j = 0; j < 4; ++j)
              #pragma GCC unroll 16
              for (int kx = 0; kx < 3; ++kx) {
                if ((kLeft && j == 0 && kx == 0) || (kRight && j == 3 && kx == 2)) continue;
                #pragma GCC unroll 16
                for (int v = 0; v < NV; ++v)
                  acc[j][v] = Ln::template macLane<kL>(acc[j][v], wv[kx][v], r[j + kx]);
              }
          });
        }
        #pragma GCC unroll 4
        for (; ci < cIn; ++ci) {
          T xv[6] = {};
          #pragma GCC unroll 16
          for (int i = 0; i < 6; ++i) {
            if ((kLeft && i == 0) || (kRight && i == 5)) continue;
            xv[i] = row[base + i * cIn + ci];
          }
          const T* wc = wr + static_cast<int64_t>(ci) * 3 * kB;
          V wv[3][NV];
          #pragma GCC unroll 16
          for (int kx = 0; kx < 3; ++kx) Block::load(wv[kx], wc + kx * kB);
          #pragma GCC unroll 16
          for (int j = 0; j < 4; ++j)
            #pragma GCC unroll 16
            for (int kx = 0; kx < 3; ++kx) {
              if ((kLeft && j == 0 && kx == 0) || (kRight && j == 3 && kx == 2)) continue;
              #pragma GCC unroll 16
              for (int v = 0; v < NV; ++v) acc[j][v] = Ln::mac(acc[j][v], wv[kx][v], xv[j + kx]);
            }
        }
      }
      T* o = out + (static_cast<int64_t>(oy) * w + x) * cOut + start;
      #pragma GCC unroll 16
      for (int j = 0; j < 4; ++j) {
        if constexpr (kFused) Block::epilogue(acc[j], epi);
        if constexpr (kWhole) {
          Block::storeWhole(o + static_cast<int64_t>(j) * cOut, acc[j]);
        } else {
          Block::store(o + static_cast<int64_t>(j) * cOut, acc[j], lanes);
        }
      }
    }
  }

  // Column x of output row oy on its own, the window clipped on both sides. Sum order: ky, kx, ci.
  template <bool kFused, bool kWhole>
  void pixel(int32_t oy, int32_t x, int32_t ky0, int32_t ky1) const {
    const int32_t kx0 = x == 0 ? 1 : 0;
    const int32_t kx1 = std::min<int32_t>(3, w - x + 1);
    const int32_t lanes = kWhole ? kB : storedLanes(kB, cOut);
    const int64_t tapStride = 3 * kB;  // from one input channel to the next
    for (int32_t co = 0, k = 0; co < cOut; co += kB, ++k) {
      const int32_t start = blockStart(co, kB, cOut);
      const T* wb = weightBlock(k);
      V acc[NV];
      Block::load(acc, bias + start);
      for (int32_t ky = ky0; ky < ky1; ++ky) {
        const T* row = inputRow(oy - 1 + ky);
        for (int32_t kx = kx0; kx < kx1; ++kx) {
          const T* xp = row + (static_cast<int64_t>(x) - 1 + kx) * cIn;
          const T* wt = wb + static_cast<int64_t>(ky) * cIn * 3 * kB + kx * kB;
          int32_t ci = 0;
          for (; kUseRuns<Ln> && ci + kRun <= cIn; ci += kRun) {
            const Run r = Ln::load4(xp + ci);
            const T* wc = wt + ci * tapStride;
            forEachLane<kRun>([&](auto lane) CADENO_KL_LAMBDA_INLINE {
              constexpr int kL = decltype(lane)::value;
              V wv[NV];
              Block::load(wv, wc + kL * tapStride);
              #pragma GCC unroll 16
              for (int v = 0; v < NV; ++v) acc[v] = Ln::template macLane<kL>(acc[v], wv[v], r);
            });
          }
          #pragma GCC unroll 4
          for (; ci < cIn; ++ci) {
            const T xv = xp[ci];
            V wv[NV];
            Block::load(wv, wt + ci * tapStride);
            #pragma GCC unroll 16
            for (int v = 0; v < NV; ++v) acc[v] = Ln::mac(acc[v], wv[v], xv);
          }
        }
      }
      if constexpr (kFused) Block::epilogue(acc, epi);
      Block::store(out + (static_cast<int64_t>(oy) * w + x) * cOut + start, acc, lanes);
    }
  }

  // kFused: an activation is applied; kWhole: every block is stored whole (C_out >= B). Fixed per
  // call, so the tiles carry no test of them.
  template <bool kFused, bool kWhole>
  void run() const {
    // Tiles cover [0, tileEnd); a row exactly 4 wide goes through single pixels.
    const int32_t tileEnd = w == 4 ? 0 : w / 4 * 4;
    for (int32_t oy = 0; oy < h; ++oy) {
      const int32_t ky0 = oy == 0 ? 1 : 0;
      const int32_t ky1 = std::min<int32_t>(3, h - oy + 1);
      for (int32_t x = 0; x < tileEnd; x += 4) {
        const bool left = x == 0, right = x + 4 >= w;
        if (left && right) {
          tile<true, true, kFused, kWhole>(oy, x, ky0, ky1);
        } else if (left) {
          tile<true, false, kFused, kWhole>(oy, x, ky0, ky1);
        } else if (right) {
          tile<false, true, kFused, kWhole>(oy, x, ky0, ky1);
        } else {
          tile<false, false, kFused, kWhole>(oy, x, ky0, ky1);
        }
      }
      for (int32_t x = tileEnd; x < w; ++x) pixel<kFused, kWhole>(oy, x, ky0, ky1);
    }
  }
};

template <class Ln, int NV>
int convK3S1P1(core::Conv* layer, TensorFormat weightFormat) {
  constexpr int kB = NV * Ln::kLanes;
  // The windows are placed for an output as large as the input.
  SamePixelLayer<Ln> s;
  if (!openSamePixelLayer(layer, 3, weightFormat, FusedMark::Skipped, &s)) return 0;
  const int32_t cOut = s.cOut;
  const BiasBuffer<typename Ln::Storage> bias(layer->bias, cOut, kB);
  if (bias.data() == nullptr) return 0;
  const K3S1P1<Ln, NV> k{s.in, s.out, s.weights, Ln::fromStorage(bias.data()), s.h, s.w, s.cIn, cOut,
                        typename Ln::Epilogue(s.act)};
  const bool whole = cOut >= kB;
  if (s.act != nullptr) {
    whole ? k.template run<true, true>() : k.template run<true, false>();
  } else {
    whole ? k.template run<false, true>() : k.template run<false, false>();
  }
  return 1;
}

}  // namespace
}  // namespace face_roi::simd::kl
