// Single-precision ARM depthwise kernels, three columns wide: tiles of 8 pixels by 8 channels or of 4
// pixels by 16 channels over the whole row, fused multiply-add.
#include "layers/depthwise/dw_arm_3x3_impl.h"

namespace face_roi::arm {

using F32 = dw::F32x4<true>;

int dwConv3x3S1F32x8(Layer* layer) { return dw::armDepthwise3<F32, 2, 8, 1, true>(layer); }
int dwConv3x3S2F32x8(Layer* layer) { return dw::armDepthwise3<F32, 2, 8, 2, true>(layer); }
int dwConv3x3S1F32x16(Layer* layer) { return dw::armDepthwise3<F32, 4, 4, 1, true>(layer); }
int dwConv3x3S2F32x16(Layer* layer) { return dw::armDepthwise3<F32, 4, 4, 2, true>(layer); }

}  // namespace face_roi::arm
