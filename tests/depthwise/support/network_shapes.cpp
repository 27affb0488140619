#include "tests/depthwise/support/network_shapes.h"

#include <cstring>

#include "runtime/model/embedded_model.h"

namespace face_roi::testing {

namespace {

const TensorDef* findTensor(const char* name) {
  for (const TensorDef& t : kEmbeddedTensors) {
    if (std::strcmp(t.name, name) == 0) return &t;
  }
  return nullptr;
}

// Output side of the stage a weight belongs to ("stage2.1.branch2.1.weight": 16 x 16): the 128 x 128
// input is halved by the stem convolution and the pooling branch, and once more by the first block
// of each stage.
int stageSide(const std::string& weight) {
  if (weight.rfind("stage2.", 0) == 0) return 16;
  if (weight.rfind("stage3.", 0) == 0) return 8;
  if (weight.rfind("stage4.", 0) == 0) return 4;
  return 0;
}

std::vector<float> valuesOf(const TensorDef& t) {
  size_t n = 1;
  for (int d : t.dims) n *= static_cast<size_t>(d);
  const auto* p = static_cast<const float*>(t.data);
  return std::vector<float>(p, p + n);
}

}  // namespace

std::vector<NetworkDepthwise> networkDepthwiseLayers() {
  std::vector<NetworkDepthwise> out;
  for (const NodeDef& n : kEmbeddedNodes) {
    if (std::strcmp(n.type, "DepthwiseConv") != 0) continue;
    const TensorDef* w = findTensor(n.weights[0]);
    const TensorDef* b = findTensor(n.weights[1]);
    if (w == nullptr || b == nullptr || w->dataType != kDataFp32 || b->dataType != kDataFp32) return {};
    NetworkDepthwise l;
    l.name = n.name;
    DwShape& s = l.shape;
    s.kw = n.params[0], s.kh = n.params[1];
    s.pl = n.params[2], s.pr = n.params[3], s.pt = n.params[4], s.pb = n.params[5];
    s.sw = n.params[6], s.sh = n.params[7], s.dw = n.params[8], s.dh = n.params[9];
    s.group = n.params[10] == 0 ? 1 : n.params[10];
    s.cOut = w->dims[0];
    s.cIn = w->dims[3] * s.group;
    const int side = stageSide(n.weights[0]) * s.sh;
    s.hIn = s.wIn = side;
    // Stored channel-major (o, i, kh, kw); with one input channel per group that is o, ky, kx, ci.
    if (w->format != 1 || w->dims[3] != 1) return {};
    l.data.weight = valuesOf(*w);
    l.data.bias = valuesOf(*b);
    out.push_back(l);
  }
  return out;
}

DepthwiseChoice choiceFor(const DwShape& s, bool fp16, bool fp16Arithmetic) {
  DepthwiseChoice c;
  c.cIn = s.cIn, c.cOut = s.cOut, c.wOut = s.wOut(), c.group = s.group;
  c.kernelW = s.kw, c.kernelH = s.kh, c.strideW = s.sw, c.strideH = s.sh;
  c.padLeft = s.pl, c.padRight = s.pr, c.dilationW = s.dw, c.dilationH = s.dh;
  c.fp16 = fp16;
  c.fp16Arithmetic = fp16Arithmetic;
  return c;
}

}  // namespace face_roi::testing
