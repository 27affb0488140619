/*
 * Holds the behaviour that layers share: init links a layer to tensors by name, prepare sizes its
 * outputs, and the replace methods re-point single links during graph rewriting. The tensors live
 * in the maps given to init, and a layer keeps only pointers to them. Producers have to be shaped
 * before their readers, because the default shape rule copies the dims its input has at that
 * moment.
 */
#include "runtime/layer.h"

#include <algorithm>

#include "runtime/run_env.h"

namespace face_roi {

Layer::~Layer() = default;

bool Layer::reshape() {
  if (inputs.empty() || outputs.empty() || inputs[0] == nullptr || outputs[0] == nullptr) return false;
  const Tensor* in = inputs[0];
  // The dims are passed by value, so this also works when output 0 is input 0 itself, as it is for
  // an in-place layer.
  return assignShape(outputs[0], in->dims[0], in->dims[1], in->dims[2], in->dims[3], in->format);
}

// For example, a 1 x 128 x 128 x 3 output adds 2 * 49152 = 98304 bytes in half precision, and adds
// them again on every further call.
bool Layer::estimateMemory(bool fp16) {
  const uint64_t elementBytes = fp16 ? 2 : 4;
  for (const Tensor* out : outputs) {
    if (out == nullptr) continue;
    // 64-bit and checked: a shape that would overflow adds nothing rather than a wrapped figure.
    uint64_t bytes = elementBytes;
    bool valid = true;
    for (int32_t d : out->dims) {
      if (d < 0 || __builtin_mul_overflow(bytes, static_cast<uint64_t>(d), &bytes)) {
        valid = false;
        break;
      }
    }
    if (valid) memoryBytes += bytes;
  }
  return true;
}

bool Layer::prepare(core::RunEnv* env) {
  reshape();
  estimateMemory(env != nullptr && env->fp16);
  return true;
}

void Layer::init(const NodeDef* node, TensorMap* tensors, TensorMap* constants, int numInputs,
                 int numOutputs, bool link) {
  if (node == nullptr) return;
  type = node->type != nullptr ? node->type : "";
  name = node->name != nullptr ? node->name : "";

  const int count = nodeIoCount(node);
  // With three io names, -1 and one output, n is 2: names 0 and 1 are inputs, name 2 is the
  // output. When numInputs is given, numOutputs is not consulted and every name after the inputs
  // becomes an output.
  int n = numInputs == -1 ? count - numOutputs : numInputs;
  // A node with fewer io names than the class asks inputs for would read past its list.
  n = std::min(n, count);

  for (int i = 0; i < n; ++i) {
    const std::string ioName = node->io[i];
    Tensor* tensor = nullptr;
    if (constants != nullptr) {
      auto found = constants->find(ioName);
      if (found != constants->end()) tensor = &found->second;
    }
    if (tensor == nullptr && tensors != nullptr) tensor = &(*tensors)[ioName];
    if (tensor == nullptr) continue;
    tensor->name = ioName;
    inputs.push_back(tensor);
    if (link) tensor->addConsumer(this);
  }

  if (tensors != nullptr) {
    for (int i = std::max(n, 0); i < count; ++i) {
      const std::string ioName = node->io[i];
      Tensor* tensor = &(*tensors)[ioName];
      tensor->name = ioName;
      outputs.push_back(tensor);
      if (link) tensor->producer = this;
    }
  }

  quantMode = 0;

  if (constants != nullptr) {
    // countWeights stops at the first name missing from constants, so the lookups below find
    // existing entries and never insert an empty tensor.
    const int k = countWeights(node, *constants);
    for (int i = 0; i < k; ++i) {
      Tensor* tensor = &(*constants)[node->weights[i]];
      tensor->name = node->weights[i];
      weights.push_back(tensor);
    }
  }
}

bool Layer::replaceInput(Tensor* old, Tensor* repl) {
  auto it = std::find(inputs.begin(), inputs.end(), old);
  if (it == inputs.end()) return false;
  *it = repl;
  return true;
}

bool Layer::replaceOutput(Tensor* old, Tensor* repl) {
  auto it = std::find(outputs.begin(), outputs.end(), old);
  if (it == outputs.end()) return false;
  *it = repl;
  return true;
}

void Layer::addPostOp(Layer* act) {
  // Order matters: kernels apply only the first entry themselves, so a new activation goes behind
  // those already attached.
  if (std::find(postOps.begin(), postOps.end(), act) == postOps.end()) postOps.push_back(act);
}

int countWeights(const NodeDef* node, const TensorMap& constants) {
  const int named = nodeWeightCount(node);
  int count = 0;
  while (count < named && constants.count(node->weights[count]) != 0) ++count;
  return count;
}

bool assignShape(Tensor* tensor, int32_t n, int32_t h, int32_t w, int32_t c, TensorFormat format) {
  if (tensor == nullptr) return false;
  const int32_t dims[4] = {n, h, w, c};
  if (Tensor::dimsProduct(dims) < 0) return false;
  tensor->setDims(dims);
  tensor->format = format;
  return true;
}

}  // namespace face_roi
