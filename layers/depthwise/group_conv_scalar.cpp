// The grouped fallback: each output value a plain sum of products in single precision (the
// half-precision member widens what it reads and rounds once at the store). No activation is fused.
#include <cstddef>
#include <cstdint>

#include "layers/depthwise/dw_common.h"

namespace face_roi::dw {
namespace {

// Computes grouped convolution one output value at a time, walking rows, columns, groups and then
// the group's output channels. Each sum starts at the bias and takes only kernel taps that fall
// inside the input. A failed check returns 0 before any output is written; otherwise the result is
// 1.
template <typename T>
int groupConvScalar(Layer* layer) {
  const core::DepthwiseConv& l = layerOf(layer);
  if (!groupFits(l, 1, 1)) return 0;
  const T* in = plainData<T>(l.inputs[0]);
  T* out = plainData<T>(l.outputs[0]);
  const T* w = dataIn<T>(l.weight, kFormatChannelsLast);
  // A null bias with ok still true means there is none, and sums start at zero; ok turned false
  // makes the layer refuse.
  bool ok = true;
  const T* bias = biasData<T>(l, &ok);
  if (in == nullptr || out == nullptr || w == nullptr || !ok || !buffersHoldShapes<T>(l)) return 0;
  const Geometry g = geometryOf(l);
  if (g.outH < 1) return 1;
  const int32_t icg = g.inC / g.group;
  const int32_t ocg = g.outC / g.group;
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const int32_t iy0 = oy * g.strideH - g.padTop;
    // With stride 1, dilation 1, padTop 1 and a 3-row kernel, oy 0 gives iy0 = -1, so kernel row 0
    // is skipped, which equals zero padding.
    const simd::TapRange rows = simd::tapRange(iy0, g.kernelH, g.dilationH, g.inH);
    for (int32_t ox = 0; ox < g.outW; ++ox) {
      const int32_t ix0 = ox * g.strideW - g.padLeft;
      const simd::TapRange cols = simd::tapRange(ix0, g.kernelW, g.dilationW, g.inW);
      T* dst = outputAt(out, g, oy, ox, 0);
      for (int32_t q = 0; q < g.group; ++q) {
        for (int32_t j = 0; j < ocg; ++j) {
          const int32_t o = q * ocg + j;
          float s = bias != nullptr ? widen(bias[o]) : 0.0f;
          if (!rows.empty() && !cols.empty()) {
            for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
              for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
                const T* xp = inputAt(in, g, iy0 + ky * g.dilationH, ix0 + kx * g.dilationW, q * icg);
                // For a 3x3 kernel with icg 2, o 5, ky 1, kx 2 the offset is ((5*3+1)*3+2)*2 =
                // 100; the cast keeps the product out of 32-bit arithmetic.
                const T* wp = w + ((static_cast<ptrdiff_t>(o) * g.kernelH + ky) * g.kernelW + kx) * icg;
                for (int32_t ci = 0; ci < icg; ++ci) {
                  const float product = widen(wp[ci]) * widen(xp[ci]);
                  s += product;
                }
              }
            }
          }
          dst[o] = narrow<T>(s);
        }
      }
    }
  }
  return 1;
}

}  // namespace
}  // namespace face_roi::dw

namespace face_roi::simd {

int groupConvScalarF32(Layer* layer) { return dw::groupConvScalar<float>(layer); }
int groupConvScalarF16(Layer* layer) { return dw::groupConvScalar<uint16_t>(layer); }

}  // namespace face_roi::simd
