/*
 * Turns the compiled-in tensor and node records into a linked graph of layers. The constants are
 * bound first, because a layer looks up its input and weight names among them while it links
 * itself to its tensors. The graph rewriting comes last, since its rules judge a tensor by its
 * full set of producer and consumer links.
 */
#include "runtime/embedded_net.h"

#include <algorithm>
#include <cstdio>

#include "runtime/cpu_info.h"
#include "runtime/layer_registry.h"
#include "runtime/model/embedded_model.h"
#include "runtime/run_env.h"

namespace face_roi {

namespace {

constexpr int32_t kInputSide = 128;
constexpr int32_t kInputChannels = 3;

void appendOnce(std::vector<std::string>* names, const char* name) {
  if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
}

}  // namespace

Net* buildEmbeddedNet(int kind, bool /*unused1*/, bool /*unused2*/) {
  if (kind != 0) return nullptr;
  auto* env = new arm::RunEnv();
  env->fp16 = cpuInfo().fp16Arithmetic;
  std::printf("fp 16 is %d\n", env->fp16 ? 1 : 0);
  Net* net = new Net(env);

  for (const TensorDef& record : kEmbeddedTensors) {
    Tensor& constant = net->constants[record.name];
    constant.name = record.name;
    constant.bind(record, nullptr, true);
  }

  appendOnce(&net->inputNames, "input");
  appendOnce(&net->outputNames, "output");
  Tensor& input = net->tensors["input"];
  input.name = "input";
  input.setDims(1, kInputSide, kInputSide, kInputChannels);
  input.format = kFormatChannelsLast;

  const int backend = env->backendKind();
  for (int i = 0; i < kEmbeddedNodeCount; ++i) {
    Layer* layer = createLayer(backend, &kEmbeddedNodes[i], &net->tensors, &net->constants);
    if (layer == nullptr) continue;
    net->addLayer(layer);
    // This is the node number, so a node left out leaves a gap; the rewriting then renumbers by
    // list position, and 0, 2 becomes 0, 1.
    layer->index = i;
  }

  env->optimize(net);
  return net;
}

}  // namespace face_roi
