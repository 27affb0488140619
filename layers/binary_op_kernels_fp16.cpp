// Half-precision builds of the element-wise loops, on 8-lane (F16) and 4-lane (F16Lane4) half
// vectors. Built with half-precision arithmetic: call only on a processor that has it. The 4-lane
// build is what a half-precision run would take where the 8-lane kernels are not chosen; it computes
// in half precision as well.
#include <arm_fp16.h>
#include <arm_neon.h>

#include "layers/binary_op_impl.h"
#include "layers/binary_op_kernels.h"
#include "layers/neon_math.h"

namespace face_roi::simd::raw {
namespace {

inline float16_t asHalf(uint16_t bits) { return neon::halfFromBits(bits); }
inline uint16_t asBits(float16_t h) { return neon::bitsFromHalf(h); }

using neon::laneMax;
using neon::laneMin;

// A store step computed on one widened value, in single precision.
template <int kPost>
inline float postF32(float r, const BinaryPost& p) {
  switch (kPost) {
    case 1: return laneMax(r, 0.0f);
    case 2: return laneMin(laneMax(r, 0.0f), p.upper);
    case 6: return laneMax(r, 0.0f) + p.slope * laneMin(r, 0.0f);
    default: return r;
  }
}

template <int kOp>
inline float16_t halfOp(float16_t a, float16_t b) {
  if constexpr (kOp == 0) return vaddh_f16(a, b);
  if constexpr (kOp == 1) return vsubh_f16(a, b);
  if constexpr (kOp == 2) return vmulh_f16(a, b);
  if constexpr (kOp == 3) return vdivh_f16(a, b);
}

// What the two half builds share: the scalar arithmetic.
struct HalfScalars {
  using E = uint16_t;
  // The scalar store step runs in single precision on the widened result, the vector one in half.
  static constexpr bool kVectorPostIsScalarPost = false;
  // Same-shape remainder: Add and Sub widen both elements and compute the operation and the store
  // step in single precision, rounding once; Mul and Div compute in half precision.
  template <int kOp, int kPost>
  static E sameScalar(E a, E b, const BinaryPost& p) {
    if constexpr (kOp <= 1) {
      float x = neon::halfToFloat(a), y = neon::halfToFloat(b);
      float r = kOp == 0 ? x + y : x - y;
      return neon::floatToHalf(postF32<kPost>(r, p));
    } else {
      return asBits(halfOp<kOp>(asHalf(a), asHalf(b)));
    }
  }
  // An element computed on its own: the operation in half precision, a store step in single precision
  // on the widened result, rounded once.
  template <int kOp, int kPost>
  static E oneScalar(E a, E b, const BinaryPost& p) {
    float16_t r = halfOp<kOp>(asHalf(a), asHalf(b));
    if constexpr (kPost == 0) {
      return asBits(r);
    } else {
      return neon::floatToHalf(postF32<kPost>(static_cast<float>(r), p));
    }
  }
};

struct H8 : HalfScalars {
  using V = float16x8_t;
  static constexpr size_t kLanes = 8;
  struct PostV {
    int32_t kind;
    V upper;
    V slope;
  };
  static PostV makePost(const BinaryPost& p) {
    return {p.kind, vdupq_n_f16(static_cast<float16_t>(p.upper)), vdupq_n_f16(static_cast<float16_t>(p.slope))};
  }
  static V load(const E* p) { return vreinterpretq_f16_u16(vld1q_u16(p)); }
  static void store(E* p, V v) { vst1q_u16(p, vreinterpretq_u16_f16(v)); }
  using V4 = float16x8x4_t;
  static V4 load4(const E* p) {
    const uint16x8x4_t u = vld1q_u16_x4(p);
    return {{vreinterpretq_f16_u16(u.val[0]), vreinterpretq_f16_u16(u.val[1]), vreinterpretq_f16_u16(u.val[2]),
             vreinterpretq_f16_u16(u.val[3])}};
  }
  static void store4(E* p, V4 v) {
    vst1q_u16_x4(p, {{vreinterpretq_u16_f16(v.val[0]), vreinterpretq_u16_f16(v.val[1]),
                      vreinterpretq_u16_f16(v.val[2]), vreinterpretq_u16_f16(v.val[3])}});
  }
  static V dupElem(E x) { return vdupq_n_f16(asHalf(x)); }
  template <int kOp>
  static V op(V a, V b) {
    if constexpr (kOp == 0) return vaddq_f16(a, b);
    if constexpr (kOp == 1) return vsubq_f16(a, b);
    if constexpr (kOp == 2) return vmulq_f16(a, b);
    if constexpr (kOp == 3) return vdivq_f16(a, b);
  }
  template <int kPost>
  static V post(V r, const PostV& p) {
    const V zero = vdupq_n_f16(0);
    switch (kPost) {
      case 1: return vmaxq_f16(r, zero);
      case 2: return vminq_f16(vmaxq_f16(r, zero), p.upper);
      case 6: return vaddq_f16(vmaxq_f16(r, zero), vmulq_f16(p.slope, vminq_f16(r, zero)));
      default: return r;
    }
  }
};

struct H4 : HalfScalars {
  using V = float16x4_t;
  static constexpr size_t kLanes = 4;
  struct PostV {
    int32_t kind;
    V upper;
    V slope;
  };
  static PostV makePost(const BinaryPost& p) {
    return {p.kind, vdup_n_f16(static_cast<float16_t>(p.upper)), vdup_n_f16(static_cast<float16_t>(p.slope))};
  }
  static V load(const E* p) { return vreinterpret_f16_u16(vld1_u16(p)); }
  static void store(E* p, V v) { vst1_u16(p, vreinterpret_u16_f16(v)); }
  using V4 = float16x4x4_t;
  static V4 load4(const E* p) {
    const uint16x4x4_t u = vld1_u16_x4(p);
    return {{vreinterpret_f16_u16(u.val[0]), vreinterpret_f16_u16(u.val[1]), vreinterpret_f16_u16(u.val[2]),
             vreinterpret_f16_u16(u.val[3])}};
  }
  static void store4(E* p, V4 v) {
    vst1_u16_x4(p, {{vreinterpret_u16_f16(v.val[0]), vreinterpret_u16_f16(v.val[1]),
                     vreinterpret_u16_f16(v.val[2]), vreinterpret_u16_f16(v.val[3])}});
  }
  static V dupElem(E x) { return vdup_n_f16(asHalf(x)); }
  template <int kOp>
  static V op(V a, V b) {
    if constexpr (kOp == 0) return vadd_f16(a, b);
    if constexpr (kOp == 1) return vsub_f16(a, b);
    if constexpr (kOp == 2) return vmul_f16(a, b);
    if constexpr (kOp == 3) return vdiv_f16(a, b);
  }
  template <int kPost>
  static V post(V r, const PostV& p) {
    const V zero = vdup_n_f16(0);
    switch (kPost) {
      case 1: return vmax_f16(r, zero);
      case 2: return vmin_f16(vmax_f16(r, zero), p.upper);
      case 6: return vadd_f16(vmax_f16(r, zero), vmul_f16(p.slope, vmin_f16(r, zero)));
      default: return r;
    }
  }
};

}  // namespace

// Same shape: 32 halves (4 vectors of 8) or 16 halves (4 vectors of 4) per block.
void binarySameF16(const uint16_t* a, const uint16_t* b, uint16_t* out, size_t n, const BinaryArgs& args) {
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::sameLoop<H8, decltype(op)::value, decltype(post)::value, 4>(a, b, out, n, args.post); });
}
void binarySameF16Lane4(const uint16_t* a, const uint16_t* b, uint16_t* out, size_t n,
                        const BinaryArgs& args) {
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::sameLoop<H4, decltype(op)::value, decltype(post)::value, 4>(a, b, out, n, args.post); });
}

void binaryPixelF16(const uint16_t* pix, const uint16_t* full, uint16_t* out, size_t pixels, size_t c,
                    bool pixFirst, const BinaryArgs& args) {
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::pixelLoop<H8, decltype(op)::value, decltype(post)::value, 1>(pix, full, out, pixels, c, pixFirst, args.post);
  });
}
void binaryPixelF16Lane4(const uint16_t* pix, const uint16_t* full, uint16_t* out, size_t pixels,
                         size_t c, bool pixFirst, const BinaryArgs& args) {
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::pixelLoop<H4, decltype(op)::value, decltype(post)::value, 1>(pix, full, out, pixels, c, pixFirst, args.post);
  });
}

void binaryChannelF16(const uint16_t* vec, const uint16_t* full, uint16_t* out, size_t pixels, size_t c,
                      bool vecFirst, const BinaryArgs& args) {
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::channelLoop<H8, decltype(op)::value, decltype(post)::value, 1>(vec, full, out, pixels, c, vecFirst, args.post);
  });
}
void binaryChannelF16Lane4(const uint16_t* vec, const uint16_t* full, uint16_t* out, size_t pixels,
                           size_t c, bool vecFirst, const BinaryArgs& args) {
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::channelLoop<H4, decltype(op)::value, decltype(post)::value, 1>(vec, full, out, pixels, c, vecFirst, args.post);
  });
}

// The two half builds share one element-by-element loop.
void binaryBroadcastF16(const uint16_t* a, Extent3 ea, const uint16_t* b, Extent3 eb, uint16_t* out,
                        Extent3 eo, const BinaryArgs& args) {
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::broadcastLoop<H8, decltype(op)::value, decltype(post)::value>(a, ea, b, eb, out, eo, args.post);
  });
}

}  // namespace face_roi::simd::raw
