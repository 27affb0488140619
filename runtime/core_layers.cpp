#include "runtime/core_layers.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "runtime/run_env.h"

namespace face_roi {
namespace core {

namespace {

constexpr int64_t kMaxDim = std::numeric_limits<int32_t>::max();

// One spatial output extent of a convolution or pooling window, in 64 bits so that large pads,
// kernels or dilations cannot wrap; truncating division as the 32-bit rule has it.
int64_t windowExtent(int32_t in, int32_t padA, int32_t padB, int32_t kernel, int32_t dilation,
                     int32_t stride) {
  const int64_t span = (static_cast<int64_t>(kernel) - 1) * dilation + 1;
  return (static_cast<int64_t>(in) + padA + padB - span) / stride + 1;
}

bool validExtent(int64_t extent) { return extent >= 0 && extent <= kMaxDim; }

// The signature text of convolutions and pooling: kernel height first, stride width first.
std::string windowSignature(int32_t kernelW, int32_t kernelH, int32_t strideW, int32_t strideH,
                            int32_t outC, int32_t outH, int32_t outW, int32_t inC) {
  char text[128];
  if (kernelW == 1 && kernelH == 1) {
    std::snprintf(text, sizeof text, "%dx%d_%dx%dx%dx%d", 1, 1, outC, outH, outW, inC);
  } else {
    std::snprintf(text, sizeof text, "%dx%d_s%dx%d_%dx%dx%dx%d", kernelH, kernelW, strideW, strideH,
                  outC, outH, outW, inC);
  }
  return text;
}

bool hasInput0(const Layer& layer) { return !layer.inputs.empty() && layer.inputs[0] != nullptr; }
bool hasOutput0(const Layer& layer) { return !layer.outputs.empty() && layer.outputs[0] != nullptr; }

// Reads the ten window parameters shared by convolution and pooling nodes.
template <class Window>
void readWindowParams(Window* layer, const NodeDef* node) {
  const int32_t* p = node->params;
  layer->kernelW = p[0];
  layer->kernelH = p[1];
  layer->padLeft = p[2];
  layer->padRight = p[3];
  layer->padTop = p[4];
  layer->padBottom = p[5];
  layer->strideW = p[6];
  layer->strideH = p[7];
  layer->dilationW = p[8] < 1 ? 1 : p[8];
  layer->dilationH = p[9] < 1 ? 1 : p[9];
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Activation

Activation::Activation(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  if (node != nullptr) {
    kind = node->params[0];
    const float arg0 = nodeParamFloat(node, kNodeFloatParam0);
    const float arg1 = nodeParamFloat(node, kNodeFloatParam1);
    upper = slope = low = alpha = arg0;
    high = beta = arg1;
  }
  // Links are made below: an in-place activation must not become its own tensor's producer.
  init(node, tensors, constants, -1, 1, false);

  Tensor* in = hasInput0(*this) ? inputs[0] : nullptr;
  Tensor* out = hasOutput0(*this) ? outputs[0] : nullptr;
  if (in != nullptr && in == out) {
    if (in->producer != nullptr) {
      in->producer->addPostOp(this);
    } else {
      // Nothing wrote the tensor inside the network (the graph input): there is no producer whose
      // kernel could apply the activation, so it runs on its own, in place, as a reader of the tensor.
      // It does not claim to produce it: the tensor still holds data from outside the network.
      in->addConsumer(this);
    }
  } else {
    if (in != nullptr) in->addConsumer(this);
    if (out != nullptr) out->producer = this;
  }

  if (!weights.empty()) slopes = weights[0];
}

// ---------------------------------------------------------------------------------------------------
// BinaryOp

BinaryOp::BinaryOp(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  init(node, tensors, constants, -1, 1, true);
  if (node == nullptr) return;
  op = node->params[0];
  if (type == "Mul") {
    op = BinaryOpType::Mul;
  } else if (type == "Sub") {
    op = BinaryOpType::Sub;
  } else if (type == "Add") {
    op = BinaryOpType::Add;
  } else if (type == "Div") {
    op = BinaryOpType::Div;
  }
  // A constant operand becomes input 1.
  inputs.insert(inputs.end(), weights.begin(), weights.end());
  activation = node->params[1];
}

bool BinaryOp::reshape() {
  if (inputs.size() < 2 || inputs[0] == nullptr || inputs[1] == nullptr || !hasOutput0(*this)) {
    return false;
  }
  const Tensor* a = inputs[0];
  const Tensor* b = inputs[1];
  auto larger = [](int32_t x, int32_t y) { return x > y ? x : y; };
  return assignShape(outputs[0], a->dims[0], larger(a->dims[1], b->dims[1]),
                     larger(a->dims[2], b->dims[2]), larger(a->dims[3], b->dims[3]), a->format);
}

// ---------------------------------------------------------------------------------------------------
// Concat

Concat::Concat(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  if (node != nullptr) axis = node->params[0] < 2 ? 3 : node->params[0];
  init(node, tensors, constants, -1, 1, true);
}

bool Concat::reshape() {
  if (axis != 2 && axis != 3) return false;
  if (!hasInput0(*this) || !hasOutput0(*this)) return false;
  int64_t total = 0;
  for (const Tensor* in : inputs) {
    if (in == nullptr) return false;
    total += in->dims[axis];
  }
  if (!validExtent(total)) return false;
  const Tensor* first = inputs[0];
  int32_t dims[4] = {first->dims[0], first->dims[1], first->dims[2], first->dims[3]};
  dims[axis] = static_cast<int32_t>(total);
  return assignShape(outputs[0], dims[0], dims[1], dims[2], dims[3], first->format);
}

// ---------------------------------------------------------------------------------------------------
// Conv

Conv::Conv(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  if (node != nullptr) readWindowParams(this, node);
  init(node, tensors, constants, -1, 1, true);
  if (!weights.empty()) weight = weights[0];
  if (weights.size() >= 2) {
    bias = weights[1];
  } else if (constants != nullptr) {
    bias = &(*constants)[kZeroTensorName];
    bias->name = kZeroTensorName;
    // The zero tensor is shared by every convolution without a bias: it must cover the widest one.
    // A failed allocation here is caught again by Net::prepare, which then fails.
    if (weight != nullptr) ensureZeroTensor(bias, weight->dims[0]);
  }
}

Conv::~Conv() {
  for (void*& buffer : scratch) {
    alignedFree(buffer);
    buffer = nullptr;
  }
}

bool Conv::reshape() {
  if (!hasInput0(*this) || !hasOutput0(*this) || weight == nullptr) return false;
  if (strideW < 1 || strideH < 1) return false;
  const Tensor* in = inputs[0];
  const int64_t outH = windowExtent(in->dims[1], padTop, padBottom, kernelH, dilationH, strideH);
  const int64_t outW = windowExtent(in->dims[2], padLeft, padRight, kernelW, dilationW, strideW);
  if (!validExtent(outH) || !validExtent(outW)) return false;
  const int32_t outC = weight->dims[0];
  // Every output channel reads one bias value.
  if (bias == nullptr || bias->elementCount() < outC) return false;
  if (!assignShape(outputs[0], in->dims[0], static_cast<int32_t>(outH), static_cast<int32_t>(outW),
                   outC, in->format)) {
    return false;
  }

  uint64_t weightCount = 1;
  for (int32_t d : weight->dims) weightCount *= static_cast<uint64_t>(d < 0 ? 0 : d);
  flops = 2 * static_cast<uint64_t>(outH) * static_cast<uint64_t>(outW) * weightCount;
  signature = windowSignature(kernelW, kernelH, strideW, strideH, outC, static_cast<int32_t>(outH),
                              static_cast<int32_t>(outW), in->dims[3]);
  return true;
}

bool Conv::prepare(core::RunEnv* env) {
  Layer::prepare(env);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Pooling

Pooling::Pooling(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  if (node != nullptr) readWindowParams(this, node);
  init(node, tensors, constants, -1, 1, true);
}

bool Pooling::reshape() {
  if (!hasInput0(*this) || !hasOutput0(*this)) return false;
  const Tensor* in = inputs[0];
  if (type == "GlobalAveragePool") {
    kernelW = in->dims[2];
    kernelH = in->dims[1];
    padLeft = padRight = padTop = padBottom = 0;
    strideW = strideH = 1;
    dilationW = dilationH = 1;
  }
  if (strideW < 1 || strideH < 1) return false;
  int64_t outH = 1;
  int64_t outW = 1;
  if (type != "GlobalAveragePool") {
    outH = windowExtent(in->dims[1], padTop, padBottom, kernelH, dilationH, strideH);
    outW = windowExtent(in->dims[2], padLeft, padRight, kernelW, dilationW, strideW);
  }
  if (!validExtent(outH) || !validExtent(outW)) return false;
  const int32_t c = in->dims[3];
  if (!assignShape(outputs[0], in->dims[0], static_cast<int32_t>(outH), static_cast<int32_t>(outW), c,
                   in->format)) {
    return false;
  }
  signature = windowSignature(kernelW, kernelH, strideW, strideH, c, static_cast<int32_t>(outH),
                              static_cast<int32_t>(outW), c);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Reshape

Reshape::Reshape(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  init(node, tensors, constants, -1, 1, true);
  if (node != nullptr) {
    for (int i = 0; i < 4; ++i) target[i] = node->params[i];
  }
}

Reshape::~Reshape() = default;

bool Reshape::reshape() {
  if (!hasInput0(*this) || !hasOutput0(*this)) return false;
  const Tensor* in = inputs[0];
  target[0] = in->dims[0];
  int32_t t[4] = {target[0], target[1], target[2], target[3]};

  int freeAt = -1;
  int freeCount = 0;
  for (int i = 0; i < 4; ++i) {
    if (t[i] <= 0) {
      freeAt = i;
      ++freeCount;
    }
  }
  if (freeCount >= 2) return false;

  const int64_t count = in->elementCount();
  if (count < 0) return false;
  if (freeCount == 1) {
    uint64_t others = 1;
    for (int i = 0; i < 4; ++i) {
      if (i != freeAt) others *= static_cast<uint64_t>(t[i]);  // each at least 1
    }
    const uint64_t inferred = static_cast<uint64_t>(count) / others;
    if (inferred > static_cast<uint64_t>(kMaxDim)) return false;
    t[freeAt] = static_cast<int32_t>(inferred);
  }
  // The output is a view of the input's buffer: it may not claim more elements than the buffer holds.
  uint64_t product = 1;
  for (int32_t d : t) {
    if (__builtin_mul_overflow(product, static_cast<uint64_t>(d), &product)) return false;
  }
  if (product > static_cast<uint64_t>(count)) return false;
  if (!assignShape(outputs[0], t[0], t[1], t[2], t[3], kFormatChannelsLast)) return false;

  char text[96];
  std::snprintf(text, sizeof text, "_output_%dx%dx%dx%d", t[0], t[1], t[2], t[3]);
  signature = text;
  return true;
}

int Reshape::forward(core::RunEnv* env) {
  if (!hasInput0(*this) || !hasOutput0(*this)) return 0;
  Tensor* in = inputs[0];
  Tensor* out = outputs[0];
  out->format = kFormatChannelsLast;
  out->setDims(out->dims);
  // Reshaping a tensor onto itself changes only its shape; releasing "its own" buffer first would
  // leave it pointing at freed memory.
  if (in == out) return 1;

  const int slot = env != nullptr && env->fp16 ? kDataFp16 : kDataFp32;
  void* data = in->buffers[slot];
  if (data == nullptr) return 1;
  // Frees a buffer the output owned in that slot and marks the slot borrowed.
  out->setExternalBuffer(slot, data, in->bufferCounts[slot]);
  out->paddedCount = 0;
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// ShuffleSplit2

ShuffleSplit2::ShuffleSplit2(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  init(node, tensors, constants, 2, -1, true);
  if (node != nullptr) group = node->params[0];
}

bool ShuffleSplit2::reshape() {
  if (!hasInput0(*this) || !hasOutput0(*this)) return false;
  const Tensor* in = inputs[0];
  if (outputs.size() == 2) {
    if (outputs[1] == nullptr) return false;
    return assignShape(outputs[0], in->dims[0], in->dims[1], in->dims[2], in->dims[3], in->format) &&
           assignShape(outputs[1], in->dims[0], in->dims[1], in->dims[2], in->dims[3], in->format);
  }
  const int64_t doubled = 2 * static_cast<int64_t>(in->dims[3]);
  if (!validExtent(doubled)) return false;
  return assignShape(outputs[0], in->dims[0], in->dims[1], in->dims[2], static_cast<int32_t>(doubled),
                     in->format);
}

}  // namespace core

bool ensureZeroTensor(Tensor* zero, int64_t count) {
  if (zero == nullptr) return false;
  if (count < 0 || count > std::numeric_limits<int32_t>::max()) return false;
  const bool longEnough = zero->elementCount() >= count;
  const bool hasData = zero->buffers[kDataFp32] != nullptr || zero->buffers[kDataFp16] != nullptr;
  if (longEnough && hasData) return true;
  const int64_t length = longEnough ? zero->elementCount() : count;
  // The fp16 copy, when there is one, is made again from the new zeros (a stale shorter one would be
  // read past its end in half precision).
  const bool hadFp16 = zero->buffers[kDataFp16] != nullptr;
  if (zero->allocateBuffer(kDataFp32, static_cast<uint64_t>(length)) == nullptr) return false;
  if (hadFp16 && zero->allocateBuffer(kDataFp16, static_cast<uint64_t>(length)) == nullptr) {
    return false;
  }
  zero->setDims(1, 1, 1, static_cast<int32_t>(length));
  zero->format = kFormatChannelsLast;
  zero->paddedCount = 0;
  return true;
}

}  // namespace face_roi
