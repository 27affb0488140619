/*
 * Chooses one convolution kernel for a layer from its shapes, parameters and run flags, and runs
 * it. The ARM forward checks the layer with depthwiseLayerError, packs the inputs of the rules
 * into a DepthwiseChoice, tries the ARM rules and then the vector rules, and uses the resulting
 * DepthwiseKernel as an index into kKernels. The vector forward reaches the same table through its
 * dispatchers. reshape has to succeed before either forward will write output, because its
 * remembered answer is part of the check.
 */
#include "layers/depthwise/depthwise_conv.h"

#include <cstdint>

#include "runtime/cpu_info.h"
#include "runtime/layer.h"

namespace face_roi {

namespace core {

DepthwiseConv::DepthwiseConv(const NodeDef* node, TensorMap* tensors, TensorMap* constants)
    : Conv(node, tensors, constants) {
  // A null node keeps the default of one group. A negative count is stored as it is and refused
  // later by depthwiseLayerError.
  if (node != nullptr) group = node->params[10] == 0 ? 1 : node->params[10];
}

bool DepthwiseConv::reshape() {
  // Overwritten on every call, so a refused reshape also disables a layer that an earlier reshape
  // had accepted.
  shapeAccepted = Conv::reshape();
  return shapeAccepted;
}

}  // namespace core

// Builds the most derived class, whose forward covers both levels. The caller receives a raw
// pointer from new.
Layer* createArmDepthwiseConv(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new arm::DepthwiseConv(node, tensors, constants);
}

namespace {

using K = DepthwiseKernel;

// m must not be 0. An n of 0 counts as a multiple of everything.
bool multipleOf(int32_t n, int32_t m) { return n % m == 0; }

// Dereferences the first input and output untested, so depthwiseLayerError must have returned null
// first. Dims are channels-last: index 2 is the width, index 3 the channels.
DepthwiseChoice choiceOf(const core::DepthwiseConv& l, bool fp16, bool fp16Arithmetic, bool genericDepthwise) {
  DepthwiseChoice c;
  c.cIn = l.inputs[0]->dims[3];
  c.cOut = l.outputs[0]->dims[3];
  c.wOut = l.outputs[0]->dims[2];
  c.group = l.group;
  c.kernelW = l.kernelW;
  c.kernelH = l.kernelH;
  c.strideW = l.strideW;
  c.strideH = l.strideH;
  c.padLeft = l.padLeft;
  c.padRight = l.padRight;
  c.dilationW = l.dilationW;
  c.dilationH = l.dilationH;
  c.fp16 = fp16;
  c.fp16Arithmetic = fp16Arithmetic;
  c.genericDepthwise = genericDepthwise;
  return c;
}

// Reads CpuInfo, so the record is initialised in both precisions before any kernel runs.
DepthwiseChoice choiceOf(const core::DepthwiseConv& l, const core::RunEnv& env) {
  return choiceOf(l, env.fp16, cpuInfo().fp16Arithmetic, env.genericDepthwise);
}

// Groups the kernels can compute every output channel of.
bool validGroups(const DepthwiseChoice& c) {
  // The group >= 1 test comes first because it keeps the two remainders from dividing by zero.
  return c.group >= 1 && multipleOf(c.cOut, c.group) && multipleOf(c.cIn, c.group);
}

// The depthwise kernels read channel j of the input for output channel j.
bool isDepthwise(const DepthwiseChoice& c) { return c.group == c.cOut && c.cIn == c.cOut; }

K depthwiseF32(const DepthwiseChoice& c, bool k3s1) {
  if (k3s1) {
    // The order decides when several widths fit: 24 channels take x12, not x8.
    if (multipleOf(c.cOut, 12)) return K::K3S1F32x12;
    // Needs only 8 or more channels, not a multiple: 20 channels run x8 here, while the general
    // kernels below would take x4 for them.
    if (c.cOut >= 8) return K::K3S1F32x8;
    if (multipleOf(c.cOut, 4)) return K::K3S1F32x4;
    return K::ScalarF32;
  }
  if (multipleOf(c.cOut, 12)) return K::GeneralF32x12;
  if (multipleOf(c.cOut, 8)) return K::GeneralF32x8;
  if (multipleOf(c.cOut, 4)) return K::GeneralF32x4;
  return K::ScalarF32;
}

K depthwiseF16(const DepthwiseChoice& c, bool k3s1) {
  if (k3s1) {
    // With half-precision arithmetic the 8-lane kernels go first, so 24 channels take x8 and 36
    // fall through to x12.
    if (c.fp16Arithmetic) {
      if (multipleOf(c.cOut, 16)) return K::K3S1F16x16;
      if (multipleOf(c.cOut, 8)) return K::K3S1F16x8;
    }
    if (multipleOf(c.cOut, 12)) return K::K3S1F16x12;
    // Reached with either kind of processor: 20 channels are no multiple of 16, 8 or 12, so they
    // land here even when fp16Arithmetic is set.
    if (c.cOut >= 8) return K::K3S1F16x8Lane4;
    if (multipleOf(c.cOut, 4)) return K::K3S1F16x4;
    return K::ScalarF16;
  }
  if (c.fp16Arithmetic) {
    if (multipleOf(c.cOut, 16)) return K::GeneralF16x16;
    if (multipleOf(c.cOut, 8)) return K::GeneralF16x8;
    if (multipleOf(c.cOut, 12)) return K::GeneralF16x12;
  } else {
    // 12 is tried before 8 here, the reverse of the branch above: 24 channels take x12 without
    // half-precision arithmetic and x8 with it.
    if (multipleOf(c.cOut, 12)) return K::GeneralF16x12;
    if (multipleOf(c.cOut, 8)) return K::GeneralF16x8Lane4;
  }
  if (multipleOf(c.cOut, 4)) return K::GeneralF16x4;
  return K::ScalarF16;
}

// Widths are judged per group, not on the whole layer. With 32 inputs, 16 outputs and 4 groups,
// ocg is 4 and icg is 8, which gives the x4 kernel of the precision. The group count must already
// be valid, since it is a divisor.
K grouped(const DepthwiseChoice& c) {
  const int32_t ocg = c.cOut / c.group;
  const int32_t icg = c.cIn / c.group;
  if (c.fp16) {
    if (c.fp16Arithmetic) {
      if (multipleOf(ocg, 16)) return K::GroupF16x16;
      if (multipleOf(ocg, 8)) return K::GroupF16x8;
    } else if (multipleOf(ocg, 8)) {
      return K::GroupF16x8Lane4;
    }
    if (multipleOf(ocg, 4)) return K::GroupF16x4;
  } else {
    if (multipleOf(ocg, 8)) return K::GroupF32x8;
    if (multipleOf(ocg, 4)) return K::GroupF32x4;
  }
  // Only output counts that are no multiple of 4 get this far; the input count then picks the
  // kernel, provided the output count is even. ocg 2 with icg 12 takes GroupIn x4, ocg 3 takes the
  // scalar kernel.
  const bool evenOut = multipleOf(ocg, 2);
  if (multipleOf(icg, 8) && evenOut) return c.fp16 ? K::GroupInF16x8 : K::GroupInF32x8;
  if (multipleOf(icg, 4) && evenOut) return c.fp16 ? K::GroupInF16x4 : K::GroupInF32x4;
  return c.fp16 ? K::GroupScalarF16 : K::GroupScalarF32;
}

}  // namespace

DepthwiseKernel selectArmDepthwiseKernel(const DepthwiseChoice& c) {
  if (!validGroups(c) || !isDepthwise(c)) return K::Refused;
  if (c.dilationW > 1 || c.dilationH > 1 || c.genericDepthwise) return K::Refused;
  if (c.fp16) {
    // Pads and output width are not tested, because the bordered half-precision kernels compute
    // the clipped columns one at a time.
    if (c.cOut >= 16 && c.kernelW == 3) {
      if (c.strideW == 2) return K::ArmS2F16x16;
      if (c.strideW == 1) return K::ArmS1F16x16;
    }
    return K::Refused;
  }
  // The single-precision members read one zero column past each end of a row: a right pad beyond 1
  // would need a second one, so such layers take the vector level.
  const bool edges = c.kernelW == 3 && c.padLeft == 1 && c.padRight >= 0 && c.padRight <= 1;
  // The tiles are 8 pixels wide and the last one is moved back to end at wOut; a narrower row
  // would make it start before column 0.
  if (edges && c.cOut >= 8 && c.wOut >= 8) {
    if (c.strideW == 2) return K::ArmS2F32x8;
    if (c.strideW == 1) return K::ArmS1F32x8;
  }
  // Catches rows of 4 to 7 pixels with 4-pixel tiles: width 6 with 32 channels runs here, width 6
  // with 24 channels goes to the vector level.
  if (edges && multipleOf(c.cOut, 16) && c.wOut >= 4) {
    if (c.strideW == 2) return K::ArmS2F32x16;
    if (c.strideW == 1) return K::ArmS1F32x16;
  }
  return K::Refused;
}

DepthwiseKernel selectSimdDepthwiseKernel(const DepthwiseChoice& c) {
  if (!validGroups(c)) return K::Refused;
  // Grouped layers leave before the dilation test, so a dilated grouped layer still gets a grouped
  // kernel.
  if (!isDepthwise(c)) return grouped(c);
  if (c.dilationW >= 2 || c.dilationH >= 2) return c.fp16 ? K::DilatedF16 : K::DilatedF32;
  const bool k3s1 = c.kernelW == 3 && c.kernelH == 3 && c.strideW == 1 && c.strideH == 1;
  return c.fp16 ? depthwiseF16(c, k3s1) : depthwiseF32(c, k3s1);
}

// Refused comes back only for invalid groups. Six channels in single precision, 3x3 at stride 1,
// fail both ARM channel tests and end at ScalarF32.
DepthwiseKernel selectDepthwiseKernel(const DepthwiseChoice& c) {
  const K arm = selectArmDepthwiseKernel(c);
  return arm != K::Refused ? arm : selectSimdDepthwiseKernel(c);
}

namespace {

// One row of the kernel table. run is null only in the Refused row.
struct KernelEntry {
  const char* name;
  int (*run)(Layer*);
};

// Indexed by DepthwiseKernel.
constexpr KernelEntry kKernels[] = {
    {"refused", nullptr},
    {"arm::dwConv3x3S1F16x16", arm::dwConv3x3S1F16x16},
    {"arm::dwConv3x3S2F16x16", arm::dwConv3x3S2F16x16},
    {"arm::dwConv3x3S1F32x8", arm::dwConv3x3S1F32x8},
    {"arm::dwConv3x3S2F32x8", arm::dwConv3x3S2F32x8},
    {"arm::dwConv3x3S1F32x16", arm::dwConv3x3S1F32x16},
    {"arm::dwConv3x3S2F32x16", arm::dwConv3x3S2F32x16},
    {"simd::dwConvDilatedF32", simd::dwConvDilatedF32},
    {"simd::dwConvDilatedF16", simd::dwConvDilatedF16},
    {"simd::dwConvScalarF32", simd::dwConvScalarF32},
    {"simd::dwConvScalarF16", simd::dwConvScalarF16},
    {"simd::dwConvK3S1F16x16", simd::dwConvK3S1F16x16},
    {"simd::dwConvK3S1F16x8", simd::dwConvK3S1F16x8},
    {"simd::dwConvK3S1F16x12", simd::dwConvK3S1F16x12},
    {"simd::dwConvK3S1F16x8Lane4", simd::dwConvK3S1F16x8Lane4},
    {"simd::dwConvK3S1F16x4", simd::dwConvK3S1F16x4},
    {"simd::dwConvGeneralF16x16", simd::dwConvGeneralF16x16},
    {"simd::dwConvGeneralF16x8", simd::dwConvGeneralF16x8},
    {"simd::dwConvGeneralF16x12", simd::dwConvGeneralF16x12},
    {"simd::dwConvGeneralF16x8Lane4", simd::dwConvGeneralF16x8Lane4},
    {"simd::dwConvGeneralF16x4", simd::dwConvGeneralF16x4},
    {"simd::dwConvK3S1F32x12", simd::dwConvK3S1F32x12},
    {"simd::dwConvK3S1F32x8", simd::dwConvK3S1F32x8},
    {"simd::dwConvK3S1F32x4", simd::dwConvK3S1F32x4},
    {"simd::dwConvGeneralF32x12", simd::dwConvGeneralF32x12},
    {"simd::dwConvGeneralF32x8", simd::dwConvGeneralF32x8},
    {"simd::dwConvGeneralF32x4", simd::dwConvGeneralF32x4},
    {"simd::groupConvF16x16", simd::groupConvF16x16},
    {"simd::groupConvF16x8", simd::groupConvF16x8},
    {"simd::groupConvF16x8Lane4", simd::groupConvF16x8Lane4},
    {"simd::groupConvF16x4", simd::groupConvF16x4},
    {"simd::groupConvF32x8", simd::groupConvF32x8},
    {"simd::groupConvF32x4", simd::groupConvF32x4},
    {"simd::groupConvInF16x8", simd::groupConvInF16x8},
    {"simd::groupConvInF16x4", simd::groupConvInF16x4},
    {"simd::groupConvInF32x8", simd::groupConvInF32x8},
    {"simd::groupConvInF32x4", simd::groupConvInF32x4},
    {"simd::groupConvScalarF16", simd::groupConvScalarF16},
    {"simd::groupConvScalarF32", simd::groupConvScalarF32},
};
// Only the number of entries is compared here. The order is kept by hand, and a new kernel must go
// to the same position in the enum and the table, with GroupScalarF32 staying last; otherwise an
// index would run a different kernel.
static_assert(sizeof(kKernels) / sizeof(kKernels[0]) == static_cast<size_t>(K::GroupScalarF32) + 1,
              "one entry per kernel, in the order of DepthwiseKernel");

const KernelEntry* entryOf(DepthwiseKernel k) {
  // A negative value becomes a huge size_t, so the single comparison below rejects both ends of
  // the range.
  const auto i = static_cast<size_t>(k);
  return i < sizeof(kKernels) / sizeof(kKernels[0]) ? &kKernels[i] : nullptr;
}

int64_t extent(int32_t in, int32_t padA, int32_t padB, int32_t kernel, int32_t dilation, int32_t stride) {
  // Input columns or rows covered by the dilated kernel. For input 112, pads 1 and 1, kernel 3,
  // dilation 1 and stride 2, span is 3 and the result is (114 - 3) / 2 + 1 = 56. The 64-bit
  // arithmetic keeps large pads or dilations from overflowing.
  const int64_t span = (static_cast<int64_t>(kernel) - 1) * dilation + 1;
  return (static_cast<int64_t>(in) + padA + padB - span) / stride + 1;
}

}  // namespace

const char* depthwiseKernelName(DepthwiseKernel kernel) {
  const KernelEntry* e = entryOf(kernel);
  return e != nullptr ? e->name : "refused";
}

// The order of the tests matters: pointers are checked before they are read, strides before extent
// divides by them, and the group count before it divides the channels.
const char* depthwiseLayerError(const core::DepthwiseConv& l) {
  if (l.inputs.empty() || l.inputs[0] == nullptr || l.outputs.empty() || l.outputs[0] == nullptr ||
      l.weight == nullptr) {
    return "missing input, output or weight";
  }
  // The flag starts false, so a layer that was never reshaped stops here as well.
  if (!l.shapeAccepted) return "output shape not accepted";
  if (l.kernelW < 1 || l.kernelH < 1 || l.strideW < 1 || l.strideH < 1 || l.dilationW < 1 ||
      l.dilationH < 1) {
    return "kernel, stride or dilation below 1";
  }
  // The row split counts the columns that reach into each pad: a negative pad would let the interior
  // tiles run past the row.
  if (l.padLeft < 0 || l.padRight < 0 || l.padTop < 0 || l.padBottom < 0) return "negative pad";
  const Tensor& in = *l.inputs[0];
  const Tensor& out = *l.outputs[0];
  for (int i = 0; i < 4; ++i) {
    if (in.dims[i] < 0 || out.dims[i] < 0) return "negative dims";
  }
  // The kernels trust the output dims to follow from the input (the interior tiles rest on it).
  if (out.dims[1] != extent(in.dims[1], l.padTop, l.padBottom, l.kernelH, l.dilationH, l.strideH) ||
      out.dims[2] != extent(in.dims[2], l.padLeft, l.padRight, l.kernelW, l.dilationW, l.strideW) ||
      out.dims[3] != l.weight->dims[0]) {
    return "output dims do not follow from the input";
  }
  const int32_t cIn = in.dims[3];
  const int32_t cOut = out.dims[3];
  if (l.group < 1 || cOut % l.group != 0 || cIn % l.group != 0) {
    return "group count does not divide the channels";
  }
  const int32_t* wd = l.weight->dims;
  // With 32 inputs, 64 outputs, 32 groups and a 3x3 kernel the weight must be {64, 3, 3, 1}.
  if (wd[0] != cOut || wd[1] != l.kernelH || wd[2] != l.kernelW || wd[3] != cIn / l.group) {
    return "weight dims are not {C_out, kernel_h, kernel_w, C_in / group}";
  }
  // A missing bias is allowed, and so is one with surplus values.
  if (l.bias != nullptr && l.bias->elementCount() < cOut) return "bias holds fewer values than channels";
  return nullptr;
}

// Tests the kernel value but not the layer; both callers here run depthwiseLayerError first.
int runDepthwiseKernel(DepthwiseKernel kernel, Layer* layer) {
  const KernelEntry* e = entryOf(kernel);
  if (e == nullptr || e->run == nullptr) return 0;
  return e->run(layer);
}

namespace simd {

namespace {

int dispatchDepthwise(Layer* layer, bool fp16, bool fp16Arithmetic) {
  if (layer == nullptr) return 0;
  // The cast is unchecked: the layer must really be a core::DepthwiseConv.
  const auto& l = *static_cast<const core::DepthwiseConv*>(layer);
  if (depthwiseLayerError(l) != nullptr) return 0;
  // genericDepthwise is passed as false because only the ARM rules read it.
  return runDepthwiseKernel(selectSimdDepthwiseKernel(choiceOf(l, fp16, fp16Arithmetic, false)), layer);
}

}  // namespace

int dispatchDepthwiseF16(Layer* layer) { return dispatchDepthwise(layer, true, true); }
int dispatchDepthwiseF16Lane4(Layer* layer) { return dispatchDepthwise(layer, true, false); }
// The arithmetic flag has no effect here, since the single-precision rules do not read it.
int dispatchDepthwiseF32(Layer* layer) { return dispatchDepthwise(layer, false, false); }

int DepthwiseConv::forward(core::RunEnv* env) {
  if (env == nullptr) return 0;
  // The processor record is initialised in both precisions.
  const bool fp16Arithmetic = cpuInfo().fp16Arithmetic;
  // The layer itself is checked inside the dispatcher, not here.
  if (!env->fp16) return dispatchDepthwiseF32(this);
  return fp16Arithmetic ? dispatchDepthwiseF16(this) : dispatchDepthwiseF16Lane4(this);
}

}  // namespace simd

namespace arm {

// The layer is checked once; when the ARM level hands it on, the vector level chooses from the same record, which is what
// the vector level's forward would compute again.
int DepthwiseConv::forward(core::RunEnv* env) {
  // Must precede choiceOf, which reads the tensors without testing them.
  if (env == nullptr || depthwiseLayerError(*this) != nullptr) return 0;
  const DepthwiseChoice choice = choiceOf(*this, *env);
  const DepthwiseKernel k = selectArmDepthwiseKernel(choice);
  // Half precision with 8 channels, 3x3 at stride 1, is below the ARM minimum of 16, so the vector
  // rules give K3S1F16x8, or K3S1F16x8Lane4 without half-precision arithmetic.
  return runDepthwiseKernel(k != DepthwiseKernel::Refused ? k : selectSimdDepthwiseKernel(choice), this);
}

}  // namespace arm

}  // namespace face_roi
