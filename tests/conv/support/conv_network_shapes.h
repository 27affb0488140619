// The convolution shapes of the embedded face network, and the check that runs each through the layer.
#pragma once

#include <vector>

namespace face_roi::testing {

struct NetworkConv {
  const char* firstNode;  // the first node of this shape, for messages
  int count;              // how many of the network's convolutions have it
  int hIn, wIn, cIn, cOut, k, stride, pad;
};

// Every distinct convolution of the network (66 nodes, 27 shapes), with the input extent its node
// reads; worked out from the node table by following the spatial size through the graph (only the
// window layers and the two 2x resizes change it). All kernels are square with equal strides and
// equal pads, undilated.
const std::vector<NetworkConv>& networkConvShapes();

// Runs every shape through the layer's forward in the given precision (with a ReLU attached, fused
// where the chosen kernel fuses) and checks it against the reference in the chosen kernel's order.
void checkNetworkShapes(bool fp16);

}  // namespace face_roi::testing
