// Single-precision grouped convolution: output-channel blocks (8, 4) and input-channel vectors (8, 4);
// products rounded before they are added.
#include "layers/depthwise/group_conv_impl.h"

namespace face_roi::simd {

using F32 = dw::F32x4<false>;

// Binds the grouped driver to single precision in two families, one built on GroupRun and one on
// GroupInRun. The block of 8 is two four-lane vectors, and 11 is the number blockedFormat gives
// for that width, so vector count, block and layout must change together.
int groupConvF32x8(Layer* layer) { return dw::groupConvDriver<dw::GroupRun<F32, 2>, 8>(layer, 11); }
int groupConvF32x4(Layer* layer) { return dw::groupConvDriver<dw::GroupRun<F32, 1>, 4>(layer, 12); }
// The GroupInRun members pass 0 where the other two pass a blocked layout number.
int groupConvInF32x8(Layer* layer) { return dw::groupConvDriver<dw::GroupInRun<F32, 2>, 8>(layer, 0); }
int groupConvInF32x4(Layer* layer) { return dw::groupConvDriver<dw::GroupInRun<F32, 1>, 4>(layer, 0); }


using Out8 = dw::GroupRun<F32, 2>;
using Out4 = dw::GroupRun<F32, 1>;
using In8 = dw::GroupInRun<F32, 2>;
using In4 = dw::GroupInRun<F32, 1>;

// Uses the same run type as groupConvF32x8, so a border call and the whole-layer member agree on
// vector count.
void groupConvF32x8Border(core::Conv* l, int32_t* cursor, int32_t end, int32_t oy, const float* b, Activation* a) {
  dw::groupRowBorder<Out8>(l, cursor, end, oy, b, a);
}
void groupConvF32x4Border(core::Conv* l, int32_t* cursor, int32_t end, int32_t oy, const float* b, Activation* a) {
  dw::groupRowBorder<Out4>(l, cursor, end, oy, b, a);
}
void groupConvInF32x8Border(core::Conv* l, int32_t* cursor, int32_t end, int32_t oy, const float* b, Activation* a) {
  dw::groupRowBorder<In8>(l, cursor, end, oy, b, a);
}
void groupConvInF32x4Border(core::Conv* l, int32_t* cursor, int32_t end, int32_t oy, const float* b, Activation* a) {
  dw::groupRowBorder<In4>(l, cursor, end, oy, b, a);
}

}  // namespace face_roi::simd
