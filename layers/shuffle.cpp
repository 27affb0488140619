#include "layers/shuffle.h"

#include <arm_neon.h>

#include "layers/layer_factories.h"
#include "layers/layer_util.h"

namespace face_roi {
namespace {



// Even/odd separation and interleaving, 8 floats or 16 halves per vector step, then one step of half
// that width, the rest one by one.
template <typename T>
struct Mover;

template <>
struct Mover<float> {
  static constexpr size_t kPairs = 4;
  static void split(const float* in, float* evens, float* odds) {
    float32x4x2_t v = vld2q_f32(in);
    vst1q_f32(evens, v.val[0]);
    vst1q_f32(odds, v.val[1]);
  }
  static void zip(const float* a, const float* b, float* out) {
    float32x4x2_t v = {{vld1q_f32(a), vld1q_f32(b)}};
    vst2q_f32(out, v);
  }
  static constexpr size_t kHalfPairs = 2;
  static void splitHalf(const float* in, float* evens, float* odds) {
    float32x2x2_t v = vld2_f32(in);
    vst1_f32(evens, v.val[0]);
    vst1_f32(odds, v.val[1]);
  }
  static void zipHalf(const float* a, const float* b, float* out) {
    float32x2x2_t v = {{vld1_f32(a), vld1_f32(b)}};
    vst2_f32(out, v);
  }
};

template <>
struct Mover<uint16_t> {
  static constexpr size_t kPairs = 8;
  static void split(const uint16_t* in, uint16_t* evens, uint16_t* odds) {
    uint16x8x2_t v = vld2q_u16(in);
    vst1q_u16(evens, v.val[0]);
    vst1q_u16(odds, v.val[1]);
  }
  static void zip(const uint16_t* a, const uint16_t* b, uint16_t* out) {
    uint16x8x2_t v = {{vld1q_u16(a), vld1q_u16(b)}};
    vst2q_u16(out, v);
  }
  static constexpr size_t kHalfPairs = 4;
  static void splitHalf(const uint16_t* in, uint16_t* evens, uint16_t* odds) {
    uint16x4x2_t v = vld2_u16(in);
    vst1_u16(evens, v.val[0]);
    vst1_u16(odds, v.val[1]);
  }
  static void zipHalf(const uint16_t* a, const uint16_t* b, uint16_t* out) {
    uint16x4x2_t v = {{vld1_u16(a), vld1_u16(b)}};
    vst2_u16(out, v);
  }
};

// evens[j] := in[2j], odds[j] := in[2j + 1] for j < m.
template <typename T>
void separate(const T* in, T* evens, T* odds, size_t m) {
  size_t j = 0;
  for (; j + Mover<T>::kPairs <= m; j += Mover<T>::kPairs) Mover<T>::split(in + 2 * j, evens + j, odds + j);
  if (j + Mover<T>::kHalfPairs <= m) {
    Mover<T>::splitHalf(in + 2 * j, evens + j, odds + j);
    j += Mover<T>::kHalfPairs;
  }
  for (; j < m; ++j) {
    evens[j] = in[2 * j];
    odds[j] = in[2 * j + 1];
  }
}

// out[2j] := a[j], out[2j + 1] := b[j] for j < m.
template <typename T>
void interleave(const T* a, const T* b, T* out, size_t m) {
  size_t j = 0;
  for (; j + Mover<T>::kPairs <= m; j += Mover<T>::kPairs) Mover<T>::zip(a + j, b + j, out + 2 * j);
  if (j + Mover<T>::kHalfPairs <= m) {
    Mover<T>::zipHalf(a + j, b + j, out + 2 * j);
    j += Mover<T>::kHalfPairs;
  }
  for (; j < m; ++j) {
    out[2 * j] = a[j];
    out[2 * j + 1] = b[j];
  }
}

// The network's group-2 split into two outputs, with kM values per half of a pixel: the interleaving
// of each half of A with the same half of B, its length fixed so that the copies are straight vector
// code.
template <typename T, size_t kM, size_t kJ = 0>
inline void interleaveFixed(const T* a, const T* b, T* out) {
  if constexpr (kJ + Mover<T>::kPairs <= kM) {
    Mover<T>::zip(a + kJ, b + kJ, out + 2 * kJ);
    interleaveFixed<T, kM, kJ + Mover<T>::kPairs>(a, b, out);
  } else if constexpr (kJ + Mover<T>::kHalfPairs <= kM) {
    Mover<T>::zipHalf(a + kJ, b + kJ, out + 2 * kJ);
    interleaveFixed<T, kM, kJ + Mover<T>::kHalfPairs>(a, b, out);
  } else if constexpr (kJ < kM) {
    out[2 * kJ] = a[kJ];
    out[2 * kJ + 1] = b[kJ];
    interleaveFixed<T, kM, kJ + 1>(a, b, out);
  }
}

template <typename T, size_t kM>
void interleaveHalves(const T* a, const T* b, T* out0, T* out1, size_t pixels) {
  for (size_t p = 0; p < pixels; ++p) {
    interleaveFixed<T, kM>(a, b, out0);
    interleaveFixed<T, kM>(a + kM, b + kM, out1);
    a += 2 * kM;
    b += 2 * kM;
    out0 += 2 * kM;
    out1 += 2 * kM;
  }
}

// The fixed-length form for the half lengths the network has (and their neighbours); false for others.
template <typename T>
bool interleaveHalvesOf(size_t m, const T* a, const T* b, T* out0, T* out1, size_t pixels) {
  switch (m) {
    case 2: interleaveHalves<T, 2>(a, b, out0, out1, pixels); return true;
    case 4: interleaveHalves<T, 4>(a, b, out0, out1, pixels); return true;
    case 6: interleaveHalves<T, 6>(a, b, out0, out1, pixels); return true;
    case 8: interleaveHalves<T, 8>(a, b, out0, out1, pixels); return true;
    case 12: interleaveHalves<T, 12>(a, b, out0, out1, pixels); return true;
    case 16: interleaveHalves<T, 16>(a, b, out0, out1, pixels); return true;
    default: return false;
  }
}

template <typename T>
int shuffleImpl(core::Shuffle* sh) {
  if (sh == nullptr || sh->group < 1) return 0;
  Tensor* in = layers::input(*sh, 0);
  Tensor* out = layers::output(*sh, 0);
  if (in == nullptr || out == nullptr) return 0;
  const size_t pixels = layers::pixels(*out);
  const size_t g = static_cast<size_t>(sh->group);
  const size_t c = layers::dimOr0(in->dims[3]);
  // The shuffle permutes the channels of a pixel: the output has the input's channel count.
  if (pixels == 0 || c == 0) return 1;
  if (layers::dimOr0(out->dims[3]) != c) return 0;
  const T* src = layers::plainData<T>(in);
  T* dst = layers::plainData<T>(out);
  if (src == nullptr || dst == nullptr || layers::capacity(*in, layers::slotOf<T>()) < pixels * c || layers::capacity(*out, layers::slotOf<T>()) < pixels * c) return 0;
  const size_t k = c / g;
  // The two vector forms are the permutation only when the group divides the channels; any other
  // group takes the general formula, which writes every channel.
  const bool divides = c % g == 0;
  for (size_t p = 0; p < pixels; ++p) {
    const T* x = src + p * c;
    T* y = dst + p * c;
    if (divides && k == 2) {
      separate(x, y, y + g, g);
    } else if (divides && g == 2) {
      interleave(x, x + c / 2, y, c / 2);
    } else {
      for (size_t ch = 0; ch < c; ++ch) y[ch] = x[(ch % g) * k + ch / g];
    }
  }
  return 1;
}

template <typename T>
int shuffleSplit2Impl(core::ShuffleSplit2* ss) {
  if (ss == nullptr || ss->inputs.size() < 2 || ss->outputs.empty()) return 0;
  Tensor* a = ss->inputs[0];
  Tensor* b = ss->inputs[1];
  Tensor* o0 = ss->outputs[0];
  const bool two = ss->outputs.size() == 2;
  Tensor* o1 = two ? ss->outputs[1] : nullptr;
  if (a == nullptr || b == nullptr || o0 == nullptr || (two && o1 == nullptr)) return 0;

  const size_t cin = layers::dimOr0(a->dims[3]);
  const size_t total = 2 * cin;  // channels of the joined X = [A, B]
  const size_t c = layers::dimOr0(o0->dims[3]);
  const size_t pixels = layers::pixels(*o0);
  if (ss->group < 1 || cin == 0 || total % static_cast<size_t>(ss->group) != 0) return 0;
  // Both inputs carry cin channels; the outputs hold X's channels whole or as two halves.
  if (layers::dimOr0(b->dims[3]) != cin || (two ? c != cin || layers::dimOr0(o1->dims[3]) != cin : c != total)) return 0;
  if (pixels == 0) return 1;
  const T* pa = layers::plainData<T>(a);
  const T* pb = layers::plainData<T>(b);
  T* q0 = layers::plainData<T>(o0);
  T* q1 = two ? layers::plainData<T>(o1) : nullptr;
  if (pa == nullptr || pb == nullptr || q0 == nullptr || (two && q1 == nullptr)) return 0;
  if (layers::capacity(*a, layers::slotOf<T>()) < pixels * cin || layers::capacity(*b, layers::slotOf<T>()) < pixels * cin || layers::capacity(*o0, layers::slotOf<T>()) < pixels * c ||
      (two && layers::capacity(*o1, layers::slotOf<T>()) < pixels * c)) {
    return 0;
  }

  const size_t g = static_cast<size_t>(ss->group);
  const size_t perGroup = total / g;
  // The case is the same for every pixel: chosen once, so that the pixel loop holds only the copies.
  enum class Form { EvensOdds2, Interleave2, EvensOdds1, Interleave1, General };
  const Form form = two && g == c && c % 2 == 0    ? Form::EvensOdds2
                    : two && g == 2 && c % 2 == 0  ? Form::Interleave2
                    : !two && g == c / 2 && c % 4 == 0 ? Form::EvensOdds1
                    : !two && g == 2 && c % 4 == 0 ? Form::Interleave1
                                                   : Form::General;
  if (form == Form::Interleave2 && interleaveHalvesOf(c / 2, pa, pb, q0, q1, pixels)) return 1;
  for (size_t p = 0; p < pixels; ++p) {
    const T* x0 = pa + p * cin;
    const T* x1 = pb + p * cin;
    T* y0 = q0 + p * c;
    T* y1 = two ? q1 + p * c : nullptr;
    switch (form) {
      case Form::EvensOdds2:
        // Y is X's even channels, then its odd ones.
        separate(x0, y0, y1, c / 2);
        separate(x1, y0 + c / 2, y1 + c / 2, c / 2);
        break;
      case Form::Interleave2:
        // Y is A and B interleaved value by value.
        interleave(x0, x1, y0, c / 2);
        interleave(x0 + c / 2, x1 + c / 2, y1, c / 2);
        break;
      case Form::EvensOdds1:
        separate(x0, y0, y0 + c / 2, c / 4);
        separate(x1, y0 + c / 4, y0 + c / 2 + c / 4, c / 4);
        break;
      case Form::Interleave1:
        interleave(x0, x1, y0, c / 4);
        interleave(x0 + c / 4, x1 + c / 4, y0 + c / 2, c / 4);
        break;
      case Form::General:
        // Any other group that divides X's channels: Y[i] = X[(i mod g) (2 cin / g) + i / g].
        for (size_t i = 0; i < total; ++i) {
          const size_t s = (i % g) * perGroup + i / g;
          const T v = s < cin ? x0[s] : x1[s - cin];
          if (two) {
            (i < c ? y0[i] : y1[i - c]) = v;
          } else {
            y0[i] = v;
          }
        }
        break;
    }
  }
  return 1;
}

}  // namespace

namespace core {

Shuffle::Shuffle(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  init(node, tensors, constants, -1, 1, true);
  if (node != nullptr) group = node->params[0];
}

bool Shuffle::reshape() {
  // A group below 1 names no grouping of the channels (and would divide by zero).
  if (group < 1) return false;
  return Layer::reshape();
}

}  // namespace core

namespace simd {

// The public kernels take any layer and check it; the layers' own forwards know what they are and skip
// the dynamic_cast, which costs as much as a small layer's copies.
int shuffleF32(Layer* layer) { return shuffleImpl<float>(dynamic_cast<core::Shuffle*>(layer)); }
int shuffleF16(Layer* layer) { return shuffleImpl<uint16_t>(dynamic_cast<core::Shuffle*>(layer)); }
int shuffleSplit2F32(Layer* layer) { return shuffleSplit2Impl<float>(dynamic_cast<core::ShuffleSplit2*>(layer)); }
int shuffleSplit2F16(Layer* layer) { return shuffleSplit2Impl<uint16_t>(dynamic_cast<core::ShuffleSplit2*>(layer)); }

int Shuffle::forward(core::RunEnv* env) {
  return env != nullptr && env->fp16 ? shuffleImpl<uint16_t>(this) : shuffleImpl<float>(this);
}

int ShuffleSplit2::forward(core::RunEnv* env) {
  return env != nullptr && env->fp16 ? shuffleSplit2Impl<uint16_t>(this) : shuffleSplit2Impl<float>(this);
}

}  // namespace simd

Layer* createSimdShuffle(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new simd::Shuffle(node, tensors, constants);
}

Layer* createSimdShuffleSplit2(const NodeDef* node, TensorMap* tensors, TensorMap* constants) {
  return new simd::ShuffleSplit2(node, tensors, constants);
}

}  // namespace face_roi
