/*
 * Runs a convolution layer by checking it once against the shape rule and then handing it to
 * exactly one kernel. The ARM level tries its own tree first; if that declines, the vector level
 * turns shape and precision into a kernel id, looks up the function and calls it. A 0 travels back
 * unchanged from whichever step refused.
 */
#include "layers/conv/conv.h"

#include <cstdint>

#include "layers/conv/conv_dilated.h"
#include "layers/conv/conv_general.h"
#include "layers/conv/conv_kernel_table.h"
#include "layers/conv/conv_out1.h"
#include "layers/conv/conv_row_scheme.h"
#include "layers/conv/conv_select.h"
#include "runtime/cpu_info.h"

namespace face_roi {

namespace {

// One output extent as reshape computes it, in 64 bits.
int64_t windowExtent(int32_t in, int32_t padA, int32_t padB, int32_t kernel, int32_t dilation, int32_t stride) {
  // Widened before the multiplication so that a large kernel or dilation cannot overflow 32 bits.
  // A kernel of 3 at dilation 2 spans 5 inputs; with 224 inputs, pads 1 and 1, kernel 3, dilation
  // 1 and stride 2 the extent is (226 - 3) / 2 + 1 = 112.
  const int64_t span = (static_cast<int64_t>(kernel) - 1) * dilation + 1;
  return (static_cast<int64_t>(in) + padA + padB - span) / stride + 1;
}

int runKernel(simd::ConvKernelId id, core::Conv* layer) {
  const simd::ConvKernel kernel = simd::convKernelFunction(id);
  return kernel == nullptr ? 0 : kernel(layer);
}

// A null env means fp32. In fp16 runs the processor decides between the two half-precision
// variants.
simd::ConvPrecision precisionOf(const core::RunEnv* env) {
  if (env == nullptr || !env->fp16) return simd::ConvPrecision::F32;
  return cpuInfo().fp16Arithmetic ? simd::ConvPrecision::F16 : simd::ConvPrecision::F16Lane4;
}

}  // namespace

// The order matters: pointers are tested before they are dereferenced, and strides before
// windowExtent divides by them.
const char* convLayerError(const core::Conv& layer) {
  if (layer.inputs.empty() || layer.inputs[0] == nullptr) return "no input";
  if (layer.outputs.empty() || layer.outputs[0] == nullptr) return "no output";
  if (layer.weight == nullptr) return "no weight";
  if (layer.bias == nullptr) return "no bias";
  if (layer.strideW < 1 || layer.strideH < 1) return "stride below 1";
  if (layer.dilationW < 1 || layer.dilationH < 1) return "dilation below 1";
  if (layer.kernelW < 0 || layer.kernelH < 0) return "negative kernel size";
  const Tensor& in = *layer.inputs[0];
  const Tensor& out = *layer.outputs[0];
  const int32_t* w = layer.weight->dims;
  for (int i = 0; i < 4; ++i) {
    if (in.dims[i] < 0 || out.dims[i] < 0 || w[i] < 0) return "negative dims";
  }
  if (w[1] != layer.kernelH || w[2] != layer.kernelW) return "weight dims differ from the kernel size";
  if (w[3] != in.dims[3]) return "weight dims differ from the input channels";
  const int64_t outH = windowExtent(in.dims[1], layer.padTop, layer.padBottom, layer.kernelH, layer.dilationH,
                                    layer.strideH);
  const int64_t outW = windowExtent(in.dims[2], layer.padLeft, layer.padRight, layer.kernelW, layer.dilationW,
                                    layer.strideW);
  if (outH < 0 || outW < 0) return "window larger than the padded input";
  if (out.dims[1] != outH || out.dims[2] != outW || out.dims[3] != w[0]) {
    return "output dims differ from the shape rule (reshape refused or not run)";
  }
  if (layer.bias->elementCount() < w[0]) return "bias shorter than the output channels";
  return nullptr;
}

namespace simd {

int Conv::forward(core::RunEnv* env) {
  if (convLayerError(*this) != nullptr) return 0;
  return runKernel(selectConvKernel(convShapeOf(*this), precisionOf(env)), this);
}

// The dispatch functions skip convLayerError and dereference the layer at once, so the caller must
// pass a non-null, valid one.
int dispatchConvF32(core::Conv* layer) {
  return runKernel(selectConvKernel(convShapeOf(*layer), ConvPrecision::F32), layer);
}

// Takes F16 without asking cpuInfo, unlike forward.
int dispatchConvF16(core::Conv* layer) {
  return runKernel(selectConvKernel(convShapeOf(*layer), ConvPrecision::F16), layer);
}

int dispatchConvF16Lane4(core::Conv* layer) {
  return runKernel(selectConvKernel(convShapeOf(*layer), ConvPrecision::F16Lane4), layer);
}

}  // namespace simd

namespace arm {

int Conv::forward(core::RunEnv* env) {
  if (convLayerError(*this) != nullptr) return 0;
  const bool fp16 = env != nullptr && env->fp16;
  // The ARM kernel's own result: a stem without input data computes nothing and returns 0.
  int result = 0;
  // The return value says whether an ARM kernel ran, result how it ended: a kernel that ran and
  // gave 0 is not retried at the vector level.
  if (fp16 ? tryConvKernelF16(this, &result) : tryConvKernelF32(this, &result)) return result;
  return simd::Conv::forward(env);
}

}  // namespace arm

Layer* createArmConv(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new arm::Conv(node, tensors, constants);
}

}  // namespace face_roi
