// Single-precision first-layer members: each product rounded, then added.
#include "layers/conv/conv_first_layer.h"

#include "layers/conv/conv_first_layer_impl.h"

namespace face_roi::simd {

// Each member runs the shared driver with blocks of 4 lanes times its vector count, and the weight
// layout passed must match that width.
int convFirstLayerC3F32x8(core::Conv* layer) { return kl::convFirstLayer<LanesF32x4, 2, 3>(layer, 11); }
int convFirstLayerC3F32x12(core::Conv* layer) { return kl::convFirstLayer<LanesF32x4, 3, 3>(layer, 10); }
int convFirstLayerC3F32x4(core::Conv* layer) { return kl::convFirstLayer<LanesF32x4, 1, 3>(layer, 12); }
// One block's weights span 9 * 1 * 4 = 36 values here.
int convFirstLayerC1F32x4(core::Conv* layer) { return kl::convFirstLayer<LanesF32x4, 1, 1>(layer, 12); }

}  // namespace face_roi::simd
