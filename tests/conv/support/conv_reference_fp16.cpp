// Half-precision steps of the convolution references, computed with the scalar half instructions (one
// rounding per fused multiply-add), apart from the vector code under test.
#include <arm_neon.h>

#include <cstring>

#include "tests/conv/support/conv_tester.h"

namespace face_roi::testing {

namespace {
float16_t h(uint16_t bits) {
  float16_t v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
uint16_t bits(float16_t v) {
  uint16_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
}  // namespace

uint16_t refHalfFma(uint16_t acc, uint16_t a, uint16_t b) { return bits(vfmah_f16(h(acc), h(a), h(b))); }

// The scalar half maximum and minimum intrinsics compile to FMAXNM/FMINNM, which drop a NaN; the
// epilogue's maximum and minimum keep it (FMAX/FMIN), so they are taken from a vector lane here.
float16_t maxKeepingNaN(float16_t a, float16_t b) { return vget_lane_f16(vmax_f16(vdup_n_f16(a), vdup_n_f16(b)), 0); }
float16_t minKeepingNaN(float16_t a, float16_t b) { return vget_lane_f16(vmin_f16(vdup_n_f16(a), vdup_n_f16(b)), 0); }

uint16_t refHalfEpilogue(uint16_t v, int kind, float upper, float slope) {
  const float16_t x = h(v);
  const float16_t zero = 0;
  switch (kind) {
    case 1:
      return bits(maxKeepingNaN(x, zero));
    case 2:
      return bits(minKeepingNaN(maxKeepingNaN(x, zero), static_cast<float16_t>(upper)));
    case 6:
      return bits(vfmah_f16(maxKeepingNaN(x, zero), minKeepingNaN(x, zero), static_cast<float16_t>(slope)));
    default:
      return v;
  }
}

}  // namespace face_roi::testing
