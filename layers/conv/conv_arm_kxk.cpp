// ARM-level K x K kernel (any kernel size, stride, padding and dilation, blocks of 16 output channels)
// and the three-to-one-channel kernel.
//
// convKxKF32x16 follows the row scheme of the general 3x3 kernels (conv_arm_direct_impl.h) with
// interior tiles of 5 columns, then of 2, and the kernel column outside the channel groups in its
// tiles: ky, kx, channel group, lane, one fused multiply-add each. The clipped border columns and any
// interior column the tiles leave over multiply, then add, in the order ky, kx, ci.
//
// conv3x3C3to1F32 computes one output channel: each output value is the bias plus, per valid kernel
// row, the products over kx, then ci. Where the layer has a 3-wide kernel, stride_w 1 and pads 1 left
// and right (so W_out = W_in and the columns just outside the row are the padding), whole groups of 8
// output columns are computed at once: ten input pixels per kernel row loaded with their channels
// de-interleaved, the pixels left of column 0 and right of the last column taken as zeros, and the
// three shifted windows formed by vector extraction; fused multiply-adds in that order. Every other
// column, and every column of any other layer, is computed one value at a time with clipped windows,
// multiply then add. The window's left and right zeros stand for padding only with pads of exactly 1,
// which is why the vector stage is kept to them.
#include <algorithm>
#include <cstdint>

#include "layers/conv/conv_arm.h"
#include "layers/conv/conv_arm_direct_impl.h"

namespace face_roi::arm {

namespace {

bool fitsKxK(const core::Conv& l, int32_t cIn, int32_t cOut) { return (cOut == 12 || cOut % 16 == 0) && cIn % 4 == 0; }

}  // namespace

int convKxKF32x16(core::Conv* layer) {
  if (!armLayerFits(layer) || !fitsKxK(*layer, layer->inputs[0]->dims[3], layer->outputs[0]->dims[3])) return 0;
  const ArmBias bias(layer->bias, layer->outputs[0]->dims[3], 16);
  DirectLayer d;
  if (!openDirect<16>(layer, 9, false, fitsKxK, &d, &bias)) return 0;
  const simd::WindowGeometry& g = d.a.g;
  const simd::RowSplit split = simd::rowSplit(g, 1);
  const int64_t n = static_cast<int64_t>(g.outW) - split.leftCount - split.rightCount;
  const int32_t end5 = n >= 5 ? static_cast<int32_t>(split.leftCount + n / 5 * 5) : split.leftEnd;
  const int32_t interiorEnd = n > 0 ? static_cast<int32_t>(split.leftCount + n) : split.leftEnd;
  auto rows = [&](auto nv) {
    constexpr int kNV = decltype(nv)::value;
    for (int32_t oy = 0; oy < g.outH; ++oy) {
      const DirectRow r = directRow(d.a, oy, bias.data(), d.cInRounded, d.relu);
      int32_t cursor = 0;
      borderColumns<kNV, 16>(r, &cursor, split.leftEnd);
      for (; cursor < end5; cursor += 5) interiorTile<kNV, 5, true, true, 16>(r, cursor);
      for (; cursor + 2 <= interiorEnd; cursor += 2) interiorTile<kNV, 2, true, true, 16>(r, cursor);
      borderColumns<kNV, 16>(r, &cursor, g.outW);
    }
  };
  // 12 channels: lanes 12 to 15 of the block are not stored, so not computed either.
  if (g.outC == 12) {
    rows(std::integral_constant<int, 3>{});
  } else {
    rows(std::integral_constant<int, 4>{});
  }
  return 1;
}

int conv3x3C3to1F32(core::Conv* layer) {
  if (!armLayerFits(layer)) return 0;
  Tensor* inT = layer->inputs[0];
  Tensor* outT = layer->outputs[0];
  if (inT->dims[3] != 3 || outT->dims[3] != 1 || layer->dilationW != 1 || layer->dilationH != 1) return 0;
  const simd::WindowGeometry g = simd::windowGeometry(*layer, *inT, *outT);
  const float* in = inT->dataFp32(kFormatChannelsLast, false, false, false);
  float* out = outT->dataFp32(kFormatChannelsLast, false, false, false);
  const float* w = layer->weight->dataFp32(kFormatChannelsLast, false, false, false);
  if (in == nullptr || out == nullptr || w == nullptr) return 0;
  float biasValue = 0.0f;
  if (layer->bias != nullptr && layer->bias->elementCount() >= 1) {
    const float* b = layer->bias->dataFp32(kFormatChannelsLast, false, false, false);
    if (b == nullptr) return 0;
    biasValue = b[0];
  }
  const float32x4_t biasV = vdupq_n_f32(biasValue);
  const int32_t kw = g.kernelW;
  const bool vectorStage = kw == 3 && g.strideW == 1 && g.padLeft == 1 && g.padRight == 1 && g.outW >= 8;
  const int32_t vectorEnd = vectorStage ? g.outW / 8 * 8 : 0;

  for (int32_t oy = 0; oy < g.outH; ++oy) {
    float* outRow = out + static_cast<ptrdiff_t>(oy) * g.outW;
    const simd::TapRange rows = simd::rowRange(g, oy);
    if (rows.empty()) {
      std::fill(outRow, outRow + g.outW, biasValue);
      continue;
    }
    for (int32_t x0 = 0; x0 < vectorEnd; x0 += 8) {
      float32x4_t acc0 = biasV, acc1 = biasV;
      for (int32_t ky = rows.begin; ky < rows.end; ++ky) {
        const float* rowp = in + (static_cast<ptrdiff_t>(rows.origin) + ky) * g.inW * 3;
        const float32x4x3_t a = vld3q_f32(rowp + static_cast<ptrdiff_t>(x0) * 3);
        const float32x4x3_t b = vld3q_f32(rowp + static_cast<ptrdiff_t>(x0 + 4) * 3);
        const float* left = x0 == 0 ? nullptr : rowp + static_cast<ptrdiff_t>(x0 - 1) * 3;
        const float* right = x0 + 8 == g.outW ? nullptr : rowp + static_cast<ptrdiff_t>(x0 + 8) * 3;
        const float* wr = w + static_cast<ptrdiff_t>(ky) * 9;
        float32x4_t win0[3][3], win1[3][3];  // [kx][ci]
        for (int c = 0; c < 3; ++c) {
          const float32x4_t p0 = vdupq_n_f32(left == nullptr ? 0.0f : left[c]);
          const float32x4_t p9 = vdupq_n_f32(right == nullptr ? 0.0f : right[c]);
          win0[0][c] = vextq_f32(p0, a.val[c], 3);
          win0[1][c] = a.val[c];
          win0[2][c] = vextq_f32(a.val[c], b.val[c], 1);
          win1[0][c] = vextq_f32(a.val[c], b.val[c], 3);
          win1[1][c] = b.val[c];
          win1[2][c] = vextq_f32(b.val[c], p9, 1);
        }
        for (int kx = 0; kx < 3; ++kx) {
          for (int c = 0; c < 3; ++c) {
            const float wv = wr[kx * 3 + c];
            acc0 = vfmaq_n_f32(acc0, win0[kx][c], wv);
            acc1 = vfmaq_n_f32(acc1, win1[kx][c], wv);
          }
        }
      }
      vst1q_f32(outRow + x0, acc0);
      vst1q_f32(outRow + x0 + 4, acc1);
    }
    for (int32_t x = vectorEnd; x < g.outW; ++x) {
      const simd::TapRange cols = simd::columnRange(g, x);
      float sum = biasValue;
      const int32_t m = (cols.end - cols.begin) * 3;
      for (int32_t ky = rows.begin; m > 0 && ky < rows.end; ++ky) {
        const float* wr = w + (static_cast<ptrdiff_t>(ky) * kw + cols.begin) * 3;
        const float* xr = in + ((static_cast<ptrdiff_t>(rows.origin) + ky) * g.inW + cols.origin + cols.begin) * 3;
        for (int32_t j = 0; j < m; ++j) {
          const float p = wr[j] * xr[j];
          sum = sum + p;
        }
      }
      outRow[x] = sum;
    }
  }
  return 1;
}

}  // namespace face_roi::arm
