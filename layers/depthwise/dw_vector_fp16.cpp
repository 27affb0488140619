// Half-precision depthwise 3x3 stride-1 and general kernels: weights, inputs, bias and accumulators in
// half precision, one fused multiply-add per product. The Lane4 members and the 12- and 4-channel ones
// hold their blocks in 4-lane vectors; the results are the same lane for lane.
#include "layers/depthwise/dw_ops_fp16.h"
#include "layers/depthwise/dw_vector_impl.h"

namespace face_roi::simd {

int dwConvK3S1F16x16(Layer* layer) { return dw::dwConvVector<dw::F16x8, 2, true>(layer); }
int dwConvK3S1F16x8(Layer* layer) { return dw::dwConvVector<dw::F16x8, 1, true>(layer); }
int dwConvK3S1F16x12(Layer* layer) { return dw::dwConvVector<dw::F16x4, 3, true>(layer); }
int dwConvK3S1F16x8Lane4(Layer* layer) { return dw::dwConvVector<dw::F16x4, 2, true>(layer); }
int dwConvK3S1F16x4(Layer* layer) { return dw::dwConvVector<dw::F16x4, 1, true>(layer); }
int dwConvGeneralF16x16(Layer* layer) { return dw::dwConvVector<dw::F16x8, 2, false>(layer); }
int dwConvGeneralF16x8(Layer* layer) { return dw::dwConvVector<dw::F16x8, 1, false>(layer); }
int dwConvGeneralF16x12(Layer* layer) { return dw::dwConvVector<dw::F16x4, 3, false>(layer); }
int dwConvGeneralF16x8Lane4(Layer* layer) { return dw::dwConvVector<dw::F16x4, 2, false>(layer); }
int dwConvGeneralF16x4(Layer* layer) { return dw::dwConvVector<dw::F16x4, 1, false>(layer); }

void dwConvF16x16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                        Activation* act) {
  dw::dwConvRowBorder<dw::F16x8, 2>(layer, cursor, end, oy, bias, act);
}
void dwConvF16x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                       Activation* act) {
  dw::dwConvRowBorder<dw::F16x8, 1>(layer, cursor, end, oy, bias, act);
}
void dwConvF16x12Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                        Activation* act) {
  dw::dwConvRowBorder<dw::F16x4, 3>(layer, cursor, end, oy, bias, act);
}
void dwConvF16x8Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                            Activation* act) {
  dw::dwConvRowBorder<dw::F16x4, 2>(layer, cursor, end, oy, bias, act);
}
void dwConvF16x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const uint16_t* bias,
                       Activation* act) {
  dw::dwConvRowBorder<dw::F16x4, 1>(layer, cursor, end, oy, bias, act);
}

}  // namespace face_roi::simd
