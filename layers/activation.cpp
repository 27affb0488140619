#include "layers/activation.h"

#include <algorithm>

#include "layers/activation_kernels.h"
#include "layers/layer_factories.h"
#include "layers/layer_util.h"
#include "runtime/cpu_info.h"

namespace face_roi {
namespace {

namespace raw = simd::raw;
using layers::count;

raw::ActivationParams paramsOf(const core::Activation& act);

struct Buffers {
  void* in = nullptr;
  void* out = nullptr;
  size_t n = 0;
};

// Common start of every kernel: missing buffers of the run precision become zero-filled owned ones,
// and n is input 0's element count. Buffers shorter than that (a shape the layer's reshape would not
// give) bound n, so nothing is read or written past them.
bool prepareBuffers(core::Activation& act, int slot, Buffers* b) {
  Tensor* in = layers::input(act, 0);
  Tensor* out = layers::output(act, 0);
  if (in == nullptr || out == nullptr) return false;
  b->in = in->ensureBuffer(slot);
  b->out = out->ensureBuffer(slot);
  if (b->in == nullptr || b->out == nullptr) return false;
  b->n = std::min({count(*in), layers::capacity(*in, slot), layers::capacity(*out, slot)});
  return true;
}

// PReLU reads one slope per channel. Without a slope tensor the output receives the input unchanged
// (an out-of-place output would otherwise keep stale data while the layer reports success).
template <typename T, typename Prelu>
int runPrelu(core::Activation& act, int slot, const Buffers& b, Prelu prelu) {
  Tensor* in = act.inputs[0];
  if (act.slopes == nullptr) {
    simd::raw::copyUnlessSame(b.in, b.out, b.n, sizeof(T));
    return 1;
  }
  const size_t channels = in->dims[3] > 0 ? static_cast<size_t>(in->dims[3]) : 0;
  size_t rows = 1;
  for (int d = 0; d < 3; ++d) rows *= in->dims[d] > 0 ? static_cast<size_t>(in->dims[d]) : 0;
  const T* slopes = layers::rawBuffer<T>(act.slopes, slot);
  // Refuse what would read or write outside a buffer: fewer slopes than channels, or dims that
  // describe more elements than the buffers hold.
  if (slopes == nullptr || layers::capacity(*act.slopes, slot) < channels || rows * channels > b.n) return 0;
  prelu(static_cast<const T*>(b.in), static_cast<T*>(b.out), rows, channels, slopes);
  return 1;
}

template <typename T, typename Kernel, typename Prelu>
int runActivation(Layer* layer, int slot, Kernel kernel, Prelu prelu) {
  auto* act = dynamic_cast<core::Activation*>(layer);
  Buffers b;
  if (act == nullptr || !prepareBuffers(*act, slot, &b)) return 0;
  if (act->kind == ActivationKind::PReLU) return runPrelu<T>(*act, slot, b, prelu);
  kernel(static_cast<const T*>(b.in), static_cast<T*>(b.out), b.n, paramsOf(*act));
  return 1;
}

raw::ActivationParams paramsOf(const core::Activation& act) {
  raw::ActivationParams p;
  p.kind = act.kind;
  p.upper = act.upper;
  p.slope = act.slope;
  p.low = act.low;
  p.high = act.high;
  p.alpha = act.alpha;
  p.beta = act.beta;
  return p;
}

// The producer's kernel already applied this in-place activation: clear the mark and do nothing.
// The network never calls a marked layer; this serves callers that run the layer directly.
bool consumeProducerMark(Layer* layer) {
  Tensor* in = layers::input(*layer, 0);
  if (in != nullptr && in == layers::output(*layer, 0) && layer->computedByProducer) {
    layer->computedByProducer = false;
    return true;
  }
  return false;
}

}  // namespace

namespace simd {

int activationF32(Layer* layer) {
  return runActivation<float>(layer, kDataFp32, raw::activationF32, raw::preluF32);
}

int activationF16(Layer* layer) {
  return runActivation<uint16_t>(layer, kDataFp16, raw::activationF16, raw::preluF16);
}

int activationF16Lane4(Layer* layer) {
  return runActivation<uint16_t>(layer, kDataFp16, raw::activationF16Lane4, raw::preluF16);
}

int Activation::forward(core::RunEnv* env) {
  if (consumeProducerMark(this)) return 1;
  const bool fp16Arithmetic = cpuInfo().fp16Arithmetic;
  if (env == nullptr || !env->fp16) return activationF32(this);
  return fp16Arithmetic ? activationF16(this) : activationF16Lane4(this);
}

}  // namespace simd

namespace arm {

int sigmoidF32(Layer* layer) {
  return runActivation<float>(
      layer, kDataFp32, [](const float* in, float* out, size_t n, const simd::raw::ActivationParams&) {
        simd::raw::sigmoidArmF32(in, out, n);
      },
      simd::raw::preluF32);
}

int sigmoidF16(Layer* layer) {
  return runActivation<uint16_t>(
      layer, kDataFp16,
      [](const uint16_t* in, uint16_t* out, size_t n, const simd::raw::ActivationParams&) {
        simd::raw::sigmoidArmF16(in, out, n);
      },
      simd::raw::preluF16);
}

int Activation::forward(core::RunEnv* env) {
  if (consumeProducerMark(this)) return 1;
  if (kind != ActivationKind::Sigmoid) return simd::Activation::forward(env);
  return env != nullptr && env->fp16 ? sigmoidF16(this) : sigmoidF32(this);
}

}  // namespace arm

Layer* createArmActivation(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new arm::Activation(node, tensors, constants);
}

Layer* createSimdActivation(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new simd::Activation(node, tensors, constants);
}

}  // namespace face_roi
