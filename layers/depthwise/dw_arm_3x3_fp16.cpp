// Half-precision ARM depthwise kernels, three columns wide: clipped border pixels and interior tiles of
// 8 pixels by 16 channels, accumulated in half precision with fused multiply-add.
#include "layers/depthwise/dw_arm_3x3_impl.h"
#include "layers/depthwise/dw_ops_fp16.h"

namespace face_roi::arm {

int dwConv3x3S1F16x16(Layer* layer) { return dw::armDepthwise3<dw::F16x8, 2, 8, 1, false>(layer); }
int dwConv3x3S2F16x16(Layer* layer) { return dw::armDepthwise3<dw::F16x8, 2, 8, 2, false>(layer); }

}  // namespace face_roi::arm
