// Single-precision grouped convolution: output-channel blocks (8, 4) and input-channel vectors (8, 4);
// products rounded before they are added.
#include "layers/depthwise/group_conv_impl.h"

namespace face_roi::simd {

using F32 = dw::F32x4<false>;

int groupConvF32x8(Layer* layer) { return dw::groupConvDriver<dw::GroupRun<F32, 2>, 8>(layer, 11); }
int groupConvF32x4(Layer* layer) { return dw::groupConvDriver<dw::GroupRun<F32, 1>, 4>(layer, 12); }
int groupConvInF32x8(Layer* layer) { return dw::groupConvDriver<dw::GroupInRun<F32, 2>, 8>(layer, 0); }
int groupConvInF32x4(Layer* layer) { return dw::groupConvDriver<dw::GroupInRun<F32, 1>, 4>(layer, 0); }

}  // namespace face_roi::simd
