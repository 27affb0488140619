// ARM-level general 3x3 kernels: any stride, padding and dilation. Per output row the kernel rows are
// clipped once; the columns whose window may reach into the horizontal padding (ceil(pad / stride) at
// each end) and the interior's leftover columns are computed one at a time with clipped windows
// (multiply, then add, in the order ky, kx, ci); the columns between them in tiles of T that keep
// T x P sums in registers and add with fused multiply-adds in the order ky, channel group, kx, lane
// (conv_arm_direct_impl.h).
#include <cstdint>

#include "layers/conv/conv_arm.h"
#include "layers/conv/conv_arm_direct_impl.h"

namespace face_roi::arm {

namespace {

bool is3x3(const core::Conv& l) { return l.kernelW == 3 && l.kernelH == 3; }
bool fitsX16(const core::Conv& l, int32_t cIn, int32_t cOut) {
  return is3x3(l) && (cOut == 12 || cOut % 16 == 0) && cIn % 4 == 0;
}
bool fitsX8(const core::Conv& l, int32_t cIn, int32_t cOut) { return is3x3(l) && cOut % 8 == 0 && cIn % 4 == 0; }
bool fitsX4(const core::Conv& l, int32_t cIn, int32_t cOut) { return is3x3(l) && cOut >= 2 && cIn >= 1; }

template <int NV, int T>
int conv3x3(core::Conv* layer, TensorFormat weightFormat, bool roundChannels,
            bool (*fits)(const core::Conv&, int32_t, int32_t)) {
  constexpr int P = 4 * NV;
  if (!armLayerFits(layer) || !fits(*layer, layer->inputs[0]->dims[3], layer->outputs[0]->dims[3])) return 0;
  const ArmBias bias(layer->bias, layer->outputs[0]->dims[3], P);
  DirectLayer d;
  if (!openDirect<P>(layer, weightFormat, roundChannels, fits, &d, &bias)) return 0;
  const simd::RowSplit split = simd::rowSplit(d.a.g, T);
  auto rows = [&](auto nv) {
    constexpr int kNV = decltype(nv)::value;
    for (int32_t oy = 0; oy < d.a.g.outH; ++oy) {
      const DirectRow r = directRow(d.a, oy, bias.data(), d.cInRounded, d.relu);
      int32_t cursor = 0;
      borderColumns<kNV, P>(r, &cursor, split.leftEnd);
      for (; cursor < split.interiorEnd; cursor += T) interiorTile<kNV, T, false, true, P>(r, cursor);
      borderColumns<kNV, P>(r, &cursor, d.a.g.outW);
    }
  };
  // 12 channels in the 16-lane member: the zero lanes 12 to 15 are not stored, so not computed either.
  if (P == 16 && d.a.g.outC == 12) {
    rows(std::integral_constant<int, 3>{});
  } else {
    rows(std::integral_constant<int, NV>{});
  }
  return 1;
}

}  // namespace

// 4 pixels x 16 channels.
int conv3x3F32x16(core::Conv* layer) { return conv3x3<4, 4>(layer, 9, false, fitsX16); }
// 8 pixels x 8 channels.
int conv3x3F32x8(core::Conv* layer) { return conv3x3<2, 8>(layer, 11, true, fitsX8); }

void conv3x3F32x4Border(Conv3x3F32x4Row& row, int32_t endColumn) {
  if (endColumn > row.outW) endColumn = row.outW;
  if (row.cursor == nullptr || *row.cursor >= endColumn || row.layer == nullptr) return;
  DirectRow r;
  r.in = row.in;
  r.out = row.out + static_cast<ptrdiff_t>(row.oy) * row.outW * row.cOut;
  r.weights = row.weights;
  r.bias = row.bias;
  r.inW = row.inW;
  r.cIn = row.cIn;
  r.cInRounded = row.cInRounded;
  r.cOut = row.cOut;
  r.kernelW = row.layer->kernelW;
  r.kernelH = row.layer->kernelH;
  r.strideW = row.strideW;
  r.padLeft = row.padLeft;
  r.dilationW = row.dilationW;
  r.dilationH = row.dilationH;
  r.kyBegin = row.kyBegin;
  r.kyEnd = row.kyEnd;
  r.inY0 = row.inY0;
  r.relu = row.relu;
  borderColumns<1>(r, row.cursor, endColumn);
}

// 8 pixels x 4 channels over channels rounded to 4; C_out below 4 stores only its lanes, a C_out that
// is not a multiple of 4 moves its last block back. The border columns go through conv3x3F32x4Border.
int conv3x3F32x4(core::Conv* layer) {
  constexpr int T = 8;
  if (!armLayerFits(layer) || !fitsX4(*layer, layer->inputs[0]->dims[3], layer->outputs[0]->dims[3])) return 0;
  const ArmBias bias(layer->bias, layer->outputs[0]->dims[3], 4);
  DirectLayer d;
  if (!openDirect<4>(layer, 12, true, fitsX4, &d, &bias)) return 0;
  const simd::WindowGeometry& g = d.a.g;
  const simd::RowSplit split = simd::rowSplit(g, T);
  for (int32_t oy = 0; oy < g.outH; ++oy) {
    const DirectRow r = directRow(d.a, oy, bias.data(), d.cInRounded, d.relu);
    int32_t cursor = 0;
    Conv3x3F32x4Row row{&cursor, g.strideW, layer, g.dilationW, g.inW, d.a.out, oy, g.outW, g.outC,
                        bias.data(), d.a.weights, d.cInRounded, r.kyBegin, r.kyEnd, r.inY0, g.dilationH,
                        d.a.in, g.inC, d.relu, g.padLeft};
    conv3x3F32x4Border(row, split.leftEnd);
    for (; cursor < split.interiorEnd; cursor += T) interiorTile<1, T, false, false>(r, cursor);
    conv3x3F32x4Border(row, g.outW);
  }
  return 1;
}

}  // namespace face_roi::arm
