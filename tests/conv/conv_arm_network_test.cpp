// Every convolution shape of the embedded network through the layer's forward (the ARM tree first,
// then the vector level), in both precisions, each against the reference in the order of the kernel
// it reaches (support/conv_network_shapes.cpp).
#include <gtest/gtest.h>

#include "tests/conv/support/conv_network_shapes.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi::testing {
namespace {

TEST(ArmNetworkShapes, F32ThroughTheLayer) { checkNetworkShapes(false); }

TEST(ArmNetworkShapes, F16ThroughTheLayer) {
  SKIP_WITHOUT_FP16();
  checkNetworkShapes(true);
}

}  // namespace
}  // namespace face_roi::testing
