/*
 * Turns one pooling layer into one kernel call. Both forward methods and the max dispatchers first
 * test the layer with poolingShapeHolds, then condense it with poolingCaseOf, let a selector pick
 * a PoolingKernel value, and hand that to runKernel, whose switch makes the call. The ARM level
 * tries its own selector first and falls back to the vector level when that yields None. The
 * kernel's int result travels back unchanged, and 0 also stands for a refused shape or no kernel.
 */
#include "layers/pooling/pooling.h"

#include "layers/pooling/pooling_rules.h"
#include "runtime/cpu_info.h"

namespace face_roi {

namespace pooling {

namespace {

// The output extent of one axis as the shape rule computes it: 64-bit, truncating division.
int64_t windowExtent(int32_t in, int32_t padA, int32_t padB, int32_t kernel, int32_t dilation,
                     int32_t stride) {
  // The kernel is widened before the multiplication, so a large dilation cannot overflow 32 bits.
  // Kernel 3 at dilation 2 spans (3 - 1) * 2 + 1 = 5 cells.
  const int64_t span = (static_cast<int64_t>(kernel) - 1) * dilation + 1;
  // Input 112 with padding 1 + 1, kernel 3 and stride 2 gives (114 - 3) / 2 + 1 = 56. Division
  // truncates toward zero, so a span slightly too long still counts as one window: input 2, no
  // padding, kernel 3, stride 2 gives -1 / 2 + 1 = 1.
  return (static_cast<int64_t>(in) + padA + padB - span) / stride + 1;
}

// Runs one member. The scalar members average for the two average kinds and take maxima otherwise.
int runKernel(PoolingKernel kernel, core::Pooling* layer) {
  const int average = poolKindOf(layer->type) == PoolKind::Max ? 0 : 1;
  switch (kernel) {
    case PoolingKernel::None: return 0;
    case PoolingKernel::ArmGlobalAvgPoolF32: return arm::globalAvgPoolF32(layer);
    case PoolingKernel::GlobalAvgPoolF32: return simd::globalAvgPoolF32(layer);
    case PoolingKernel::GlobalAvgPoolF16: return simd::globalAvgPoolF16(layer);
    case PoolingKernel::GlobalAvgPoolF16Lane4: return simd::globalAvgPoolF16Lane4(layer);
    case PoolingKernel::AvgPoolF16x16: return simd::avgPoolF16x16(layer);
    case PoolingKernel::AvgPoolF16x8: return simd::avgPoolF16x8(layer);
    case PoolingKernel::AvgPoolF16x8Lane4: return simd::avgPoolF16x8Lane4(layer);
    case PoolingKernel::AvgPoolF16x4: return simd::avgPoolF16x4(layer);
    case PoolingKernel::AvgPoolF32x8: return simd::avgPoolF32x8(layer);
    case PoolingKernel::AvgPoolF32x4: return simd::avgPoolF32x4(layer);
    case PoolingKernel::MaxPool3x3S2F16x16: return simd::maxPool3x3S2F16x16(layer);
    case PoolingKernel::MaxPool3x3S2F16x8: return simd::maxPool3x3S2F16x8(layer);
    case PoolingKernel::MaxPool3x3S2F16x8Lane4: return simd::maxPool3x3S2F16x8Lane4(layer);
    case PoolingKernel::MaxPool3x3S2F16x4: return simd::maxPool3x3S2F16x4(layer);
    case PoolingKernel::MaxPool3x3S2F32x8: return simd::maxPool3x3S2F32x8(layer);
    case PoolingKernel::MaxPool3x3S2F32x4: return simd::maxPool3x3S2F32x4(layer);
    case PoolingKernel::MaxPoolF16x16: return simd::maxPoolF16x16(layer);
    case PoolingKernel::MaxPoolF16x8: return simd::maxPoolF16x8(layer);
    case PoolingKernel::MaxPoolF16x8Lane4: return simd::maxPoolF16x8Lane4(layer);
    case PoolingKernel::MaxPoolF16x4: return simd::maxPoolF16x4(layer);
    case PoolingKernel::MaxPoolF32x8: return simd::maxPoolF32x8(layer);
    case PoolingKernel::MaxPoolF32x4: return simd::maxPoolF32x4(layer);
    case PoolingKernel::PoolScalarF16: return simd::poolScalarF16(layer, average);
    case PoolingKernel::PoolScalarF32: return simd::poolScalarF32(layer, average);
  }
  return 0;
}

// The precision flags come from the caller; the processor is not asked here, unlike in
// simd::Pooling::forward.
int dispatchMax(core::Pooling* layer, bool fp16, bool fp16Arithmetic) {
  if (!poolingShapeHolds(*layer)) return 0;
  return runKernel(selectMaxPooling(poolingCaseOf(*layer, fp16, fp16Arithmetic)), layer);
}

}  // namespace

bool poolingShapeHolds(const core::Pooling& l) {
  if (l.inputs.empty() || l.outputs.empty()) return false;
  const Tensor* in = l.inputs[0];
  const Tensor* out = l.outputs[0];
  if (in == nullptr || out == nullptr) return false;
  for (int i = 0; i < 4; ++i) {
    // Zero extents pass this test; only negative ones are refused.
    if (in->dims[i] < 0 || out->dims[i] < 0) return false;
  }
  if (out->dims[0] != in->dims[0] || out->dims[3] != in->dims[3]) return false;
  // Must precede the windowExtent calls below, which divide by the stride.
  if (l.strideW < 1 || l.strideH < 1 || l.dilationW < 1 || l.dilationH < 1) return false;
  if (poolKindOf(l.type) == PoolKind::GlobalAverage) {
    // The global kernels take the whole input; the scalar member they hand small channel counts to
    // reads the window the shape rule wrote into the fields.
    return out->dims[1] == 1 && out->dims[2] == 1 && l.kernelW == in->dims[2] && l.kernelH == in->dims[1] &&
           l.padLeft == 0 && l.padRight == 0 && l.padTop == 0 && l.padBottom == 0 && l.strideW == 1 &&
           l.strideH == 1 && l.dilationW == 1 && l.dilationH == 1;
  }
  // The comparison is made in 64 bits, so an extent too large for a dimension cannot wrap into a
  // match, and a negative one never equals a dimension already known to be at least 0.
  return out->dims[1] == windowExtent(in->dims[1], l.padTop, l.padBottom, l.kernelH, l.dilationH, l.strideH) &&
         out->dims[2] == windowExtent(in->dims[2], l.padLeft, l.padRight, l.kernelW, l.dilationW, l.strideW);
}

}  // namespace pooling

namespace simd {

int Pooling::forward(core::RunEnv* env) {
  if (!pooling::poolingShapeHolds(*this)) return 0;
  // Without an environment the layer runs in single precision.
  const bool fp16 = env != nullptr && env->fp16;
  // Initialised in both precisions, as the rules have it; only half-precision runs read the answer.
  const bool fp16Arithmetic = cpuInfo().fp16Arithmetic;
  return pooling::runKernel(pooling::selectSimdPooling(pooling::poolingCaseOf(*this, fp16, fp16Arithmetic)),
                            this);
}

int dispatchMaxPoolF32(core::Pooling* layer) { return pooling::dispatchMax(layer, false, false); }
int dispatchMaxPoolF16(core::Pooling* layer) { return pooling::dispatchMax(layer, true, true); }
// Differs from the dispatcher above only in denying half-precision arithmetic to the selector.
int dispatchMaxPoolF16Lane4(core::Pooling* layer) { return pooling::dispatchMax(layer, true, false); }

}  // namespace simd

namespace arm {

int Pooling::forward(core::RunEnv* env) {
  if (!pooling::poolingShapeHolds(*this)) return 0;
  const bool fp16 = env != nullptr && env->fp16;
  // The ARM-level choice reads neither the processor nor anything but the precision, kind and channel count.
  const pooling::PoolingKernel k = pooling::selectArmPooling(pooling::poolingCaseOf(*this, fp16, false));
  // A chosen ARM kernel is final: if it returns 0, the vector level is not tried.
  if (k != pooling::PoolingKernel::None) return pooling::runKernel(k, this);
  // The qualified name bypasses virtual dispatch; a plain forward(env) would call this method
  // again without end.
  return simd::Pooling::forward(env);
}

}  // namespace arm

Layer* createArmPooling(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new arm::Pooling(node, tensors, constants);
}

}  // namespace face_roi
