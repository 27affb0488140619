// The node of a benchmarked convolution layer: input "x", output "y", weight "w" and bias "b" (the
// benchmark fills these tensors), every pad equal, both dilations equal.
#pragma once

#include <cstdint>

#include "runtime/model_records.h"

namespace bench {

inline void setUpConvNode(face_roi::NodeDef* node, const char* name, int kw, int kh, int sw, int sh, int pad,
                          int dilation) {
  node->name = name;
  node->type = "Conv";
  node->io[0] = "x";
  node->io[1] = "y";
  node->weights[0] = "w";
  node->weights[1] = "b";
  const int32_t params[10] = {kw, kh, pad, pad, pad, pad, sw, sh, dilation, dilation};
  for (int i = 0; i < 10; ++i) node->params[i] = params[i];
}

}  // namespace bench
