// Half-precision 3x3 stride-1 pad-1 members: one fused multiply-add in half precision per term, on
// 8-lane vectors (x16, x8) or 4-lane vectors (x8Lane4, x4; x8Lane4 gives convK3S1P1F16x8's values
// lane for lane).
#include "layers/conv/conv_k3s1p1.h"

#include "layers/conv/conv_k3s1p1_impl.h"

namespace face_roi::simd {

int convK3S1P1F16x16(core::Conv* layer) { return kl::convK3S1P1<LanesF16x8, 2>(layer, 22); }
int convK3S1P1F16x8(core::Conv* layer) { return kl::convK3S1P1<LanesF16x8, 1>(layer, 24); }
int convK3S1P1F16x8Lane4(core::Conv* layer) { return kl::convK3S1P1<LanesF16x4, 2>(layer, 24); }
int convK3S1P1F16x4(core::Conv* layer) { return kl::convK3S1P1<LanesF16x4, 1>(layer, 25); }

}  // namespace face_roi::simd
