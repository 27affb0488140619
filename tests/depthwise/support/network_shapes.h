// The depthwise layers of the embedded face network: node parameters, weights and bias from the
// tables, the input size each one sees when the network runs on its 128 x 128 input.
#pragma once

#include <string>
#include <vector>

#include "tests/depthwise/support/dw_reference.h"

namespace face_roi::testing {

struct NetworkDepthwise {
  std::string name;
  DwShape shape;
  DwData data;  // the table's weights and bias; input values filled by the caller
};

// Every "DepthwiseConv" node in execution order (19 of them).
std::vector<NetworkDepthwise> networkDepthwiseLayers();

// What the selection looks at, for a shape run in the given precision.
DepthwiseChoice choiceFor(const DwShape& s, bool fp16, bool fp16Arithmetic);

}  // namespace face_roi::testing
