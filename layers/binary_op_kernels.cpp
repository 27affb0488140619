// fp32 builds of the element-wise loops: channel blocks of 12, 8 and 4 floats on 4-lane vectors.
#include <arm_neon.h>

#include "layers/binary_op_impl.h"
#include "layers/binary_op_kernels.h"
#include "layers/neon_math.h"

namespace face_roi::simd::raw {
namespace {

using neon::laneMax;
using neon::laneMin;

// The store step on one value, with the same maximum and minimum as the vector code (a NaN stays NaN).
template <int kPost>
inline float postScalar(float r, const BinaryPost& p) {
  switch (kPost) {
    case 1: return laneMax(r, 0.0f);
    // The lower bound comes first, then the cap: with upper 6, a result of 8 becomes 6 and -1
    // becomes 0.
    case 2: return laneMin(laneMax(r, 0.0f), p.upper);
    // One of the two terms is zero for any ordinary number, so no branch on the sign is needed.
    // With slope 0.25, -2 gives 0 + 0.25 * -2 = -0.5, and 3 gives 3 + 0.25 * 0 = 3.
    case 6: return laneMax(r, 0.0f) + p.slope * laneMin(r, 0.0f);
    default: return r;
  }
}

// The traits type the loop templates are instantiated with: they take element, vector, lane count
// and arithmetic from here, so a change to a name or signature must be made in the half-precision
// traits too.
struct F32 {
  using E = float;
  using V = float32x4_t;
  static constexpr size_t kLanes = 4;
  // The vector store step uses the scalar one's maximum, minimum and order of operations.
  static constexpr bool kVectorPostIsScalarPost = true;
  // The store step's parameters spread over all lanes. A loop builds this once before its first
  // block, so no block has to repeat the spreading.
  struct PostV {
    int32_t kind;
    V upper;
    V slope;
  };
  static PostV makePost(const BinaryPost& p) { return {p.kind, vdupq_n_f32(p.upper), vdupq_n_f32(p.slope)}; }
  static V load(const E* p) { return vld1q_f32(p); }
  static void store(E* p, V v) { vst1q_f32(p, v); }
  using V4 = float32x4x4_t;
  // Reads 16 consecutive floats in memory order: val[0] holds elements 0 to 3, val[1] 4 to 7.
  // Unlike vld4q_f32 it does not de-interleave, so store4 has to be the equally plain store.
  static V4 load4(const E* p) { return vld1q_f32_x4(p); }
  static void store4(E* p, V4 v) { vst1q_f32_x4(p, v); }
  static V dupElem(E x) { return vdupq_n_f32(x); }
  // Operand order matters for Sub and Div; the loops swap the arguments when the broadcast input
  // is input 1. Only codes 0 to 3 have a return, and withOp instantiates no others.
  template <int kOp>
  static V op(V a, V b) {
    if constexpr (kOp == 0) return vaddq_f32(a, b);
    if constexpr (kOp == 1) return vsubq_f32(a, b);
    if constexpr (kOp == 2) return vmulq_f32(a, b);
    if constexpr (kOp == 3) return vdivq_f32(a, b);
  }
  // The switch is on a template argument, so each instantiation keeps a single case and the loops
  // pay no branch per vector.
  template <int kPost>
  static V post(V r, const PostV& p) {
    const V zero = vdupq_n_f32(0.0f);
    switch (kPost) {
      case 1: return vmaxq_f32(r, zero);
      case 2: return vminq_f32(vmaxq_f32(r, zero), p.upper);
      case 6: return vaddq_f32(vmaxq_f32(r, zero), vmulq_f32(p.slope, vminq_f32(r, zero)));
      default: return r;
    }
  }
  template <int kOp>
  static E scalarOp(E a, E b) {
    if constexpr (kOp == 0) return a + b;
    if constexpr (kOp == 1) return a - b;
    if constexpr (kOp == 2) return a * b;
    if constexpr (kOp == 3) return a / b;
  }
  // Identical to oneScalar in fp32. The templates keep the two names apart because the
  // half-precision builds round differently in the same-shape remainder than for a lone element.
  template <int kOp, int kPost>
  static E sameScalar(E a, E b, const BinaryPost& p) { return postScalar<kPost>(scalarOp<kOp>(a, b), p); }
  template <int kOp, int kPost>
  static E oneScalar(E a, E b, const BinaryPost& p) { return postScalar<kPost>(scalarOp<kOp>(a, b), p); }
};

// kVecs counts vectors, not floats. With kVecs 8 a block is 32 floats, so n = 100 runs three
// blocks and leaves 4 elements to the scalar remainder.
template <size_t kVecs>
void same(const float* a, const float* b, float* out, size_t n, const BinaryArgs& args) {
  // Turns the run-time codes into template arguments once per call, outside the loop. An operation
  // code outside 0 to 3 never reaches the lambda and leaves out untouched.
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::sameLoop<F32, decltype(op)::value, decltype(post)::value, kVecs>(a, b, out, n, args.post);
  });
}

template <size_t kVecs>
void pixel(const float* pix, const float* full, float* out, size_t pixels, size_t c, bool pixFirst,
           const BinaryArgs& args) {
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::pixelLoop<F32, decltype(op)::value, decltype(post)::value, kVecs>(pix, full, out, pixels, c,
                                                                                    pixFirst, args.post);
  });
}

// With Sub the loop returns at once and out keeps its old contents, so the caller must refuse Sub
// beforehand. For Mul and Div, 10 pixels run as two groups of four, then pixels 8 and 9 singly.
template <size_t kVecs>
void channel(const float* vec, const float* full, float* out, size_t pixels, size_t c, bool vecFirst,
             const BinaryArgs& args) {
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::channelLoop<F32, decltype(op)::value, decltype(post)::value, kVecs>(vec, full, out, pixels, c,
                                                                                      vecFirst, args.post);
  });
}

}  // namespace

void binarySameF32x12(const float* a, const float* b, float* out, size_t n, const BinaryArgs& args) {
  same<12>(a, b, out, n, args);
}
void binarySameF32x8(const float* a, const float* b, float* out, size_t n, const BinaryArgs& args) {
  same<8>(a, b, out, n, args);
}
void binarySameF32x4(const float* a, const float* b, float* out, size_t n, const BinaryArgs& args) {
  same<4>(a, b, out, n, args);
}

void binaryPixelF32x12(const float* pix, const float* full, float* out, size_t pixels, size_t c,
                       bool pixFirst, const BinaryArgs& args) {
  // Three vectors of 4 lanes make the block of 12 channels. With c = 16, each pixel takes one
  // block and 4 scalar steps.
  pixel<3>(pix, full, out, pixels, c, pixFirst, args);
}
void binaryPixelF32x8(const float* pix, const float* full, float* out, size_t pixels, size_t c,
                      bool pixFirst, const BinaryArgs& args) {
  pixel<2>(pix, full, out, pixels, c, pixFirst, args);
}
void binaryPixelF32x4(const float* pix, const float* full, float* out, size_t pixels, size_t c,
                      bool pixFirst, const BinaryArgs& args) {
  pixel<1>(pix, full, out, pixels, c, pixFirst, args);
}

void binaryChannelF32x12(const float* vec, const float* full, float* out, size_t pixels, size_t c,
                         bool vecFirst, const BinaryArgs& args) {
  channel<3>(vec, full, out, pixels, c, vecFirst, args);
}
void binaryChannelF32x8(const float* vec, const float* full, float* out, size_t pixels, size_t c,
                        bool vecFirst, const BinaryArgs& args) {
  channel<2>(vec, full, out, pixels, c, vecFirst, args);
}
void binaryChannelF32x4(const float* vec, const float* full, float* out, size_t pixels, size_t c,
                        bool vecFirst, const BinaryArgs& args) {
  channel<1>(vec, full, out, pixels, c, vecFirst, args);
}

// One build serves all three block widths, since the general path has no channel blocks. Clamping
// repeats the last position: an input of 2 channels against 4 output channels is read at 0, 1, 1,
// 1.
void binaryBroadcastF32(const float* a, Extent3 ea, const float* b, Extent3 eb, float* out, Extent3 eo,
                        const BinaryArgs& args) {
  binary_impl::withOpAndPost(args.op, args.post.kind, [&](auto op, auto post) {
    binary_impl::broadcastLoop<F32, decltype(op)::value, decltype(post)::value>(a, ea, b, eb, out, eo, args.post);
  });
}

}  // namespace face_roi::simd::raw
