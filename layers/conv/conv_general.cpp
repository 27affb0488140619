// General and dilated direct convolution, fp32: blocks of 8 (two 4-lane vectors) and 4.
//
// Both families are the same driver (conv_direct_impl.h), which steps over the kernel columns
// dilation_w apart; they differ only in the shapes the selection hands them (the dilated members are
// chosen only for C_out a multiple of the block), so one build of each block width serves both.
#include "layers/conv/conv_dilated.h"
#include "layers/conv/conv_general.h"

#include "layers/conv/conv_direct_impl.h"

namespace face_roi::simd {

namespace {
using X8 = DirectConv<LanesF32x4, 2>;
using X4 = DirectConv<LanesF32x4, 1>;
}  // namespace

int convGeneralF32x8(core::Conv* layer) { return X8::run(layer, 11); }
int convGeneralF32x4(core::Conv* layer) { return X4::run(layer, 12); }
int convDilatedF32x8(core::Conv* layer) { return X8::run(layer, 11); }
int convDilatedF32x4(core::Conv* layer) { return X4::run(layer, 12); }

void convGeneralF32x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act) {
  X8::borderEntry(layer, cursor, end, oy, bias, act);
}
void convGeneralF32x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act) {
  X4::borderEntry(layer, cursor, end, oy, bias, act);
}
void convDilatedF32x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act) {
  X8::borderEntry(layer, cursor, end, oy, bias, act);
}
void convDilatedF32x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act) {
  X4::borderEntry(layer, cursor, end, oy, bias, act);
}

}  // namespace face_roi::simd
