// Single-precision 3x3 stride-1 pad-1 members: each product rounded, then added.
#include "layers/conv/conv_k3s1p1.h"

#include "layers/conv/conv_k3s1p1_impl.h"

namespace face_roi::simd {

int convK3S1P1F32x8(core::Conv* layer) { return kl::convK3S1P1<LanesF32x4, 2>(layer, 24); }
int convK3S1P1F32x4(core::Conv* layer) { return kl::convK3S1P1<LanesF32x4, 1>(layer, 25); }

}  // namespace face_roi::simd
