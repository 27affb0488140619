// Loop templates of the element-wise kernels, shared by the fp32 and the half-precision builds. A
// build supplies a traits type (element, vector, lane count, the vector and scalar operations) and
// instantiates the loops; see binary_op_kernels.cpp and binary_op_kernels_fp16.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "layers/binary_op_kernels.h"

namespace face_roi::simd::raw::binary_impl {

// Calls f with the operation code as a compile-time constant; codes outside 0..3 do nothing.
template <typename F>
inline void withOp(int32_t op, F&& f) {
  switch (op) {
    case 0: f(std::integral_constant<int, 0>{}); break;
    case 1: f(std::integral_constant<int, 1>{}); break;
    case 2: f(std::integral_constant<int, 2>{}); break;
    case 3: f(std::integral_constant<int, 3>{}); break;
    default: break;
  }
}

// Calls f with the store step's kind (0, 1, 2 or 6) as a compile-time constant, so that the loops
// carry no branch on it; any other kind stores the plain result.
template <typename F>
inline void withPost(int32_t kind, F&& f) {
  switch (kind) {
    case 1: f(std::integral_constant<int, 1>{}); break;
    case 2: f(std::integral_constant<int, 2>{}); break;
    case 6: f(std::integral_constant<int, 6>{}); break;
    default: f(std::integral_constant<int, 0>{}); break;
  }
}

// Calls f with both constants.
template <typename F>
inline void withOpAndPost(int32_t op, int32_t post, F&& f) {
  withOp(op, [&](auto o) { withPost(post, [&](auto p) { f(o, p); }); });
}

// Same shape: blocks of kVecs vectors, then the remainder one by one with the build's remainder
// arithmetic (T::sameScalar), which composes the store step exactly as the block does.
template <class T, int kOp, int kPost, size_t kVecs>
void sameLoop(const typename T::E* a, const typename T::E* b, typename T::E* out, size_t n,
              const BinaryPost& post) {
  using V = typename T::V;
  const typename T::PostV pv = T::makePost(post);
  constexpr size_t kBlock = kVecs * T::kLanes;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    V va[kVecs], vb[kVecs];
    // Fully unrolled, so the block stays in registers.
#pragma GCC unroll 16
    for (size_t j = 0; j < kVecs; ++j) {
      va[j] = T::load(a + i + j * T::kLanes);
      vb[j] = T::load(b + i + j * T::kLanes);
    }
#pragma GCC unroll 16
    for (size_t j = 0; j < kVecs; ++j) T::store(out + i + j * T::kLanes, T::template post<kPost>(T::template op<kOp>(va[j], vb[j]), pv));
  }
  for (; i < n; ++i) out[i] = T::template sameScalar<kOp, kPost>(a[i], b[i], post);
}

template <class T, int kOp, int kPost>
inline typename T::E one(typename T::E x, typename T::E y, bool xFirst, const BinaryPost& post) {
  return xFirst ? T::template oneScalar<kOp, kPost>(x, y, post) : T::template oneScalar<kOp, kPost>(y, x, post);
}

// Per pixel: the pixel's single value against every channel of the other input, in channel blocks of
// kVecs vectors, the remaining channels one at a time.
template <class T, int kOp, int kPost, size_t kVecs>
void pixelLoop(const typename T::E* pix, const typename T::E* full, typename T::E* out, size_t pixels,
               size_t c, bool pixFirst, const BinaryPost& post) {
  using V = typename T::V;
  const typename T::PostV pv = T::makePost(post);
  constexpr size_t kBlock = kVecs * T::kLanes;
  for (size_t p = 0; p < pixels; ++p) {
    const typename T::E x = pix[p];
    const V vx = T::dupElem(x);
    const typename T::E* f = full + p * c;
    typename T::E* o = out + p * c;
    size_t k = 0;
    for (; k + kBlock <= c; k += kBlock) {
#pragma GCC unroll 4
      for (size_t j = 0; j < kVecs; ++j) {
        V vf = T::load(f + k + j * T::kLanes);
        V r = pixFirst ? T::template op<kOp>(vx, vf) : T::template op<kOp>(vf, vx);
        T::store(o + k + j * T::kLanes, T::template post<kPost>(r, pv));
      }
    }
    for (; k < c; ++k) o[k] = one<T, kOp, kPost>(x, f[k], pixFirst, post);
  }
}

// Per channel. Add goes pixel by pixel; Mul and Div apply each loaded block of the channel vector to
// four consecutive pixels, the pixels left over one at a time. Sub is not a per-channel operation.
template <class T, int kOp, int kPost, size_t kVecs>
void channelLoop(const typename T::E* vec, const typename T::E* full, typename T::E* out, size_t pixels,
                 size_t c, bool vecFirst, const BinaryPost& post) {
  using V = typename T::V;
  using E = typename T::E;
  if constexpr (kOp == 1) {
    return;
  } else {
    const typename T::PostV pv = T::makePost(post);
    constexpr size_t kBlock = kVecs * T::kLanes;
    auto apply = [&](V v, V f) {
      V r = vecFirst ? T::template op<kOp>(v, f) : T::template op<kOp>(f, v);
      return T::template post<kPost>(r, pv);
    };
    auto pixelsOneByOne = [&](size_t from) {
      for (size_t p = from; p < pixels; ++p) {
        const E* f = full + p * c;
        E* o = out + p * c;
        size_t k = 0;
        for (; k + kBlock <= c; k += kBlock) {
          for (size_t j = 0; j < kVecs; ++j) {
            size_t at = k + j * T::kLanes;
            T::store(o + at, apply(T::load(vec + at), T::load(f + at)));
          }
        }
        for (; k < c; ++k) o[k] = one<T, kOp, kPost>(vec[k], f[k], vecFirst, post);
      }
    };
    if constexpr (kOp == 0) {
      pixelsOneByOne(0);
    } else {
      size_t p = 0;
      for (; p + 4 <= pixels; p += 4) {
        size_t k = 0;
        for (; k + kBlock <= c; k += kBlock) {
          for (size_t j = 0; j < kVecs; ++j) {
            size_t at = k + j * T::kLanes;
            const V v = T::load(vec + at);
            for (size_t q = 0; q < 4; ++q) {
              size_t base = (p + q) * c + at;
              T::store(out + base, apply(v, T::load(full + base)));
            }
          }
        }
        for (; k < c; ++k) {
          for (size_t q = 0; q < 4; ++q) {
            size_t base = (p + q) * c + k;
            out[base] = one<T, kOp, kPost>(vec[k], full[base], vecFirst, post);
          }
        }
      }
      pixelsOneByOne(p);
    }
  }
}

// One input a single value (a scalar constant), the other of the output's shape: the value against n
// elements in vectors, the rest one by one, with the broadcast's own per-element arithmetic
// (T::oneScalar). The vectors give the same bits: each element gets the one IEEE operation and, for a
// build whose vector store step is its scalar one (T::kVectorPostIsScalarPost), the same store step.
template <class T, int kOp, int kPost>
void scalarLoop(typename T::E x, const typename T::E* full, typename T::E* out, size_t n, bool xFirst,
                const BinaryPost& post) {
  using V = typename T::V;
  const typename T::PostV pv = T::makePost(post);
  const V vx = T::dupElem(x);
  constexpr size_t kVecs = 4;
  constexpr size_t kBlock = kVecs * T::kLanes;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    // Four vectors moved with one load and one store instruction.
    typename T::V4 vf = T::load4(full + i);
#pragma GCC unroll 4
    for (size_t j = 0; j < kVecs; ++j) {
      const V r = xFirst ? T::template op<kOp>(vx, vf.val[j]) : T::template op<kOp>(vf.val[j], vx);
      vf.val[j] = T::template post<kPost>(r, pv);
    }
    T::store4(out + i, vf);
  }
  for (; i < n; ++i) out[i] = one<T, kOp, kPost>(x, full[i], xFirst, post);
}

inline bool sameExtent(Extent3 a, Extent3 b) { return a.h == b.h && a.w == b.w && a.c == b.c; }
inline bool singleValue(Extent3 e) { return e.h == 1 && e.w == 1 && e.c == 1; }

// General broadcast, element by element, each input index clamped to the input's last position. The
// channel index of an input whose channel count is the output's or 1 needs no clamp per element.
template <class T, int kOp, int kPost>
void broadcastLoop(const typename T::E* a, Extent3 ea, const typename T::E* b, Extent3 eb,
                   typename T::E* out, Extent3 eo, const BinaryPost& post) {
  if constexpr (kPost == 0 || T::kVectorPostIsScalarPost) {
    const size_t n = static_cast<size_t>(eo.h) * static_cast<size_t>(eo.w) * static_cast<size_t>(eo.c);
    if (singleValue(eb) && sameExtent(ea, eo)) return scalarLoop<T, kOp, kPost>(b[0], a, out, n, false, post);
    if (singleValue(ea) && sameExtent(eb, eo)) return scalarLoop<T, kOp, kPost>(a[0], b, out, n, true, post);
  }
  const bool plainA = ea.c == eo.c || ea.c == 1;
  const bool plainB = eb.c == eo.c || eb.c == 1;
  const size_t stepA = ea.c == 1 ? 0 : 1, stepB = eb.c == 1 ? 0 : 1;
  size_t o = 0;
  for (int32_t h = 0; h < eo.h; ++h) {
    const int32_t ha = h < ea.h - 1 ? h : ea.h - 1;
    const int32_t hb = h < eb.h - 1 ? h : eb.h - 1;
    for (int32_t w = 0; w < eo.w; ++w) {
      const int32_t wa = w < ea.w - 1 ? w : ea.w - 1;
      const int32_t wb = w < eb.w - 1 ? w : eb.w - 1;
      const typename T::E* rowA = a + (static_cast<size_t>(ha) * ea.w + wa) * ea.c;
      const typename T::E* rowB = b + (static_cast<size_t>(hb) * eb.w + wb) * eb.c;
      if (plainA && plainB) {
        for (int32_t c = 0; c < eo.c; ++c, ++o) {
          out[o] = T::template oneScalar<kOp, kPost>(rowA[c * stepA], rowB[c * stepB], post);
        }
        continue;
      }
      for (int32_t c = 0; c < eo.c; ++c, ++o) {
        const int32_t ca = c < ea.c - 1 ? c : ea.c - 1;
        const int32_t cb = c < eb.c - 1 ? c : eb.c - 1;
        out[o] = T::template oneScalar<kOp, kPost>(rowA[ca], rowB[cb], post);
      }
    }
  }
}

}  // namespace face_roi::simd::raw::binary_impl
