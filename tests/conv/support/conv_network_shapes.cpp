/*
 * Holds the network's convolution shapes and runs each through the layer's forward. For each row
 * the selection trees are asked which kernel the layer will take, first the ARM tree and then the
 * general one, and the answer decides which reference the output is checked against. The order of
 * the two trees must match the layer's own, or the sums would be expected in another kernel's
 * order.
 */
#include "tests/conv/support/conv_network_shapes.h"

#include <gtest/gtest.h>

#include <string>

#include "layers/conv/conv_arm_select.h"
#include "runtime/cpu_info.h"
#include "tests/conv/support/conv_arm_fp16_reference.h"
#include "tests/conv/support/conv_arm_reference.h"
#include "tests/conv/support/conv_tester.h"

namespace face_roi::testing {

const std::vector<NetworkConv>& networkConvShapes() {
  // The fields follow NetworkConv: the first row occurs once, reads 128x128x3 and gives 8 channels
  // with a 3x3 kernel, stride 2 and pad 1, so its output is 64x64.
  static const std::vector<NetworkConv> shapes = {
      {"Conv_0", 1, 128, 128, 3, 8, 3, 2, 1},   {"Conv_3", 1, 64, 64, 8, 4, 1, 1, 0},
      {"Conv_6", 1, 64, 64, 4, 8, 3, 2, 1},     {"Conv_11", 1, 32, 32, 16, 8, 1, 1, 0},
      {"Conv_18", 1, 32, 32, 8, 8, 1, 1, 0},    {"Conv_15", 8, 16, 16, 8, 8, 1, 1, 0},
      {"Conv_69", 1, 16, 16, 16, 12, 1, 1, 0},  {"Conv_243", 2, 16, 16, 40, 12, 1, 1, 0},
      {"Conv_246", 1, 16, 16, 12, 12, 1, 1, 0}, {"Conv_249", 1, 16, 16, 12, 12, 3, 1, 1},
      {"Conv_256", 1, 16, 16, 24, 24, 1, 1, 0}, {"Conv_259", 1, 16, 16, 24, 24, 3, 2, 1},
      {"Conv_299", 1, 16, 16, 24, 48, 1, 1, 0}, {"Conv_66", 1, 8, 8, 16, 12, 1, 1, 0},
      {"Conv_73", 17, 8, 8, 12, 12, 1, 1, 0},   {"Conv_168", 1, 8, 8, 24, 12, 1, 1, 0},
      {"Conv_221", 4, 8, 8, 48, 12, 1, 1, 0},   {"Conv_227", 2, 8, 8, 12, 12, 3, 1, 1},
      {"Conv_234", 3, 8, 8, 24, 24, 1, 1, 0},   {"Conv_279", 1, 8, 8, 24, 24, 3, 2, 1},
      {"Conv_426", 1, 8, 8, 24, 48, 1, 1, 0},   {"Conv_165", 1, 4, 4, 24, 12, 1, 1, 0},
      {"Conv_172", 8, 4, 4, 12, 12, 1, 1, 0},   {"Conv_215", 2, 4, 4, 24, 24, 1, 1, 0},
      {"Conv_283", 2, 4, 4, 48, 12, 1, 1, 0},   {"Conv_289", 1, 4, 4, 12, 12, 3, 1, 1},
      {"Conv_547", 1, 4, 4, 24, 48, 1, 1, 0},
  };
  return shapes;
}

void checkNetworkShapes(bool fp16) {
  simd::ConvPrecision precision = simd::ConvPrecision::F32;
  // The precision only steers the general tree further down; the ARM trees are chosen by the fp16
  // flag.
  if (fp16) precision = cpuInfo().fp16Arithmetic ? simd::ConvPrecision::F16 : simd::ConvPrecision::F16Lane4;
  uint32_t seed = 7;
  for (const NetworkConv& n : networkConvShapes()) {
    ConvTester t;
    t.input(n.hIn, n.wIn, n.cIn).outputChannels(n.cOut).kernel(n.k, n.k).stride(n.stride).pad(n.pad);
    // Each row gets its own seed, counted up in table order, so inserting a row changes the data
    // of the rows after it.
    t.relu().fp16(fp16).seed(seed++);
    simd::ConvShape s;
    s.cIn = n.cIn;
    s.cOut = n.cOut;
    s.hIn = n.hIn;
    s.wIn = n.wIn;
    // Taken from the tester's case, so that the selection and the check agree on the output size.
    s.hOut = t.spec().hOut();
    s.wOut = t.spec().wOut();
    s.kernelH = s.kernelW = n.k;
    s.strideH = s.strideW = n.stride;
    s.padLeft = s.padRight = s.padTop = s.padBottom = n.pad;
    // The ARM tree first, as the layer's forward walks it.
    const arm::ArmConvKernelId arm = fp16 ? arm::selectArmConvF16(s) : arm::selectArmConvF32(s);
    // The fp16 ARM tree declines on a processor without half-precision arithmetic.
    if (arm::armConvKernelFunction(arm) != nullptr && (!fp16 || cpuInfo().fp16Arithmetic)) {
      SCOPED_TRACE(std::string(n.firstNode) + " through " + arm::armConvKernelName(arm));
      if (fp16) {
        checkArmKernelF16(t, arm, true);
      } else {
        checkArmKernel(t, arm, true);
      }
      // A row checked against its ARM kernel must not go on to the general tree, which would
      // expect a different kernel.
      continue;
    }
    const simd::ConvKernelId id = simd::selectConvKernel(s, precision);
    // The pointwise kernels set a different mark on the activation, and the tester has to know
    // before it runs which of the two to expect.
    if (kernelMarksComputedByProducer(id)) t.marksComputedByProducer();
    SCOPED_TRACE(std::string(n.firstNode) + " through " + simd::convKernelName(id));
    t.testForward(refOrderOf(id), kernelFuses(id));
  }
}

}  // namespace face_roi::testing
