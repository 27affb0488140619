// Every convolution shape of the embedded network through the layer, in both precisions, equal to the
// reference in the order of the kernel the layer chooses.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>

#include "runtime/model/embedded_model.h"
#include "tests/conv/support/conv_network_shapes.h"
#include "tests/conv/support/conv_tester.h"

namespace face_roi::testing {
namespace {

TEST(ConvNetworkShapes, ListMatchesTheNodeTable) {
  // Kernel, stride, pad, C_in, C_out of every "Conv" node against the list (the input extents come
  // from following the graph and are not in the node records).
  std::map<std::tuple<int, int, int, int, int>, int> listed, found;
  int total = 0;
  for (const NetworkConv& n : networkConvShapes()) {
    listed[{n.k, n.stride, n.pad, n.cIn, n.cOut}] += n.count;
    total += n.count;
  }
  EXPECT_EQ(total, 66);
  for (const NodeDef& node : kEmbeddedNodes) {
    if (std::strcmp(node.type, "Conv") != 0) continue;
    const int32_t* p = node.params;
    ASSERT_EQ(p[0], p[1]) << node.name;  // square kernels
    ASSERT_EQ(p[6], p[7]) << node.name;  // equal strides
    ASSERT_TRUE(p[2] == p[3] && p[3] == p[4] && p[4] == p[5]) << node.name;
    ASSERT_LE(p[8], 1) << node.name;
    ASSERT_LE(p[9], 1) << node.name;
    const TensorDef* w = nullptr;
    for (const TensorDef& t : kEmbeddedTensors) {
      if (std::strcmp(t.name, node.weights[0]) == 0) w = &t;
    }
    ASSERT_NE(w, nullptr) << node.name;
    found[{p[0], p[6], p[2], w->dims[3], w->dims[0]}] += 1;
  }
  EXPECT_EQ(found, listed);
}

TEST(ConvNetworkShapes, F32) { checkNetworkShapes(false); }

TEST(ConvNetworkShapes, F16) {
  SKIP_WITHOUT_FP16();
  checkNetworkShapes(true);
}

}  // namespace
}  // namespace face_roi::testing
