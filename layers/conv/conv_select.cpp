/*
 * Maps a convolution's shape, window parameters and precision to one kernel id; nothing is run or
 * allocated here. convShapeOf copies the layer's fields into a ConvShape, selectConvKernel picks
 * the decision tree for the precision, and convKernelName turns the resulting id into text. Each
 * tree is a chain of early returns that goes from dilation through 3x3 special cases, one output
 * channel and pointwise to the general kernels, so the order of the tests is part of the rules. A
 * branch that matches no channel count falls through to the later tests.
 */
#include "layers/conv/conv_select.h"

#include <cstddef>

namespace face_roi::simd {

namespace {

using K = ConvKernelId;

// Dilations of 0 or below count as undilated, in line with windowGeometry, which raises them to 1.
bool dilated(const ConvShape& s) { return s.dilationH >= 2 || s.dilationW >= 2; }
bool kernel3x3(const ConvShape& s) { return s.kernelH == 3 && s.kernelW == 3; }
bool strides(const ConvShape& s, int32_t v) { return s.strideH == v && s.strideW == v; }
bool allPads(const ConvShape& s, int32_t v) {
  return s.padLeft == v && s.padRight == v && s.padTop == v && s.padBottom == v;
}
// Zero is a multiple of every m, so an output channel count of 0 passes each of these tests.
bool multipleOf(int32_t n, int32_t m) { return n % m == 0; }

// 3x3, strides 1, all four pads 1 (the output as large as the input): the 3x3 stride-1 family.
bool k3s1p1(const ConvShape& s) { return kernel3x3(s) && strides(s, 1) && allPads(s, 1); }

// 1x1, strides 1. The pointwise kernels map input pixel p to output pixel p, which holds only without
// pads: a padded 1x1 layer has a larger output than input and goes to the general kernels.
bool pointwise(const ConvShape& s) {
  return s.kernelH == 1 && s.kernelW == 1 && strides(s, 1) && allPads(s, 0);
}

// The line members step over consecutive input columns for consecutive output columns: one input
// channel and stride_w 1, whichever way the kernel is oriented.
bool line1x3(const ConvShape& s) { return s.cIn == 1 && s.kernelH == 1 && s.kernelW == 3 && s.strideW == 1; }
bool line3x1(const ConvShape& s) { return s.cIn == 1 && s.kernelH == 3 && s.kernelW == 1 && s.strideW == 1; }

// Dilation is tested first because it overrides every later specialisation, and each dilated path
// returns, so the tests below see only undilated shapes. The dilated kernels are chosen for whole
// multiples only: 12 channels take x4, while 10 go to the scalar kernel, although an undilated 10
// would reach GeneralF32x4.
ConvKernelId treeF32(const ConvShape& s) {
  const int32_t c = s.cOut;
  if (dilated(s)) {
    if (multipleOf(c, 8)) return K::DilatedF32x8;
    if (multipleOf(c, 4)) return K::DilatedF32x4;
    return K::ScalarF32;
  }
  if (kernel3x3(s)) {
    if (k3s1p1(s)) {
      if (c >= 5) return K::K3S1P1F32x8;
      // One output channel matches neither line and drops out of the 3x3 block, ending at Out1F32
      // below.
      if (c >= 2 || c == 0) return K::K3S1P1F32x4;
    } else if (firstLayerFits(s)) {
      if (s.cIn == 1) return K::FirstLayerC1F32x4;
      // The multiple of 12 is tested before the size limits: 24 channels take x12, 16 take x8, and
      // 5 take x4.
      if (multipleOf(c, 12)) return K::FirstLayerC3F32x12;
      if (c < 6) return K::FirstLayerC3F32x4;
      return K::FirstLayerC3F32x8;
    }
  }
  // Every path in here returns, so a 1x1 layer with one output channel never reaches the pointwise
  // test.
  if (c == 1) {
    if (line1x3(s)) return K::Out1K1x3F32;
    if (line3x1(s)) return K::Out1K3x1F32;
    return K::Out1F32;
  }
  // Pointwise layers with 2 or 3 output channels match none of these widths and continue to
  // GeneralF32x4.
  if (pointwise(s)) {
    if (multipleOf(c, 12)) return K::PointwiseF32x12;
    if (c >= 8) return K::PointwiseF32x8;
    if (c >= 4) return K::PointwiseF32x4;
  }
  if (multipleOf(c, 8)) return K::GeneralF32x8;
  if (c >= 2) return K::GeneralF32x4;
  return K::ScalarF32;
}

// Follows the same order of tests as treeF32 but with wider blocks first, and some channel counts
// that both trees handle are split differently. With 5 to 7 channels the 3x3 stride-1 case borrows
// the Lane4 member that treeF16Lane4 also uses.
ConvKernelId treeF16(const ConvShape& s) {
  const int32_t c = s.cOut;
  if (dilated(s)) {
    if (multipleOf(c, 16)) return K::DilatedF16x16;
    if (multipleOf(c, 8)) return K::DilatedF16x8;
    if (multipleOf(c, 4)) return K::DilatedF16x4;
    return K::ScalarF16;
  }
  if (kernel3x3(s)) {
    if (k3s1p1(s)) {
      if (multipleOf(c, 16)) return K::K3S1P1F16x16;
      if (c >= 8) return K::K3S1P1F16x8;
      if (c >= 5) return K::K3S1P1F16x8Lane4;
      if (c >= 2) return K::K3S1P1F16x4;
    } else if (firstLayerFits(s)) {
      if (s.cIn == 1) return multipleOf(c, 8) ? K::FirstLayerC1F16x8 : K::FirstLayerC1F16x4;
      // Here 8 is tested before 12, the reverse of the fp32 tree's preference: 24 channels take
      // x8, and x12 is left for counts such as 12 and 36. A count like 10 divides by neither and
      // takes x8Lane4.
      if (multipleOf(c, 8)) return K::FirstLayerC3F16x8;
      if (multipleOf(c, 12)) return K::FirstLayerC3F16x12;
      if (c < 6) return K::FirstLayerC3F16x4;
      return K::FirstLayerC3F16x8Lane4;
    }
  }
  if (c == 1) {
    if (line1x3(s)) return K::Out1K1x3F16;
    if (line3x1(s)) return K::Out1K3x1F16;
    // Input depth matters only for this choice: from 8 input channels on, the deep variant
    // replaces Out1F16. The line kernels above need a single input channel, so the two cases
    // cannot overlap.
    if (s.cIn >= 8) return K::Out1DeepF16;
    return K::Out1F16;
  }
  if (pointwise(s)) {
    // This is a threshold, not a multiple: 20 or 24 channels also take x16, whereas the general
    // kernels below want a multiple of 16 for theirs.
    if (c >= 16) return K::PointwiseF16x16;
    if (c >= 8) return K::PointwiseF16x8;
    if (multipleOf(c, 12)) return K::PointwiseF16x12;
    if (c >= 4) return K::PointwiseF16x4;
  }
  if (multipleOf(c, 16)) return K::GeneralF16x16;
  if (c >= 8) return K::GeneralF16x8;
  if (c >= 2) return K::GeneralF16x4;
  return K::ScalarF16;
}

// Must not return an id that treeF16 reserves for 8-lane half vectors, so there is no x16 choice
// and the x8 choices are the Lane4 members. The x4, x12, Out1F16 and scalar ids are shared with
// treeF16.
ConvKernelId treeF16Lane4(const ConvShape& s) {
  const int32_t c = s.cOut;
  if (dilated(s)) {
    if (multipleOf(c, 8)) return K::DilatedF16x8Lane4;
    if (multipleOf(c, 4)) return K::DilatedF16x4;
    return K::ScalarF16;
  }
  if (kernel3x3(s)) {
    if (k3s1p1(s)) {
      if (c >= 5) return K::K3S1P1F16x8Lane4;
      if (c >= 2 || c == 0) return K::K3S1P1F16x4;
    } else if (firstLayerFits(s)) {
      if (s.cIn == 1) return K::FirstLayerC1F16x4;
      if (multipleOf(c, 12)) return K::FirstLayerC3F16x12;
      if (c < 6) return K::FirstLayerC3F16x4;
      return K::FirstLayerC3F16x8Lane4;
    }
  }
  if (c == 1) {
    if (line1x3(s)) return K::Out1K1x3F16Lane4;
    if (line3x1(s)) return K::Out1K3x1F16Lane4;
    return K::Out1F16;
  }
  if (pointwise(s)) {
    // The multiple of 12 goes first, so 24 channels take x12 here but x16 in treeF16.
    if (multipleOf(c, 12)) return K::PointwiseF16x12;
    if (c >= 8) return K::PointwiseF16x8Lane4;
    if (c >= 4) return K::PointwiseF16x4;
  }
  if (multipleOf(c, 8)) return K::GeneralF16x8Lane4;
  if (c >= 2) return K::GeneralF16x4;
  return K::ScalarF16;
}

// Indexed by the numeric value of ConvKernelId, so the entries must stay in the enum's order. The
// assertion below catches a missing or extra name but not two that are swapped.
constexpr const char* kNames[] = {
    "simd::convGeneralF32x8", "simd::convGeneralF32x4", "simd::convGeneralF16x16",
    "simd::convGeneralF16x8", "simd::convGeneralF16x8Lane4", "simd::convGeneralF16x4",
    "simd::convDilatedF32x8", "simd::convDilatedF32x4", "simd::convDilatedF16x16",
    "simd::convDilatedF16x8", "simd::convDilatedF16x8Lane4", "simd::convDilatedF16x4",
    "simd::convScalarF32", "simd::convScalarF16",
    "simd::convC2to1F32", "simd::convOut1F32", "simd::convOut1DeepF16", "simd::convOut1F16",
    "simd::convOut1K1x3F32", "simd::convOut1K3x1F32", "simd::convOut1K1x3F16", "simd::convOut1K3x1F16",
    "simd::convOut1K1x3F16Lane4", "simd::convOut1K3x1F16Lane4",
    "simd::convPointwiseF32x12", "simd::convPointwiseF32x8", "simd::convPointwiseF32x4",
    "simd::convPointwiseF16x16", "simd::convPointwiseF16x8", "simd::convPointwiseF16x12",
    "simd::convPointwiseF16x8Lane4", "simd::convPointwiseF16x4",
    "simd::convK3S1P1F32x8", "simd::convK3S1P1F32x4", "simd::convK3S1P1F16x16", "simd::convK3S1P1F16x8",
    "simd::convK3S1P1F16x8Lane4", "simd::convK3S1P1F16x4",
    "simd::convFirstLayerC3F32x8", "simd::convFirstLayerC3F32x12", "simd::convFirstLayerC3F32x4",
    "simd::convFirstLayerC1F32x4", "simd::convFirstLayerC3F16x8", "simd::convFirstLayerC3F16x12",
    "simd::convFirstLayerC3F16x8Lane4", "simd::convFirstLayerC3F16x4", "simd::convFirstLayerC1F16x8",
    "simd::convFirstLayerC1F16x4",
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(ConvKernelId::Count),
              "one name per kernel id");

}  // namespace

// A missing tensor leaves its extents at 0. Tensor dims 1, 2 and 3 are read as height, width and
// channels.
ConvShape convShapeOf(const core::Conv& layer) {
  ConvShape s;
  const Tensor* in = layer.inputs.empty() ? nullptr : layer.inputs[0];
  const Tensor* out = layer.outputs.empty() ? nullptr : layer.outputs[0];
  if (in != nullptr) {
    s.hIn = in->dims[1];
    s.wIn = in->dims[2];
    s.cIn = in->dims[3];
  }
  if (out != nullptr) {
    s.hOut = out->dims[1];
    s.wOut = out->dims[2];
    s.cOut = out->dims[3];
  }
  s.kernelW = layer.kernelW;
  s.kernelH = layer.kernelH;
  s.padLeft = layer.padLeft;
  s.padRight = layer.padRight;
  s.padTop = layer.padTop;
  s.padBottom = layer.padBottom;
  s.strideW = layer.strideW;
  s.strideH = layer.strideH;
  s.dilationW = layer.dilationW;
  s.dilationH = layer.dilationH;
  return s;
}

// The cast to an unsigned type turns a negative id into a huge index, so the one comparison
// rejects both ends; Count itself also yields "?".
const char* convKernelName(ConvKernelId id) {
  const auto i = static_cast<size_t>(id);
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "?";
}

// With left pad 1, the last column's window ends at input column 2 * (wOut - 1) - 1 + 2 = 2 * wOut
// - 1, which is inside exactly when 2 * wOut <= wIn. An input width of 224 with output 112 fits; 5
// with output 3 does not, since 6 > 5. The doubling is done in 64 bits so that it cannot overflow.
bool firstLayerFits(const ConvShape& s) {
  return kernel3x3(s) && strides(s, 2) && !dilated(s) && (s.cIn == 1 || s.cIn == 3) && s.padLeft == 1 &&
         s.padTop == 1 && static_cast<int64_t>(s.hOut) * 2 <= s.hIn &&
         static_cast<int64_t>(s.wOut) * 2 <= s.wIn;
}

ConvKernelId selectConvKernel(const ConvShape& s, ConvPrecision precision) {
  switch (precision) {
    case ConvPrecision::F16:
      return treeF16(s);
    case ConvPrecision::F16Lane4:
      return treeF16Lane4(s);
    // The two-to-one rule runs ahead of the tree, so it also wins over the 3x3 and pointwise
    // choices. It exists for fp32 only; both fp16 modes send such layers through their trees.
    case ConvPrecision::F32:
    default:
      // Two input channels into one: the kernel pairs the channels of each tap and reads no dilation,
      // so a dilated layer goes down the tree (to the scalar kernel).
      if (s.cOut == 1 && s.cIn == 2 && !dilated(s)) return K::C2to1F32;
      return treeF32(s);
  }
}

}  // namespace face_roi::simd
