// The direct-convolution core shared by the ARM-level general 3x3 (conv_arm_3x3.cpp) and K x K
// (conv_arm_kxk.cpp) kernels: the per-row context, the clipped border columns and the interior tiles.
//
// Weights in the kind-0 blocked layout of P = 4 NV lanes: (((block * kh + ky) * kw + kx) * I' + ci) *
// P + lane, I' being C_in or C_in rounded up to 4.
//
// Border columns clip both the kernel rows and columns to the input and add the products in the
// order ky, kx, ci, each product rounded before it is added. Interior tiles of T columns, whose every
// tap lies inside the input, add each product with one fused multiply-add, loading four input
// channels of a pixel at a time and using them lane by lane: the 3x3 members in the order ky, channel
// group, kx, lane; the K x K member ky, kx, channel group, lane. Internal linkage.
#pragma once

#include <algorithm>
#include <cstdint>

#include "layers/conv/conv_arm_impl.h"

namespace face_roi::arm {
namespace {

// One output row of a direct kernel.
struct DirectRow {
  const float* in;
  float* out;       // output row oy
  const float* weights;
  const float* bias;  // roundup(C_out, P) values
  int32_t inW, cIn, cInRounded, cOut;
  int32_t kernelW, kernelH, strideW, padLeft, dilationW, dilationH;
  int32_t kyBegin, kyEnd, inY0;
  bool relu;
};

inline DirectRow directRow(const ArmLayer& a, int32_t oy, const float* bias, int32_t cInRounded, bool relu) {
  const simd::WindowGeometry& g = a.g;
  const simd::TapRange rows = simd::rowRange(g, oy);
  DirectRow r;
  r.in = a.in;
  r.out = a.out + static_cast<ptrdiff_t>(oy) * g.outW * g.outC;
  r.weights = a.weights;
  r.bias = bias;
  r.inW = g.inW;
  r.cIn = g.inC;
  r.cInRounded = cInRounded;
  r.cOut = g.outC;
  r.kernelW = g.kernelW;
  r.kernelH = g.kernelH;
  r.strideW = g.strideW;
  r.padLeft = g.padLeft;
  r.dilationW = g.dilationW;
  r.dilationH = g.dilationH;
  r.kyBegin = rows.begin;
  r.kyEnd = rows.end;
  r.inY0 = rows.origin;
  r.relu = relu;
  return r;
}

// Calls f(block number, first channel) for every channel block: the last block of a C_out above P
// and not a multiple of P moved back to end at C_out.
template <int P, class F>
CADENO_ARM_INLINE void forEachBlock(int32_t cOut, F&& f) {
  for (int32_t co = 0, k = 0; co < cOut; co += P, ++k) f(k, simd::blockStart(co, P, cOut));
}

// Columns *cursor .. end - 1 with clipped windows, multiply then add; *cursor ends at end. P is the
// weight layout's block (4 NV, or 16 when a 12-channel layer computes only the 3 vectors it stores).
template <int NV, int P = 4 * NV>
void borderColumns(const DirectRow& r, int32_t* cursor, int32_t end) {
  const int32_t lanes = simd::storedLanes(P, r.cOut);
  const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(r.kernelH) * r.kernelW * r.cInRounded * P;
  for (; *cursor < end; ++*cursor) {
    const int32_t x = *cursor;
    const int64_t inX0 = static_cast<int64_t>(x) * r.strideW - r.padLeft;
    const simd::TapRange cols = simd::tapRange(inX0, r.kernelW, r.dilationW, r.inW);
    forEachBlock<P>(r.cOut, [&](int32_t k, int32_t s) {
      float32x4_t acc[NV];
      loadBlock(acc, r.bias + s);
      const float* wb = r.weights + k * blockWeights;
      for (int32_t ky = r.kyBegin; ky < r.kyEnd; ++ky) {
        const int64_t iy = r.inY0 + static_cast<int64_t>(ky) * r.dilationH;
        for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
          const float* px = r.in + (iy * r.inW + inX0 + static_cast<int64_t>(kx) * r.dilationW) * r.cIn;
          const float* w = wb + ((static_cast<ptrdiff_t>(ky) * r.kernelW + kx) * r.cInRounded) * P;
          int32_t ci = 0;
          // Four channels loaded at once, used lane by lane: still one product, then one addition, per
          // channel in ascending order.
          for (; ci + 4 <= r.cIn; ci += 4) {
            const float32x4_t x4 = vld1q_f32(px + ci);
            forEachIndex<4>([&](auto lc) CADENO_ARM_LAMBDA_INLINE {
              constexpr int L = decltype(lc)::value;
#pragma GCC unroll 4
              for (int v = 0; v < NV; ++v) {
                acc[v] = vaddq_f32(acc[v], vmulq_laneq_f32(vld1q_f32(w + (ci + L) * P + 4 * v), x4, L));
              }
            });
          }
          for (; ci < r.cIn; ++ci) {
            const float xv = px[ci];
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) acc[v] = vaddq_f32(acc[v], vmulq_n_f32(vld1q_f32(w + ci * P + 4 * v), xv));
          }
        }
      }
      storeBlock<NV>(r.out + static_cast<ptrdiff_t>(x) * r.cOut + s, acc, r.relu, lanes);
    });
  }
}

// Interior tile of the columns x0 .. x0 + T - 1 of the row, every block. kFullGroups: C_in is a
// multiple of 4, so every channel group is loaded whole; otherwise the last group of each tap is
// loaded with zeros beyond C_in.
template <int NV, int T, bool kKernelColumnOuter, bool kFullGroups, int P = 4 * NV>
CADENO_ARM_INLINE void interiorTile(const DirectRow& r, int32_t x0) {
  const int32_t lanes = simd::storedLanes(P, r.cOut);
  const int32_t cIn = r.cIn;
  const int32_t cInRounded = r.cInRounded;
  const int32_t kernelW = r.kernelW;
  const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(r.kernelH) * kernelW * cInRounded * P;
  const int32_t fullGroups = cIn / 4;
  const int32_t tail = cIn % 4;
  const ptrdiff_t pixelStep = static_cast<ptrdiff_t>(r.strideW) * cIn;
  const ptrdiff_t tapStep = static_cast<ptrdiff_t>(r.dilationW) * cIn;
  const ptrdiff_t rowStep = static_cast<ptrdiff_t>(r.dilationH) * r.inW * cIn;
  const float* firstRow =
      r.in + ((static_cast<int64_t>(r.inY0) + static_cast<int64_t>(r.kyBegin) * r.dilationH) * r.inW +
              static_cast<int64_t>(x0) * r.strideW - r.padLeft) * cIn;
  const int32_t kyBegin = r.kyBegin, kyEnd = r.kyEnd;
  forEachBlock<P>(r.cOut, [&](int32_t k, int32_t s) {
    float32x4_t acc[T][NV];
    startTile(acc, r.bias + s);
    const float* wb = r.weights + k * blockWeights;
    const float* row0 = firstRow;
    for (int32_t ky = kyBegin; ky < kyEnd; ++ky, row0 += rowStep) {
      const float* wRow = wb + static_cast<ptrdiff_t>(ky) * kernelW * cInRounded * P;
      auto step = [&](const float* base, const float* w, int32_t n) CADENO_ARM_LAMBDA_INLINE {
        float32x4_t xv[T];
        if (kFullGroups || n == 4) {
#pragma GCC unroll 8
          for (int t = 0; t < T; ++t) xv[t] = vld1q_f32(base + t * pixelStep);
        } else {
          for (int t = 0; t < T; ++t) xv[t] = loadChannels(base + t * pixelStep, n);
        }
        multiplyGroup<NV, T, P>(acc, xv, w);
      };
      if constexpr (kKernelColumnOuter) {
        for (int32_t kx = 0; kx < kernelW; ++kx) {
          const float* base = row0 + kx * tapStep;
          const float* w = wRow + static_cast<ptrdiff_t>(kx) * cInRounded * P;
          for (int32_t g = 0; g < fullGroups; ++g) step(base + 4 * g, w + 4 * g * P, 4);
          if (!kFullGroups && tail > 0) step(base + 4 * fullGroups, w + 4 * fullGroups * P, tail);
        }
      } else {
        for (int32_t g = 0; g < fullGroups; ++g) {
          for (int32_t kx = 0; kx < kernelW; ++kx) {
            step(row0 + kx * tapStep + 4 * g, wRow + (static_cast<ptrdiff_t>(kx) * cInRounded + 4 * g) * P, 4);
          }
        }
        if (!kFullGroups && tail > 0) {
          for (int32_t kx = 0; kx < kernelW; ++kx) {
            step(row0 + kx * tapStep + 4 * fullGroups,
                 wRow + (static_cast<ptrdiff_t>(kx) * cInRounded + 4 * fullGroups) * P, tail);
          }
        }
      }
    }
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) storeBlock<NV>(r.out + static_cast<ptrdiff_t>(x0 + t) * r.cOut + s, acc[t], r.relu, lanes);
  });
}

// Opens a direct layer the caller has found to fit (armLayerFits): the kernel's own channel and window
// conditions (fits), the buffers, the bias of P lanes a block and the fused ReLU. False, converting and
// marking nothing, when the conditions do not hold; false when a buffer cannot be had.
struct DirectLayer {
  ArmLayer a;
  int32_t cInRounded = 0;
  bool relu = false;
};

template <int P>
bool openDirect(core::Conv* layer, TensorFormat weightFormat, bool roundChannels,
                bool (*fits)(const core::Conv&, int32_t cIn, int32_t cOut), DirectLayer* d,
                const ArmBias* bias) {
  const int32_t cIn = layer->inputs[0]->dims[3];
  const int32_t cOut = layer->outputs[0]->dims[3];
  if (!fits(*layer, cIn, cOut)) return false;
  if (!openArmLayer(layer, weightFormat, roundChannels, &d->a)) return false;
  if (bias->data() == nullptr) return false;
  d->cInRounded = roundChannels ? roundUp4(cIn) : cIn;
  d->relu = takeFusedRelu(layer);
  return true;
}

}  // namespace
}  // namespace face_roi::arm
