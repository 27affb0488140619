// Single-precision pointwise members: each product rounded, then added.
#include "layers/conv/conv_pointwise.h"

#include "layers/conv/conv_pointwise_impl.h"

namespace face_roi::simd {

int convPointwiseF32x12(core::Conv* layer) { return kl::convPointwise<LanesF32x4, 3>(layer, 10); }
int convPointwiseF32x8(core::Conv* layer) { return kl::convPointwise<LanesF32x4, 2>(layer, 11); }
int convPointwiseF32x4(core::Conv* layer) { return kl::convPointwise<LanesF32x4, 1>(layer, 12); }

}  // namespace face_roi::simd
