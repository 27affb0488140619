// The pointwise driver, one template for every member (conv_pointwise.h): Ln is the lane build
// (conv_kernel_lanes.h), NV the vectors of one channel block. Included only by conv_pointwise.cpp and
// conv_pointwise_fp16.cpp; internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "layers/conv/conv_kernel_lanes.h"
#include "layers/conv/conv_row_scheme.h"
#include "runtime/core_layers.h"
#include "runtime/fused_activation.h"

namespace face_roi::simd::kl {
namespace {

template <class Ln, int NV>
struct Pointwise {
  using T = typename Ln::E;
  using V = typename Ln::V;
  using Run = typename Ln::X4;
  using Block = ChannelBlock<Ln, NV>;
  static constexpr int kB = Block::kWidth;
  static constexpr int kRun = 4;  // input channels per run

  const T* in;
  T* out;
  const T* weights;
  const T* bias;       // null: zero bias
  int64_t biasValues;  // values the bias buffer holds
  int32_t cIn;
  int32_t cOut;
  typename Ln::Epilogue epi;

  CADENO_KL_INLINE void loadBias(V (&acc)[NV], int32_t start) const {
    if (bias != nullptr && start + kB <= biasValues) {
      Block::load(acc, bias + start);
    } else {
      const int64_t have = bias == nullptr ? 0 : biasValues - start;
      Block::loadPartial(acc, bias == nullptr ? nullptr : bias + start,
                         static_cast<int32_t>(have < 0 ? 0 : (have > kB ? kB : have)));
    }
  }

  // NP consecutive pixels from pixel p, every channel block. kFused: an activation is applied;
  // kWhole: every block is stored whole (C_out >= B). Both are fixed per call, so the tile carries no
  // test of them.
  template <int NP, bool kFused, bool kWhole>
  CADENO_KL_INLINE void pixels(int64_t p) const {
    const T* x[NP];
    #pragma GCC unroll 16
    for (int j = 0; j < NP; ++j) x[j] = in + (p + j) * cIn;
    const int32_t lanes = kWhole ? kB : storedLanes(kB, cOut);
    for (int32_t co = 0, k = 0; co < cOut; co += kB, ++k) {
      const int32_t start = blockStart(co, kB, cOut);
      const T* w = weights + static_cast<int64_t>(k) * cIn * kB;
      V acc[NP][NV];
      loadBias(acc[0], start);
      #pragma GCC unroll 16
      for (int j = 1; j < NP; ++j)
        #pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) acc[j][v] = acc[0][v];
      int32_t ci = 0;
      if constexpr (NP == 4 && kStep4<Ln, NV>) {
        for (; ci + 4 <= cIn; ci += 4) {
          Ln::step4(x[0] + ci, x[1] + ci, x[2] + ci, x[3] + ci, w + static_cast<int64_t>(ci) * kB, acc);
        }
      }
      // Runs of consecutive input channels, used lane by lane: ci ascending for every accumulator.
      for (; kUseRuns<Ln> && ci + kRun <= cIn; ci += kRun) {
        Run r[NP];
        #pragma GCC unroll 16
        for (int j = 0; j < NP; ++j) r[j] = Ln::load4(x[j] + ci);
        const T* wr = w + static_cast<int64_t>(ci) * kB;
        forEachLane<kRun>([&](auto lane) CADENO_KL_LAMBDA_INLINE {
          constexpr int kL = decltype(lane)::value;
          V wv[NV];
          Block::load(wv, wr + kL * kB);
          #pragma GCC unroll 16
          for (int j = 0; j < NP; ++j)
            #pragma GCC unroll 16
            for (int v = 0; v < NV; ++v) acc[j][v] = Ln::template macLane<kL>(acc[j][v], wv[v], r[j]);
        });
      }
      // The last channels (all of them where runs are not used) one at a time: nothing past the
      // pixel's C_in values is loaded. Walking pointers let every load step its own address.
      const T* xs[NP];
      #pragma GCC unroll 16
      for (int j = 0; j < NP; ++j) xs[j] = x[j] + ci;
      const T* ws = w + static_cast<int64_t>(ci) * kB;
      #pragma GCC unroll 4
      for (; ci < cIn; ++ci, ws += kB) {
        V wv[NV];
        Block::load(wv, ws);
        #pragma GCC unroll 16
        for (int j = 0; j < NP; ++j) {
          const T xv = *xs[j]++;
          #pragma GCC unroll 16
          for (int v = 0; v < NV; ++v) acc[j][v] = Ln::mac(acc[j][v], wv[v], xv);
        }
      }
      #pragma GCC unroll 16
      for (int j = 0; j < NP; ++j) {
        if constexpr (kFused) Block::epilogue(acc[j], epi);
        if constexpr (kWhole) {
          Block::storeWhole(out + (p + j) * cOut + start, acc[j]);
        } else {
          Block::store(out + (p + j) * cOut + start, acc[j], lanes);
        }
      }
    }
  }
};

template <class Ln, int NV>
int convPointwise(core::Conv* layer, TensorFormat weightFormat) {
  using T = typename Ln::E;
  // Input pixel p feeds output pixel p: the input must have the output's pixels (no pads).
  SamePixelLayer<Ln> s;
  if (!openSamePixelLayer(layer, 1, weightFormat, FusedMark::ComputedByProducer, &s)) return 0;
  const T* bias = nullptr;
  int64_t biasValues = 0;
  if (layer->bias != nullptr) {
    bias = Ln::data(layer->bias, kFormatChannelsLast);
    if (bias == nullptr) return 0;
    biasValues = heldValues(*layer->bias, Ln::kSlot);
  }
  const Pointwise<Ln, NV> k{s.in,  s.out,  s.weights, bias,
                           biasValues, s.cIn, s.cOut, typename Ln::Epilogue(s.act)};
  const int64_t pixels = static_cast<int64_t>(s.h) * s.w;
  const auto all = [&](auto fused, auto whole) {
    constexpr bool kFused = decltype(fused)::value, kWhole = decltype(whole)::value;
    int64_t p = 0;
    for (; p + 4 <= pixels; p += 4) k.template pixels<4, kFused, kWhole>(p);
    for (; p < pixels; ++p) k.template pixels<1, kFused, kWhole>(p);
  };
  const bool fused = s.act != nullptr, whole = s.cOut >= Pointwise<Ln, NV>::kB;
  if (fused) {
    whole ? all(std::true_type{}, std::true_type{}) : all(std::true_type{}, std::false_type{});
  } else {
    whole ? all(std::false_type{}, std::true_type{}) : all(std::false_type{}, std::false_type{});
  }
  return 1;
}

}  // namespace
}  // namespace face_roi::simd::kl
