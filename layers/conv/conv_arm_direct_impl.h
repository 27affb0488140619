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

// Columns *cursor .. end - 1 with clipped windows, multiply then add; *cursor ends at end.
template <int NV>
void borderColumns(const DirectRow& r, int32_t* cursor, int32_t end) {
  constexpr int P = 4 * NV;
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
          for (int32_t ci = 0; ci < r.cIn; ++ci) {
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

// The T x P sums of one group of four input channels at kernel position (ky, kx): `px` holds the T
// pixels' first channel of the group, `w` the group's first weight vector, n the group's channels
// inside C_in (a smaller last group is loaded with zeros beyond them).
template <int NV, int T>
CADENO_ARM_INLINE void directGroup(float32x4_t (&acc)[T][NV], const float* const (&px)[T], const float* w, int32_t n) {
  float32x4_t xv[T];
#pragma GCC unroll 8
  for (int t = 0; t < T; ++t) xv[t] = n >= 4 ? vld1q_f32(px[t]) : loadChannels(px[t], n);
  multiplyGroup(acc, xv, w);
}

// Interior tile of the columns x0 .. x0 + T - 1 of the row, every block.
template <int NV, int T, bool kKernelColumnOuter>
CADENO_ARM_INLINE void interiorTile(const DirectRow& r, int32_t x0) {
  constexpr int P = 4 * NV;
  const int32_t lanes = simd::storedLanes(P, r.cOut);
  const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(r.kernelH) * r.kernelW * r.cInRounded * P;
  const int32_t groups = (r.cIn + 3) / 4;
  const ptrdiff_t pixelStep = static_cast<ptrdiff_t>(r.strideW) * r.cIn;
  const ptrdiff_t tapStep = static_cast<ptrdiff_t>(r.dilationW) * r.cIn;
  forEachBlock<P>(r.cOut, [&](int32_t k, int32_t s) {
    float32x4_t acc[T][NV];
    startTile(acc, r.bias + s);
    const float* wb = r.weights + k * blockWeights;
    for (int32_t ky = r.kyBegin; ky < r.kyEnd; ++ky) {
      const int64_t iy = r.inY0 + static_cast<int64_t>(ky) * r.dilationH;
      const float* row0 = r.in + (iy * r.inW + static_cast<int64_t>(x0) * r.strideW - r.padLeft) * r.cIn;
      const float* wRow = wb + static_cast<ptrdiff_t>(ky) * r.kernelW * r.cInRounded * P;
      auto step = [&](int32_t kx, int32_t g) CADENO_ARM_LAMBDA_INLINE {
        const float* px[T];
        const float* base = row0 + kx * tapStep + 4 * g;
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) px[t] = base + t * pixelStep;
        directGroup<NV, T>(acc, px, wRow + (static_cast<ptrdiff_t>(kx) * r.cInRounded + 4 * g) * P,
                           std::min(4, r.cIn - 4 * g));
      };
      if (kKernelColumnOuter) {
        for (int32_t kx = 0; kx < r.kernelW; ++kx)
          for (int32_t g = 0; g < groups; ++g) step(kx, g);
      } else {
        for (int32_t g = 0; g < groups; ++g)
          for (int32_t kx = 0; kx < r.kernelW; ++kx) step(kx, g);
      }
    }
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) storeBlock<NV>(r.out + static_cast<ptrdiff_t>(x0 + t) * r.cOut + s, acc[t], r.relu, lanes);
  });
}

// Opens a direct layer: the layer checks, the kernel's own channel and window conditions (fits), the
// buffers, the bias buffer of P lanes a block and the fused ReLU. False, touching nothing but what the
// accessors convert, when any of them is missing.
struct DirectLayer {
  ArmLayer a;
  int32_t cInRounded = 0;
  bool relu = false;
};

template <int P>
bool openDirect(core::Conv* layer, TensorFormat weightFormat, bool roundChannels,
                bool (*fits)(const core::Conv&, int32_t cIn, int32_t cOut), DirectLayer* d,
                simd::BiasBuffer<float>* bias) {
  if (!armLayerFits(layer)) return false;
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
