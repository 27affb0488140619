// Half-precision grouped convolution: accumulators in half precision, one fused multiply-add per
// product; the input-channel members sum a pixel's lanes onto the half bias, rounding each addition.
#include "layers/depthwise/dw_ops_fp16.h"
#include "layers/depthwise/group_conv_impl.h"

namespace face_roi::simd {

// Binds the shared grouped-convolution driver and its row-border routine to half-precision vector
// types, each with its own block width and weight format. A driver call returns 0 before writing
// any output when its checks fail, otherwise 1. The border entries run the same kernel one column
// at a time, on the driver's bias buffer.
int groupConvF16x16(Layer* layer) { return dw::groupConvDriver<dw::GroupRun<dw::F16x8, 2>, 16>(layer, 9); }
int groupConvF16x8(Layer* layer) { return dw::groupConvDriver<dw::GroupRun<dw::F16x8, 1>, 8>(layer, 11); }
// Two 4-lane vectors make the same block of 8, so weight format and bias width match
// groupConvF16x8.
int groupConvF16x8Lane4(Layer* layer) {
  return dw::groupConvDriver<dw::GroupRun<dw::F16x4, 2>, 8>(layer, 11);
}
int groupConvF16x4(Layer* layer) { return dw::groupConvDriver<dw::GroupRun<dw::F16x4, 1>, 4>(layer, 12); }
int groupConvInF16x8(Layer* layer) { return dw::groupConvDriver<dw::GroupInRun<dw::F16x8, 1>, 8>(layer, 0); }
// With 8 input channels per group, channels 0 and 4 share lane 0 here but not in the 8-lane
// member, so rounding can differ.
int groupConvInF16x4(Layer* layer) { return dw::groupConvDriver<dw::GroupInRun<dw::F16x4, 1>, 4>(layer, 0); }


using H = uint16_t;

// The cursor still moves to end when a buffer is missing; those columns stay unwritten.
void groupConvF16x16Border(core::Conv* l, int32_t* cursor, int32_t end, int32_t oy, const H* b, Activation* a) {
  dw::groupRowBorder<dw::GroupRun<dw::F16x8, 2>>(l, cursor, end, oy, b, a);
}
void groupConvF16x8Border(core::Conv* l, int32_t* cursor, int32_t end, int32_t oy, const H* b, Activation* a) {
  dw::groupRowBorder<dw::GroupRun<dw::F16x8, 1>>(l, cursor, end, oy, b, a);
}
void groupConvF16x8Lane4Border(core::Conv* l, int32_t* cursor, int32_t end, int32_t oy, const H* b, Activation* a) {
  dw::groupRowBorder<dw::GroupRun<dw::F16x4, 2>>(l, cursor, end, oy, b, a);
}
void groupConvF16x4Border(core::Conv* l, int32_t* cursor, int32_t end, int32_t oy, const H* b, Activation* a) {
  dw::groupRowBorder<dw::GroupRun<dw::F16x4, 1>>(l, cursor, end, oy, b, a);
}
void groupConvInF16x8Border(core::Conv* l, int32_t* cursor, int32_t end, int32_t oy, const H* b, Activation* a) {
  dw::groupRowBorder<dw::GroupInRun<dw::F16x8, 1>>(l, cursor, end, oy, b, a);
}
void groupConvInF16x4Border(core::Conv* l, int32_t* cursor, int32_t end, int32_t oy, const H* b, Activation* a) {
  dw::groupRowBorder<dw::GroupInRun<dw::F16x4, 1>>(l, cursor, end, oy, b, a);
}

}  // namespace face_roi::simd
