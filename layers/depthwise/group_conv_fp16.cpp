// Half-precision grouped convolution: accumulators in half precision, one fused multiply-add per
// product; the input-channel members sum a pixel's lanes onto the half bias, rounding each addition.
#include "layers/depthwise/dw_ops_fp16.h"
#include "layers/depthwise/group_conv_impl.h"

namespace face_roi::simd {

int groupConvF16x16(Layer* layer) { return dw::groupConvDriver<dw::GroupRun<dw::F16x8, 2>, 16>(layer, 9); }
int groupConvF16x8(Layer* layer) { return dw::groupConvDriver<dw::GroupRun<dw::F16x8, 1>, 8>(layer, 11); }
int groupConvF16x8Lane4(Layer* layer) {
  return dw::groupConvDriver<dw::GroupRun<dw::F16x4, 2>, 8>(layer, 11);
}
int groupConvF16x4(Layer* layer) { return dw::groupConvDriver<dw::GroupRun<dw::F16x4, 1>, 4>(layer, 12); }
int groupConvInF16x8(Layer* layer) { return dw::groupConvDriver<dw::GroupInRun<dw::F16x8, 1>, 8>(layer, 0); }
int groupConvInF16x4(Layer* layer) { return dw::groupConvDriver<dw::GroupInRun<dw::F16x4, 1>, 4>(layer, 0); }

}  // namespace face_roi::simd
