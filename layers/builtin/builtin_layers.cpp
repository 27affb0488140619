#include "layers/builtin/builtin_layers.h"

#include "layers/conv/conv.h"
#include "layers/depthwise/depthwise_conv.h"
#include "layers/layer_factories.h"
#include "layers/pooling/pooling.h"
#include "layers/shuffle.h"
#include "runtime/graph_rewrite.h"
#include "runtime/layer_registry.h"
#include "runtime/load_order.h"
#include "runtime/run_env.h"

namespace face_roi {

namespace {

struct Registration {
  const char* type;
  LayerFactory factory;
};

// In registration order. Several names share a class: they give identical layers apart from the type
// string, from which BinaryOp takes its operation ("Div" has no registration).
constexpr Registration kBuiltinLayers[] = {
    {"Activation", createArmActivation},
    {"Relu", createSimdActivation},
    {"Sigmoid", createArmActivation},
    {"Swish", createSimdActivation},
    {"Concat", createArmConcat},
    {"Conv", createArmConv},
    {"DepthwiseConv", createArmDepthwiseConv},
    {"MaxPool", createArmPooling},
    {"Resize", createSimdResize},
    {"Shuffle", createSimdShuffle},
    {"Split", createSimdSplit},
    {"ShuffleSplit2", createSimdShuffleSplit2},
    {"Slice", createSimdSlice},
    {"Reshape", createRefReshape},
    {"BinaryOp", createSimdBinaryOp},
    {"Mul", createSimdBinaryOp},
    {"Add", createSimdBinaryOp},
    {"Sub", createSimdBinaryOp},
};

bool readShuffleGroup(const Layer* layer, int32_t* group) {
  const auto* shuffle = dynamic_cast<const core::Shuffle*>(layer);
  if (shuffle == nullptr || group == nullptr) return false;
  *group = shuffle->group;
  return true;
}

// Load-time initialiser: the registry is a function-local static, so nothing here depends on the
// order of other initialisers.
__attribute__((constructor(CADENO_INIT_PRIORITY_LAYER_REGISTRY))) void registerAtLoad() {
  registerBuiltinLayers();
}

}  // namespace

void registerBuiltinLayers() {
  for (const Registration& r : kBuiltinLayers) registerLayer(arm::RunEnv::kBackendKind, r.type, r.factory);
  setShuffleGroupReader(readShuffleGroup);
}

}  // namespace face_roi
