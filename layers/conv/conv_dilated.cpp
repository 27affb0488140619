// Dilated convolution, fp32: the general family's driver, whose interior steps over the kernel
// columns dilation_w apart; chosen only for C_out a multiple of the block.
#include "layers/conv/conv_dilated.h"

#include "layers/conv/conv_direct_impl.h"

namespace face_roi::simd {

namespace {
using X8 = DirectConv<LanesF32x4, 2>;
using X4 = DirectConv<LanesF32x4, 1>;
}  // namespace

int convDilatedF32x8(core::Conv* layer) { return X8::run(layer, 11); }
int convDilatedF32x4(core::Conv* layer) { return X4::run(layer, 12); }

void convDilatedF32x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act) {
  X8::borderEntry(layer, cursor, end, oy, bias, act);
}
void convDilatedF32x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy, const float* bias,
                            Activation* act) {
  X4::borderEntry(layer, cursor, end, oy, bias, act);
}

}  // namespace face_roi::simd
