// Half-precision pointwise members: one fused multiply-add in half precision per input channel, on
// 8-lane vectors (x16, x8) or 4-lane vectors (x12, x8Lane4, x4; x8Lane4 gives convPointwiseF16x8's
// values lane for lane).
#include "layers/conv/conv_pointwise.h"

#include "layers/conv/conv_pointwise_impl.h"

namespace face_roi::simd {

int convPointwiseF16x16(core::Conv* layer) { return kl::convPointwise<LanesF16x8, 2>(layer, 9); }
int convPointwiseF16x8(core::Conv* layer) { return kl::convPointwise<LanesF16x8, 1>(layer, 11); }
int convPointwiseF16x12(core::Conv* layer) { return kl::convPointwise<LanesF16x4, 3>(layer, 10); }
int convPointwiseF16x8Lane4(core::Conv* layer) { return kl::convPointwise<LanesF16x4, 2>(layer, 11); }
int convPointwiseF16x4(core::Conv* layer) { return kl::convPointwise<LanesF16x4, 1>(layer, 12); }

}  // namespace face_roi::simd
