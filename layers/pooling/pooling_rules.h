// Kernel selection of the pooling layer, as pure functions of the layer's shape and the run's flags:
// the ARM level, the vector level and the three max dispatchers.
//
// Besides the channel tests, the selection sends two kinds of layer to other members than the
// channel count alone would choose:
// - a dilation above 1 goes to the scalar member (the vector members compute undilated windows);
// - the 3 x 3 stride-2 max members compute a fixed tile of 2 rows by 4 columns and trust the layer to
//   have stride_h 2, pad_top 1, pad_right and pad_bottom at most 1 and an output of at least 2 x 4;
//   a layer that only looks like one (3 x 3, stride_w 2, pad_left 1) but breaks any of these would
//   make the tile read and write outside the tensors, so it goes to the general max member of the
//   same channel block, which computes every such window exactly.
#pragma once

#include <cstdint>
#include <string>

namespace face_roi {

namespace core {
class Pooling;  // runtime/core_layers.h
}

namespace pooling {

enum class PoolKind {
  Max,            // "MaxPool" and every type name that is not one of the two below
  Average,        // "AveragePool": cells in the padding are not counted
  GlobalAverage,  // "GlobalAveragePool": the window is the whole input
};

// By the whole type name, case-sensitive.
PoolKind poolKindOf(const std::string& type);

enum class PoolingKernel {
  None,  // from the ARM-level choice only: nothing there, the vector level decides
  ArmGlobalAvgPoolF32,
  GlobalAvgPoolF32,
  GlobalAvgPoolF16,
  GlobalAvgPoolF16Lane4,
  AvgPoolF16x16,
  AvgPoolF16x8,
  AvgPoolF16x8Lane4,
  AvgPoolF16x4,
  AvgPoolF32x8,
  AvgPoolF32x4,
  MaxPool3x3S2F16x16,
  MaxPool3x3S2F16x8,
  MaxPool3x3S2F16x8Lane4,
  MaxPool3x3S2F16x4,
  MaxPool3x3S2F32x8,
  MaxPool3x3S2F32x4,
  MaxPoolF16x16,
  MaxPoolF16x8,
  MaxPoolF16x8Lane4,
  MaxPoolF16x4,
  MaxPoolF32x8,
  MaxPoolF32x4,
  PoolScalarF16,  // averages for the two average kinds, maxima for max pooling
  PoolScalarF32,
};

// The member's name as the code spells it ("simd::maxPoolF32x8"); "none" for None.
const char* poolingKernelName(PoolingKernel kernel);

// Everything the rules look at.
struct PoolingCase {
  PoolKind kind = PoolKind::Max;
  bool fp16 = false;            // the run is in half precision
  bool fp16Arithmetic = false;  // the processor computes in half precision (read only when fp16)
  int32_t kernelW = 0, kernelH = 0;
  int32_t padLeft = 0, padRight = 0, padTop = 0, padBottom = 0;
  int32_t strideW = 1, strideH = 1;
  int32_t dilationW = 1, dilationH = 1;
  int32_t outH = 0, outW = 0;
  int32_t channels = 0;  // the output's channel count
};

// The case of a layer as it stands: its fields and its output's dims.
PoolingCase poolingCaseOf(const core::Pooling& layer, bool fp16, bool fp16Arithmetic);

// The ARM level: ArmGlobalAvgPoolF32 for an fp32 global average whose channel count is a multiple of 4,
// else None.
PoolingKernel selectArmPooling(const PoolingCase& c);
// The vector level, with the max dispatchers for max pooling. A global average with fewer than 4 channels is the scalar
// member, which its global kernel would hand it to.
PoolingKernel selectSimdPooling(const PoolingCase& c);
// The max dispatcher alone (the one of the case's precision).
PoolingKernel selectMaxPooling(const PoolingCase& c);
// The ARM level, then the vector level: the one member a forward runs.
PoolingKernel selectPoolingKernel(const PoolingCase& c);

// Whether the 3 x 3 stride-2 tile computes this layer exactly (see the top of this file).
bool fitsMaxPool3x3S2(const PoolingCase& c);

}  // namespace pooling
}  // namespace face_roi
