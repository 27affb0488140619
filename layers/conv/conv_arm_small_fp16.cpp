// ARM-level half-precision kernels for channel counts too small to block over output channels: three
// input channels into one output channel (conv3x3C3to1F16) and four into three (conv3x3C4to3F16). They
// put 8 output columns in a vector instead: a step computes 16 columns of one output row, each output
// channel in two 8-lane sums, from the input pixels split into one vector per channel (de-interleaving
// loads) and shifted by one column per kernel column (vext). Terms ky, kx, ci, one half-precision
// fused multiply-add each, starting from the bias.
//
// The 16-column steps stand for a 3-wide window, stride_w 1 and one zero column of padding on each
// side: their window is columns ox - 1 .. ox + 16 with the pixels outside the row zero. Only such
// layers use them; every other column (and every column of any other layer) goes through the single-
// column step, which clips the window for any pads and stride and adds the contiguous run of products
// of each kernel row in storage order, each product and sum in fp32 from the half operands, the sum
// rounded to half after every addition. Neither kernel fuses an activation.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "layers/conv/conv_arm_fp16.h"
#include "layers/conv/conv_arm_fp16_impl.h"

namespace face_roi::arm {

namespace {

template <int CI>
struct Split;
template <>
struct Split<3> {
  static float16x8x3_t load(const Half* p) { return vld3q_f16(p); }
};
template <>
struct Split<4> {
  static float16x8x4_t load(const Half* p) { return vld4q_f16(p); }
};

template <int CI, int CO>
int smallChannels(core::Conv* layer) {
  if (!armLayerFits(layer) || layer->dilationW != 1 || layer->dilationH != 1) return 0;
  const int32_t cIn = layer->inputs[0]->dims[3];
  const int32_t cOut = layer->outputs[0]->dims[3];
  if (cIn != CI || cOut != CO) return 0;
  Tensor* inT = layer->inputs[0];
  Tensor* outT = layer->outputs[0];
  const simd::WindowGeometry g = simd::windowGeometry(*layer, *inT, *outT);
  const auto* in = reinterpret_cast<const Half*>(inT->dataFp16(kFormatChannelsLast, false, false, false));
  auto* out = reinterpret_cast<Half*>(outT->dataFp16(kFormatChannelsLast, false, false, false));
  // Plain weights (o, ky, kx, ci): output channel o's start kernel_h x kernel_w x C_in values after the
  // one before (36 for a 3x3 kernel).
  const auto* w = reinterpret_cast<const Half*>(layer->weight->dataFp16(kFormatChannelsLast, false, false, false));
  simd::BiasBuffer<uint16_t> biasBuf(layer->bias, CO, 8);
  if (in == nullptr || out == nullptr || w == nullptr || biasBuf.data() == nullptr) return 0;
  const Half* bias = reinterpret_cast<const Half*>(biasBuf.data());
  const int32_t kh = g.kernelH, kw = g.kernelW;
  const ptrdiff_t perOutput = static_cast<ptrdiff_t>(kh) * kw * CI;
  const bool steps = kw == 3 && g.strideW == 1 && g.padLeft == 1 && g.padRight == 1 && g.outW >= 16;
  const int32_t stepEnd = steps ? g.outW / 16 * 16 : 0;
  // Columns ox - 1 .. ox + 16 of one input row, zero outside the row, and zeros up to 24 pixels so
  // that the third de-interleaving load stays inside.
  Half stage[24 * CI];
  std::memset(stage, 0, sizeof stage);

  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const int32_t iy0 = oy * g.strideH - g.padTop;
    const int32_t ky0 = std::max(0, -iy0), ky1 = std::max(ky0, std::min(kh, g.inH - iy0));
    Half* outRow = out + static_cast<ptrdiff_t>(oy) * g.outW * CO;
    int32_t ox = 0;
    for (; ox < stepEnd; ox += 16) {
      float16x8_t lo[CO], hi[CO];
      for (int o = 0; o < CO; ++o) lo[o] = hi[o] = vdupq_n_f16(bias[o]);
      for (int32_t ky = ky0; ky < ky1; ++ky) {
        const Half* row = in + static_cast<ptrdiff_t>(iy0 + ky) * g.inW * CI;
        for (int q = 0; q < 18; ++q) {
          const int32_t x = ox - 1 + q;
          if (x >= 0 && x < g.inW) {
            std::memcpy(stage + q * CI, row + static_cast<ptrdiff_t>(x) * CI, CI * sizeof(Half));
          } else {
            std::memset(stage + q * CI, 0, CI * sizeof(Half));
          }
        }
        const auto a = Split<CI>::load(stage);           // columns ox - 1 .. ox + 6
        const auto b = Split<CI>::load(stage + 8 * CI);  // ox + 7 .. ox + 14
        const auto c = Split<CI>::load(stage + 16 * CI); // ox + 15, ox + 16, zeros
        forEachIndex<3>([&](auto kxc) CADENO_ARM_LAMBDA_INLINE {
          constexpr int kx = decltype(kxc)::value;
          for (int ci = 0; ci < CI; ++ci) {
            const float16x8_t vlo = vextq_f16(a.val[ci], b.val[ci], kx);
            const float16x8_t vhi = vextq_f16(b.val[ci], c.val[ci], kx);
            for (int o = 0; o < CO; ++o) {
              const Half wv = w[o * perOutput + (static_cast<ptrdiff_t>(ky) * kw + kx) * CI + ci];
              lo[o] = vfmaq_n_f16(lo[o], vlo, wv);
              hi[o] = vfmaq_n_f16(hi[o], vhi, wv);
            }
          }
        });
      }
      Half* y = outRow + static_cast<ptrdiff_t>(ox) * CO;
      if constexpr (CO == 1) {
        vst1q_f16(y, lo[0]);
        vst1q_f16(y + 8, hi[0]);
      } else {
        vst3q_f16(y, (float16x8x3_t{{lo[0], lo[1], lo[2]}}));
        vst3q_f16(y + 24, (float16x8x3_t{{hi[0], hi[1], hi[2]}}));
      }
    }
    for (; ox < g.outW; ++ox) {
      const int32_t ix0 = ox * g.strideW - g.padLeft;
      const int32_t kx0 = std::max(0, -ix0), kx1 = std::min(kw, g.inW - ix0);
      float16_t acc[CO];
      for (int o = 0; o < CO; ++o) acc[o] = bias[o];
      if (kx1 > kx0) {
        const int32_t runLength = (kx1 - kx0) * CI;
        for (int32_t ky = ky0; ky < ky1; ++ky) {
          const Half* x = in + (static_cast<ptrdiff_t>(iy0 + ky) * g.inW + ix0 + kx0) * CI;
          const Half* wr = w + (static_cast<ptrdiff_t>(ky) * kw + kx0) * CI;
          for (int32_t i = 0; i < runLength; ++i) {
            const float xf = static_cast<float>(x[i]);
            for (int o = 0; o < CO; ++o) {
              const float p = static_cast<float>(wr[o * perOutput + i]) * xf;
              acc[o] = static_cast<float16_t>(static_cast<float>(acc[o]) + p);
            }
          }
        }
      }
      for (int o = 0; o < CO; ++o) outRow[static_cast<ptrdiff_t>(ox) * CO + o] = acc[o];
    }
  }
  return 1;
}

}  // namespace

int conv3x3C3to1F16(core::Conv* layer) { return smallChannels<3, 1>(layer); }
int conv3x3C4to3F16(core::Conv* layer) { return smallChannels<4, 3>(layer); }

}  // namespace face_roi::arm
