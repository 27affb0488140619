// Single-precision depthwise 3x3 stride-1 and general kernels: products rounded before they are added.
#include "layers/depthwise/dw_vector_impl.h"

namespace face_roi::simd {

using F32 = dw::F32x4<false>;

// Instantiates the shared driver and row border for blocks of 12, 8 and 4 channels, as 3, 2 or 1
// vectors of four lanes. The true flag picks a tile with three kernel columns and a one-pixel step
// built in, so these entries are only for 3x3 stride-1 layers.
int dwConvK3S1F32x12(Layer* layer) { return dw::dwConvVector<F32, 3, true>(layer); }
int dwConvK3S1F32x8(Layer* layer) { return dw::dwConvVector<F32, 2, true>(layer); }
int dwConvK3S1F32x4(Layer* layer) { return dw::dwConvVector<F32, 1, true>(layer); }
int dwConvGeneralF32x12(Layer* layer) { return dw::dwConvVector<F32, 3, false>(layer); }
int dwConvGeneralF32x8(Layer* layer) { return dw::dwConvVector<F32, 2, false>(layer); }
int dwConvGeneralF32x4(Layer* layer) { return dw::dwConvVector<F32, 1, false>(layer); }

// The weights are read as they lie in the buffer, so they must already be in the 12-channel
// blocked layout.
void dwConvF32x12Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                        Activation* act) {
  dw::dwConvRowBorder<F32, 3>(layer, cursor, end, oy, bias, act);
}
void dwConvF32x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                       Activation* act) {
  dw::dwConvRowBorder<F32, 2>(layer, cursor, end, oy, bias, act);
}
void dwConvF32x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                       Activation* act) {
  dw::dwConvRowBorder<F32, 1>(layer, cursor, end, oy, bias, act);
}

}  // namespace face_roi::simd
