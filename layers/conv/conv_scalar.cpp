// Scalar convolution, the last resort of every tree: any shape, dilation and channel count. Weights in
// layout 0 ((co, ky, kx, ci) at ((co * kernel_h + ky) * kernel_w + kx) * C_in + ci); the bias read from
// the bias tensor, zero past its length; no fused activation.
//
// The fp16 member widens every half to fp32, sums in fp32 and rounds once at the store: it uses only
// the conversions of plain ARMv8, so it lives here and runs on any processor.
#include <cstdint>

#include "layers/conv/conv_dilated.h"
#include "layers/conv/conv_row_scheme.h"
#include "layers/neon_math.h"

namespace face_roi::simd {

namespace {

struct ScalarF32 {
  using Storage = float;
  static Storage* data(Tensor* t) { return t == nullptr ? nullptr : t->dataFp32(0, false, false, false); }
  static float widen(Storage v) { return v; }
  static Storage narrow(float v) { return v; }
};

struct ScalarF16 {
  using Storage = uint16_t;
  static Storage* data(Tensor* t) { return t == nullptr ? nullptr : t->dataFp16(0, false, false, false); }
  static float widen(Storage v) { return neon::halfToFloat(v); }
  static Storage narrow(float v) { return neon::floatToHalf(v); }
};

template <class S>
int convScalar(core::Conv* layer) {
  using T = typename S::Storage;
  Tensor* inT = layer->inputs[0];
  Tensor* outT = layer->outputs[0];
  const T* in = S::data(inT);
  T* out = S::data(outT);
  const T* weight = S::data(layer->weight);
  if (in == nullptr || out == nullptr || weight == nullptr) return 0;
  const T* bias = layer->bias != nullptr ? S::data(layer->bias) : nullptr;
  int64_t biasCount = 0;
  if (bias != nullptr) {
    biasCount = layer->bias->elementCount();
    const uint64_t held = layer->bias->bufferCounts[sizeof(T) == 4 ? kDataFp32 : kDataFp16];
    if (held != 0 && static_cast<int64_t>(held) < biasCount) biasCount = static_cast<int64_t>(held);
  }
  const WindowGeometry g = windowGeometry(*layer, *inT, *outT);
  const int64_t inC = g.inC;
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const TapRange rows = rowRange(g, oy);
    for (int32_t ox = 0; ox < g.outW; ++ox) {
      const TapRange cols = columnRange(g, ox);
      T* dst = out + (static_cast<int64_t>(oy) * g.outW + ox) * g.outC;
      for (int32_t co = 0; co < g.outC; ++co) {
        float acc = co < biasCount ? S::widen(bias[co]) : 0.0f;
        if (!rows.empty() && !cols.empty()) {
          for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
            const int64_t iy = static_cast<int64_t>(rows.origin) + static_cast<int64_t>(ky) * g.dilationH;
            for (int32_t kx = cols.begin; kx < cols.end; ++kx) {
              const int64_t ix = static_cast<int64_t>(cols.origin) + static_cast<int64_t>(kx) * g.dilationW;
              const T* ip = in + (iy * g.inW + ix) * inC;
              const T* wp = weight + ((static_cast<int64_t>(co) * g.kernelH + ky) * g.kernelW + kx) * inC;
              for (int64_t ci = 0; ci < inC; ++ci) {
                const float product = S::widen(wp[ci]) * S::widen(ip[ci]);
                acc = acc + product;
              }
            }
          }
        }
        dst[co] = S::narrow(acc);
      }
    }
  }
  return 1;
}

}  // namespace

int convScalarF32(core::Conv* layer) { return convScalar<ScalarF32>(layer); }
int convScalarF16(core::Conv* layer) { return convScalar<ScalarF16>(layer); }

}  // namespace face_roi::simd
