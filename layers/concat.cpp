#include "layers/concat.h"

#include <arm_neon.h>

#include <cstring>

#include "layers/layer_factories.h"
#include "layers/layer_util.h"
#include "runtime/cpu_info.h"

namespace face_roi {
namespace {

using layers::PointerTable;


// The inputs' data and run lengths, checked against the output's outer count so that no copy reads
// past an input or writes past the output.
template <typename T>
struct Joint {
  explicit Joint(size_t n) : src(n), run(n) {}
  PointerTable<const T*> src;
  PointerTable<size_t> run;
  T* out = nullptr;
  size_t outer = 0;
};

template <typename T>
bool gather(core::Concat* cat, Joint<T>* j) {
  Tensor* out = layers::output(*cat, 0);
  if (out == nullptr) return false;
  const bool channels = cat->axis == 3;
  const size_t h = layers::dimOr0(out->dims[1]), w = layers::dimOr0(out->dims[2]);
  j->outer = channels ? h * w : h;
  size_t total = 0;
  for (size_t i = 0; i < cat->inputs.size(); ++i) {
    Tensor* in = cat->inputs[i];
    if (in == nullptr) return false;
    j->run[i] = channels ? layers::dimOr0(in->dims[3]) : layers::dimOr0(in->dims[2]) * layers::dimOr0(in->dims[3]);
    j->src[i] = layers::plainData<T>(in);
    if (j->src[i] == nullptr || layers::capacity(*in, layers::slotOf<T>()) < j->outer * j->run[i]) return false;
    total += j->run[i];
  }
  j->out = layers::plainData<T>(out);
  return j->out != nullptr && layers::capacity(*out, layers::slotOf<T>()) >= j->outer * total;
}

template <typename T, size_t kBlock>
int concatImpl(Layer* layer) {
  auto* cat = dynamic_cast<core::Concat*>(layer);
  if (cat == nullptr || cat->inputs.empty()) return 0;
  const size_t n = cat->inputs.size();
  Joint<T> j(n);
  if (!gather(cat, &j)) return 0;
  T* o = j.out;
  if (cat->axis == 3 && (n == 2 || n == 3)) {
    // Short channel runs: vector blocks and a scalar tail beat a library call per run. The sources
    // and runs are held in locals, since the copies could otherwise alias the tables.
    const T* a = j.src[0];
    const T* b = j.src[1];
    const T* c = n == 3 ? j.src[2] : nullptr;
    const size_t ra = j.run[0], rb = j.run[1], rc = n == 3 ? j.run[2] : 0;
    for (size_t p = 0; p < j.outer; ++p) {
      layers::copyValues<T, kBlock>(o, a + p * ra, ra);
      o += ra;
      layers::copyValues<T, kBlock>(o, b + p * rb, rb);
      o += rb;
      if (c != nullptr) {
        layers::copyValues<T, kBlock>(o, c + p * rc, rc);
        o += rc;
      }
    }
    return 1;
  }
  for (size_t p = 0; p < j.outer; ++p) {
    for (size_t i = 0; i < n; ++i) {
      if (j.run[i] != 0) std::memcpy(o, j.src[i] + p * j.run[i], j.run[i] * sizeof(T));
      o += j.run[i];
    }
  }
  return 1;
}

// Two inputs of three channels each: per pixel the three values of each, bits unchanged.
template <typename T>
int concat3Plus3(core::Concat* cat) {
  Joint<T> j(2);
  if (!gather(cat, &j)) return 0;
  const T* a = j.src[0];
  const T* b = j.src[1];
  T* o = j.out;
  for (size_t p = 0; p < j.outer; ++p) {
    o[6 * p] = a[3 * p];
    o[6 * p + 1] = a[3 * p + 1];
    o[6 * p + 2] = a[3 * p + 2];
    o[6 * p + 3] = b[3 * p];
    o[6 * p + 4] = b[3 * p + 1];
    o[6 * p + 5] = b[3 * p + 2];
  }
  return 1;
}

}  // namespace

namespace ref {

int concatF32(Layer* layer) {
  auto* cat = dynamic_cast<core::Concat*>(layer);
  if (cat == nullptr || cat->inputs.empty() || (cat->axis != 2 && cat->axis != 3)) return 1;
  Joint<float> j(cat->inputs.size());
  if (!gather(cat, &j)) return 0;
  // One value at a time, rows (axis 2) or pixels (axis 3) in order.
  float* o = j.out;
  for (size_t p = 0; p < j.outer; ++p) {
    for (size_t i = 0; i < cat->inputs.size(); ++i) {
      for (size_t k = 0; k < j.run[i]; ++k) *o++ = j.src[i][p * j.run[i] + k];
    }
  }
  return 1;
}

int Concat::forward(core::RunEnv*) {
  if (quantMode != 0) return 0;  // quantised joins are not built
  return ref::concatF32(this);
}

}  // namespace ref

namespace simd {

int concatF32(Layer* layer) { return concatImpl<float, 4>(layer); }
int concatF16(Layer* layer) { return concatImpl<uint16_t, 8>(layer); }
int concatF16Lane4(Layer* layer) { return concatImpl<uint16_t, 4>(layer); }

int Concat::forward(core::RunEnv* env) {
  if (quantMode != 0) return ref::Concat::forward(env);
  const bool fp16Arithmetic = cpuInfo().fp16Arithmetic;
  if (env == nullptr || !env->fp16) return simd::concatF32(this);
  return fp16Arithmetic ? simd::concatF16(this) : simd::concatF16Lane4(this);
}

}  // namespace simd

namespace arm {

int concatC1C1F32(Layer* layer) {
  auto* cat = dynamic_cast<core::Concat*>(layer);
  if (cat == nullptr || cat->inputs.size() != 2) return 0;
  Joint<float> j(2);
  if (!gather(cat, &j)) return 0;
  size_t p = 0;
  for (; p + 4 <= j.outer; p += 4) {
    float32x4x2_t v = {{vld1q_f32(j.src[0] + p), vld1q_f32(j.src[1] + p)}};
    vst2q_f32(j.out + 2 * p, v);
  }
  for (; p < j.outer; ++p) {
    j.out[2 * p] = j.src[0][p];
    j.out[2 * p + 1] = j.src[1][p];
  }
  return 1;
}

int concatC1C1F16(Layer* layer) {
  auto* cat = dynamic_cast<core::Concat*>(layer);
  if (cat == nullptr || cat->inputs.size() != 2) return 0;
  Joint<uint16_t> j(2);
  if (!gather(cat, &j)) return 0;
  size_t p = 0;
  for (; p + 8 <= j.outer; p += 8) {
    uint16x8x2_t v = {{vld1q_u16(j.src[0] + p), vld1q_u16(j.src[1] + p)}};
    vst2q_u16(j.out + 2 * p, v);
  }
  for (; p < j.outer; ++p) {
    j.out[2 * p] = j.src[0][p];
    j.out[2 * p + 1] = j.src[1][p];
  }
  return 1;
}

int Concat::forward(core::RunEnv* env) {
  const bool fp16 = env != nullptr && env->fp16;
  if (axis == 3 && inputs.size() == 2 && inputs[0] != nullptr && inputs[1] != nullptr) {
    const int32_t c0 = inputs[0]->dims[3], c1 = inputs[1]->dims[3];
    if (c0 == 3 && c1 == 3) return fp16 ? concat3Plus3<uint16_t>(this) : concat3Plus3<float>(this);
    if (c0 == 1 && c1 == 1) return fp16 ? concatC1C1F16(this) : concatC1C1F32(this);
  }
  return simd::Concat::forward(env);
}

}  // namespace arm

Layer* createArmConcat(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new arm::Concat(node, tensors, constants);
}

}  // namespace face_roi
