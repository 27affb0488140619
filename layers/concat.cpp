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

// Two runs of kBytes bytes per pixel (the network's channel joins: 8 + 8 and 12 + 12 channels): each
// run is one fixed-size copy, a few register loads and stores, two pixels per step.
template <size_t kBytes>
void joinEqualRuns(const uint8_t* a, const uint8_t* b, uint8_t* o, size_t pixels) {
  size_t p = 0;
  for (; p + 2 <= pixels; p += 2) {
    std::memcpy(o, a, kBytes);
    std::memcpy(o + kBytes, b, kBytes);
    std::memcpy(o + 2 * kBytes, a + kBytes, kBytes);
    std::memcpy(o + 3 * kBytes, b + kBytes, kBytes);
    a += 2 * kBytes;
    b += 2 * kBytes;
    o += 4 * kBytes;
  }
  if (p < pixels) {
    std::memcpy(o, a, kBytes);
    std::memcpy(o + kBytes, b, kBytes);
  }
}

// The fixed-size join for two equal runs of a size it is built for; false for any other.
bool joinEqualRunsOf(size_t bytes, const void* a, const void* b, void* o, size_t pixels) {
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  auto* po = static_cast<uint8_t*>(o);
  switch (bytes) {
    case 8: joinEqualRuns<8>(pa, pb, po, pixels); return true;
    case 16: joinEqualRuns<16>(pa, pb, po, pixels); return true;
    case 24: joinEqualRuns<24>(pa, pb, po, pixels); return true;
    case 32: joinEqualRuns<32>(pa, pb, po, pixels); return true;
    case 48: joinEqualRuns<48>(pa, pb, po, pixels); return true;
    case 64: joinEqualRuns<64>(pa, pb, po, pixels); return true;
    default: return false;
  }
}

template <typename T, size_t kBlock>
int concatImpl(core::Concat* cat) {
  if (cat == nullptr || cat->inputs.empty()) return 0;
  const size_t n = cat->inputs.size();
  Joint<T> j(n);
  if (!gather(cat, &j)) return 0;
  T* o = j.out;
  if (cat->axis == 3 && n == 2 && j.run[0] == j.run[1] &&
      joinEqualRunsOf(j.run[0] * sizeof(T), j.src[0], j.src[1], o, j.outer)) {
    return 1;
  }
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

// The public kernels take any layer and check it; the layer's own forward knows what it is and skips
// the dynamic_cast, which costs as much as a small join's copies.
int concatF32(Layer* layer) { return concatImpl<float, 4>(dynamic_cast<core::Concat*>(layer)); }
int concatF16(Layer* layer) { return concatImpl<uint16_t, 8>(dynamic_cast<core::Concat*>(layer)); }
int concatF16Lane4(Layer* layer) { return concatImpl<uint16_t, 4>(dynamic_cast<core::Concat*>(layer)); }

int Concat::forward(core::RunEnv* env) {
  if (quantMode != 0) return ref::Concat::forward(env);
  const bool fp16Arithmetic = cpuInfo().fp16Arithmetic;
  if (env == nullptr || !env->fp16) return concatImpl<float, 4>(this);
  return fp16Arithmetic ? concatImpl<uint16_t, 8>(this) : concatImpl<uint16_t, 4>(this);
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
