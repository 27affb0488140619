// General and dilated direct convolution, fp16: 8-lane half vectors (blocks of 16 and 8) and the 4-lane
// builds (blocks of 8 as two vectors, and 4). One half-precision fused multiply-add per term.
//
// As in fp32, both families are the same driver stepping over the kernel columns dilation_w apart, so
// one build of each block width serves both.
#include "layers/conv/conv_dilated.h"
#include "layers/conv/conv_general.h"

#include "layers/conv/conv_direct_impl.h"

namespace face_roi::simd {

namespace {
using X16 = DirectConv<LanesF16x8, 2>;
using X8 = DirectConv<LanesF16x8, 1>;
using X8Lane4 = DirectConv<LanesF16x4, 2>;
using X4 = DirectConv<LanesF16x4, 1>;
}  // namespace

int convGeneralF16x16(core::Conv* layer) { return X16::run(layer, 9); }
int convGeneralF16x8(core::Conv* layer) { return X8::run(layer, 11); }
int convGeneralF16x8Lane4(core::Conv* layer) { return X8Lane4::run(layer, 11); }
int convGeneralF16x4(core::Conv* layer) { return X4::run(layer, 12); }
int convDilatedF16x16(core::Conv* layer) { return X16::run(layer, 9); }
int convDilatedF16x8(core::Conv* layer) { return X8::run(layer, 11); }
int convDilatedF16x8Lane4(core::Conv* layer) { return X8Lane4::run(layer, 11); }
int convDilatedF16x4(core::Conv* layer) { return X4::run(layer, 12); }

void convGeneralF16x16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                             const uint16_t* bias, Activation* act) {
  X16::borderEntry(layer, cursor, end, oy, bias, act);
}
void convGeneralF16x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                            const uint16_t* bias, Activation* act) {
  X8::borderEntry(layer, cursor, end, oy, bias, act);
}
void convGeneralF16x8Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                                 const uint16_t* bias, Activation* act) {
  X8Lane4::borderEntry(layer, cursor, end, oy, bias, act);
}
void convGeneralF16x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                            const uint16_t* bias, Activation* act) {
  X4::borderEntry(layer, cursor, end, oy, bias, act);
}
void convDilatedF16x16Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                             const uint16_t* bias, Activation* act) {
  X16::borderEntry(layer, cursor, end, oy, bias, act);
}
void convDilatedF16x8Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                            const uint16_t* bias, Activation* act) {
  X8::borderEntry(layer, cursor, end, oy, bias, act);
}
void convDilatedF16x8Lane4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                                 const uint16_t* bias, Activation* act) {
  X8Lane4::borderEntry(layer, cursor, end, oy, bias, act);
}
void convDilatedF16x4Border(core::Conv* layer, int32_t* cursor, int32_t end, int32_t oy,
                            const uint16_t* bias, Activation* act) {
  X4::borderEntry(layer, cursor, end, oy, bias, act);
}

}  // namespace face_roi::simd
