// One value at a time: the depthwise fallback for channel counts without a vector member, and every
// dilated depthwise layer. Any kernel, stride, padding and dilation; windows clipped on all four sides.
// Single-precision arithmetic in both precisions: the half-precision members widen what they read and
// round once at the store, so no partial sum can overflow the half range. No activation is fused.
#include <cstddef>
#include <cstdint>

#include "layers/depthwise/dw_common.h"

namespace face_roi::dw {
namespace {

// kDilated clips and steps by the layer's dilations; otherwise both are taken as 1.
template <typename T, bool kDilated>
int dwConvOneByOne(Layer* layer) {
  const core::DepthwiseConv& l = layerOf(layer);
  if (!depthwiseFits(l, 1, kDilated)) return 0;
  const T* in = plainData<T>(l.inputs[0]);
  T* out = plainData<T>(l.outputs[0]);
  const T* w = dataIn<T>(l.weight, kFormatDepthwiseWeights);
  bool ok = true;
  const T* bias = biasData<T>(l, &ok);
  if (in == nullptr || out == nullptr || w == nullptr || !ok || !buffersHoldShapes<T>(l)) return 0;
  const Geometry g = geometryOf(l);
  if (g.outH < 1) return 1;
  const int32_t dh = kDilated ? g.dilationH : 1;
  const int32_t dw = kDilated ? g.dilationW : 1;
  // Taps of one channel lie C_out apart in the weights (layout 35: kernel position, then channel).
  const ptrdiff_t tapStride = g.outC;
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const int32_t iy0 = oy * g.strideH - g.padTop;
    const simd::TapRange rows = simd::tapRange(iy0, g.kernelH, dh, g.inH);
    for (int32_t ox = 0; ox < g.outW; ++ox) {
      const int32_t ix0 = ox * g.strideW - g.padLeft;
      const simd::TapRange cols = simd::tapRange(ix0, g.kernelW, dw, g.inW);
      T* dst = outputAt(out, g, oy, ox, 0);
      for (int32_t c = 0; c < g.outC; ++c) {
        float acc = bias != nullptr ? widen(bias[c]) : 0.0f;
        if (!rows.empty() && !cols.empty()) {
          for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
            const T* row = in + static_cast<ptrdiff_t>(iy0 + ky * dh) * g.inW * g.inC + c;
            const T* wr = w + static_cast<ptrdiff_t>(ky) * g.kernelW * tapStride + c;
            for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
              const float product =
                  widen(row[static_cast<ptrdiff_t>(ix0 + kx * dw) * g.inC]) * widen(wr[kx * tapStride]);
              acc += product;
            }
          }
        }
        dst[c] = narrow<T>(acc);
      }
    }
  }
  return 1;
}

}  // namespace
}  // namespace face_roi::dw

namespace face_roi::simd {

int dwConvScalarF32(Layer* layer) { return dw::dwConvOneByOne<float, false>(layer); }
int dwConvScalarF16(Layer* layer) { return dw::dwConvOneByOne<uint16_t, false>(layer); }
int dwConvDilatedF32(Layer* layer) { return dw::dwConvOneByOne<float, true>(layer); }
int dwConvDilatedF16(Layer* layer) { return dw::dwConvOneByOne<uint16_t, true>(layer); }

}  // namespace face_roi::simd
