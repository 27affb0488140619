// Half-precision first-layer members: one fused multiply-add in half precision per tap, on 8-lane
// vectors (C3F16x8, C1F16x8) or 4-lane vectors (the others; C3F16x8Lane4 gives convFirstLayerC3F16x8's
// values lane for lane).
#include "layers/conv/conv_first_layer.h"

#include "layers/conv/conv_first_layer_impl.h"

namespace face_roi::simd {

int convFirstLayerC3F16x8(core::Conv* layer) { return kl::convFirstLayer<LanesF16x8, 1, 3>(layer, 11); }
int convFirstLayerC1F16x8(core::Conv* layer) { return kl::convFirstLayer<LanesF16x8, 1, 1>(layer, 11); }
int convFirstLayerC3F16x12(core::Conv* layer) { return kl::convFirstLayer<LanesF16x4, 3, 3>(layer, 10); }
int convFirstLayerC3F16x8Lane4(core::Conv* layer) { return kl::convFirstLayer<LanesF16x4, 2, 3>(layer, 11); }
int convFirstLayerC3F16x4(core::Conv* layer) { return kl::convFirstLayer<LanesF16x4, 1, 3>(layer, 12); }
int convFirstLayerC1F16x4(core::Conv* layer) { return kl::convFirstLayer<LanesF16x4, 1, 1>(layer, 12); }

}  // namespace face_roi::simd
