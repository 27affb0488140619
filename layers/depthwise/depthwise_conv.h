// The "DepthwiseConv" layer: depthwise convolution (one kernel per channel, group = channels) and
// grouped convolution (any other group count), channels-last, fp32 and fp16.
//
// forward chooses a kernel on every call from the shapes, the parameters and the run flags: first the
// ARM-level 3x3 kernels, else the vector level, which always finds one. The choice is
// a pure function (selectDepthwiseKernel) so that it can be checked shape by shape; forward only adds
// the check that the layer is one the kernels are defined for.
#pragma once

#include <cstdint>

#include "runtime/core_layers.h"
#include "runtime/model_records.h"
#include "runtime/run_env.h"
#include "runtime/tensor.h"

namespace face_roi {

namespace simd {
class Activation;  // layers/activation.h
}  // namespace simd

namespace core {

class DepthwiseConv : public Conv {
 public:
  // The group count is node parameter 10; a stored 0 means one group.
  DepthwiseConv(const NodeDef* node, TensorMap* tensors, TensorMap* constants);
  // Conv's shape rule; its answer is remembered, so that a layer whose shape was refused never runs a
  // kernel on stale output dims.
  bool reshape() override;

  int32_t group = 1;
  bool shapeAccepted = false;
};

}  // namespace core

namespace simd {

class DepthwiseConv : public core::DepthwiseConv {
 public:
  using core::DepthwiseConv::DepthwiseConv;
  // The vector level: one of the three dispatchers, by the run precision and the processor.
  int forward(core::RunEnv* env) override;
};

}  // namespace simd

namespace arm {

class DepthwiseConv : public simd::DepthwiseConv {
 public:
  using simd::DepthwiseConv::DepthwiseConv;
  // The ARM-level choice, then the vector level. 0 (nothing written) for a layer the kernels are not defined for:
  // see depthwiseLayerError.
  int forward(core::RunEnv* env) override;
};

}  // namespace arm

// Registry factory for "DepthwiseConv"; never null.
Layer* createArmDepthwiseConv(const NodeDef* node, TensorMap* tensors, TensorMap* constants);

// --- kernel selection ---

enum class DepthwiseKernel : int32_t {
  Refused,  // no kernel: the layer is not one the kernels are defined for
  // ARM level
  ArmS1F16x16, ArmS2F16x16, ArmS1F32x8, ArmS2F32x8, ArmS1F32x16, ArmS2F32x16,
  // depthwise, vector level
  DilatedF32, DilatedF16, ScalarF32, ScalarF16,
  K3S1F16x16, K3S1F16x8, K3S1F16x12, K3S1F16x8Lane4, K3S1F16x4,
  GeneralF16x16, GeneralF16x8, GeneralF16x12, GeneralF16x8Lane4, GeneralF16x4,
  K3S1F32x12, K3S1F32x8, K3S1F32x4, GeneralF32x12, GeneralF32x8, GeneralF32x4,
  // grouped
  GroupF16x16, GroupF16x8, GroupF16x8Lane4, GroupF16x4, GroupF32x8, GroupF32x4,
  GroupInF16x8, GroupInF16x4, GroupInF32x8, GroupInF32x4, GroupScalarF16, GroupScalarF32,
};

// The kernel's name as the code calls it ("arm::dwConv3x3S1F32x8", "simd::groupConvScalarF16"), and
// "refused" for Refused.
const char* depthwiseKernelName(DepthwiseKernel kernel);

// What the rules look at: the layer's parameters, the channel counts of input and output, the output
// width and the flags of the run.
struct DepthwiseChoice {
  int32_t cIn = 0, cOut = 0, wOut = 0, group = 1;
  int32_t kernelW = 3, kernelH = 3, strideW = 1, strideH = 1;
  int32_t padLeft = 1, padRight = 1, dilationW = 1, dilationH = 1;
  bool fp16 = false;            // RunEnv::fp16
  bool fp16Arithmetic = false;  // CpuInfo::fp16Arithmetic
  bool genericDepthwise = false;
};

// Both levels' choices. Refused when the group count is below 1 or does not divide both channel counts (the
// kernels would leave output channels unwritten). The depthwise kernels (ARM and vector) need input
// and output channels equal; a layer with group = C_out and C_in a multiple of it goes to the grouped
// kernels. The single-precision ARM kernels replace one column on each side by zeros, so they take
// only right pads of 0 or 1.
DepthwiseKernel selectDepthwiseKernel(const DepthwiseChoice& choice);

// The ARM-level choice alone; Refused when it hands the layer to the vector level.
DepthwiseKernel selectArmDepthwiseKernel(const DepthwiseChoice& choice);
// The vector-level choice alone for a layer whose groups are valid.
DepthwiseKernel selectSimdDepthwiseKernel(const DepthwiseChoice& choice);

// Null when the layer can run, else why not: no shape accepted by reshape, missing tensors, output
// dims other than the shape rule gives for the input, negative pads, a kernel below 1 x 1, invalid
// groups, weight dims other than {C_out, kernel_h, kernel_w, C_in / group}, or a bias holding fewer
// than C_out values.
const char* depthwiseLayerError(const core::DepthwiseConv& layer);

// Runs one kernel on the layer (1 written, 0 refused or out of memory). Refused gives 0.
int runDepthwiseKernel(DepthwiseKernel kernel, Layer* layer);

// --- kernels: (layer) -> 1 when the whole output is written, 0 when a buffer could not be had ---

namespace arm {
int dwConv3x3S1F16x16(Layer* layer);
int dwConv3x3S2F16x16(Layer* layer);
int dwConv3x3S1F32x8(Layer* layer);
int dwConv3x3S2F32x8(Layer* layer);
int dwConv3x3S1F32x16(Layer* layer);
int dwConv3x3S2F32x16(Layer* layer);
}  // namespace arm

namespace simd {
// The vector level's choice in one precision and vector width, run on the layer: the 8-lane
// half-precision members, the 4-lane ones, or single precision (the run flags and the processor are
// not read). Each runs exactly one member and returns its result; 0 for a layer the kernels are not
// defined for (see depthwiseLayerError).
int dispatchDepthwiseF16(Layer* layer);
int dispatchDepthwiseF16Lane4(Layer* layer);
int dispatchDepthwiseF32(Layer* layer);

int dwConvScalarF32(Layer* layer);
int dwConvScalarF16(Layer* layer);
int dwConvDilatedF32(Layer* layer);
int dwConvDilatedF16(Layer* layer);

int dwConvK3S1F16x16(Layer* layer);
int dwConvK3S1F16x8(Layer* layer);
int dwConvK3S1F16x12(Layer* layer);
int dwConvK3S1F16x8Lane4(Layer* layer);
int dwConvK3S1F16x4(Layer* layer);
int dwConvGeneralF16x16(Layer* layer);
int dwConvGeneralF16x8(Layer* layer);
int dwConvGeneralF16x12(Layer* layer);
int dwConvGeneralF16x8Lane4(Layer* layer);
int dwConvGeneralF16x4(Layer* layer);
int dwConvK3S1F32x12(Layer* layer);
int dwConvK3S1F32x8(Layer* layer);
int dwConvK3S1F32x4(Layer* layer);
int dwConvGeneralF32x12(Layer* layer);
int dwConvGeneralF32x8(Layer* layer);
int dwConvGeneralF32x4(Layer* layer);

int groupConvF16x16(Layer* layer);
int groupConvF16x8(Layer* layer);
int groupConvF16x8Lane4(Layer* layer);
int groupConvF16x4(Layer* layer);
int groupConvF32x8(Layer* layer);
int groupConvF32x4(Layer* layer);

int groupConvInF16x8(Layer* layer);
int groupConvInF16x4(Layer* layer);
int groupConvInF32x8(Layer* layer);
int groupConvInF32x4(Layer* layer);
int groupConvScalarF16(Layer* layer);
int groupConvScalarF32(Layer* layer);

// Border kernels of the vector families, with the row-border signature of the window kernels
// (layers/conv/conv_row_scheme.h): columns *cursor .. end - 1 of output row oy that lie in the row,
// each window clipped to the input, from the buffers the tensors hold at the call; *cursor ends at end
// (left alone when already there). The depthwise ones take the bias tensor's data or null (zeros), the
// grouped ones their driver's bias buffer (roundup(C_out, block) values). Halves are uint16_t bits.
void dwConvF32x12Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias, Activation* act);
void dwConvF32x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias, Activation* act);
void dwConvF32x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias, Activation* act);
void dwConvF16x16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias, Activation* act);
void dwConvF16x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias, Activation* act);
void dwConvF16x12Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias, Activation* act);
void dwConvF16x8Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                            Activation* act);
void dwConvF16x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias, Activation* act);
void groupConvF32x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias, Activation* act);
void groupConvF32x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias, Activation* act);
void groupConvInF32x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act);
void groupConvInF32x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act);
void groupConvF16x16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                           Activation* act);
void groupConvF16x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                          Activation* act);
void groupConvF16x8Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                               Activation* act);
void groupConvF16x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                          Activation* act);
void groupConvInF16x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                            Activation* act);
void groupConvInF16x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                            Activation* act);
}  // namespace simd

}  // namespace face_roi
