// Lane kinds of the general, dilated and one-output-channel convolution kernels: one struct per vector
// kind, giving the element type, the loads and stores, the multiply-accumulate step in the arithmetic
// the kernels fix (fp32: multiply, round, add; fp16: one half-precision fused multiply-add), the
// epilogue and the buffer accessors.
//
// Internal linkage throughout (see conv_row_scheme.h). The half-precision kinds exist only in sources
// built for half-precision vector arithmetic (*_fp16.cpp).
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "layers/conv/conv_row_scheme.h"
#include "runtime/tensor.h"

namespace face_roi::simd {
namespace {

// fp32, 4 lanes.
struct LanesF32x4 {
  using E = float;         // arithmetic element
  using Storage = float;   // element of the tensor buffers
  using V = float32x4_t;   // one vector of lanes
  using X4 = float32x4_t;  // four consecutive input values
  using Epilogue = EpilogueF32;
  // A block's channel width is this times its number of vectors, so two vectors make 8 channels
  // here. Each load and store moves this many values however few channels the layer has, which is
  // why ChannelBlock stores a partial block through a temporary array.
  static constexpr int kLanes = 4;
  // Index into Tensor::buffers that raw() reads. It has to name a buffer holding values of type E,
  // because the cast there converts nothing.
  static constexpr int kSlot = kDataFp32;
  // False makes kStep4 false for every block size, and this kind accordingly defines neither step4
  // nor pixelStep4.
  static constexpr bool kAsmStep = false;  // the compiler's code is near the bound

  static V zero() { return vdupq_n_f32(0.0f); }
  // vld1q needs only the alignment of one float, so p may point at any channel of a pixel.
  static V load(const E* p) { return vld1q_f32(p); }
  static void store(E* p, V v) { vst1q_f32(p, v); }
  static X4 load4(const E* p) { return vld1q_f32(p); }
  // Two roundings, one after the multiply and one after the add; a fused step would change last
  // bits. With w = x = 1 + 2^-12 and acc = -(1 + 2^-11), the product rounds to 1 + 2^-11 and the
  // sum is 0, where a fused step would leave 2^-24.
  static V mac(V acc, V w, E x) { return vaddq_f32(acc, vmulq_n_f32(w, x)); }
  // The lane is a template parameter because the intrinsic encodes it in the instruction and
  // accepts only a constant, 0 to 3 here. forEachLane supplies it as the type of its argument.
  template <int kLane>
  static V macLane(V acc, V w, X4 x) {
    // Same two roundings as mac with x[kLane], so a kernel may take some channels in runs and the
    // rest singly without changing the result.
    return vaddq_f32(acc, vmulq_laneq_f32(w, x, kLane));
  }
  static E* data(Tensor* t, TensorFormat format) {
    // Asks the tensor for its values in the given layout. The result can be null for a tensor that
    // exists too, so callers test the pointer, as openSamePixelLayer does.
    return t == nullptr ? nullptr : t->dataFp32(format, false, false, false);
  }
  // Takes the stored pointer as it is, with no layout asked for: the caller has to know how the
  // values are arranged.
  static E* raw(Tensor* t) { return t == nullptr ? nullptr : static_cast<E*>(t->buffers[kSlot]); }
  // Nothing to convert here; it lets a driver such as convK3S1P1 pass its BiasBuffer on in the
  // same way for fp32 and fp16.
  static const E* fromStorage(const Storage* p) { return p; }
};

#if defined(__ARM_FEATURE_FP16_VECTOR_ARITHMETIC)

// Shared by the two half-precision kinds: buffers hold half bits, arithmetic on float16_t.
struct HalfBuffers {
  using E = float16_t;
  using Storage = uint16_t;
  // Both half kinds read the same slot, so the choice between 8 and 4 lanes does not affect where
  // the values come from.
  static constexpr int kSlot = kDataFp16;
  static E* data(Tensor* t, TensorFormat format) {
    // The cast relabels the bits and converts no number: the stored pattern 0x3C00 is read as 1.0.
    return t == nullptr ? nullptr : reinterpret_cast<E*>(t->dataFp16(format, false, false, false));
  }
  static E* raw(Tensor* t) { return t == nullptr ? nullptr : static_cast<E*>(t->buffers[kSlot]); }
  // Again only a change of type. The bias values must already be half-precision bits when they get
  // here; integers of the same size would be read as unrelated numbers.
  static const E* fromStorage(const Storage* p) { return reinterpret_cast<const E*>(p); }
};

// fp16, 8 lanes.
struct LanesF16x8 : HalfBuffers {
  using V = float16x8_t;
  using X4 = float16x4_t;
  using Epilogue = EpilogueF16;
  // One vector makes a block of 8 channels and two make 16, the x8 and x16 members of the 3x3
  // family.
  static constexpr int kLanes = 8;
  // Four terms of a tile (four input values of each of the 4 pixels against 4 weight blocks) in
  // one block of instructions (two-vector blocks alternate two register pairs, as an asm statement
  // takes at most 30 operands): the by-element multiply-adds need their input values in v0..v15,
  // which the compiler does not arrange on its own (it broadcasts each lane first, or loads the lanes
  // one by one). Same terms, same order per accumulator as the generic step.
  // The same for the four terms of one border pixel.
  __attribute__((always_inline)) static void pixelStep4(const E* i, const E* w, V (&acc)[1]) {
    // Constraint x below limits this register to v0..v15, since a by-element fmla on halves has
    // only four bits for the register of its element. The weights and accumulators use w and may
    // be in any vector register.
    float16x4_t x;
    float16x8_t w0a, w1a, w2a, w3a;
    // Adds i[c] times weight block c for c = 0 to 3, all into one accumulator. The blocks lie back
    // to back, 16 bytes each, so w must cover 32 values; a layout with other taps between two
    // input channels, like that of K3S1P1, does not fit. Neither pointer is advanced.
    asm("ldr %d[x], [%[i]]\n"
        "ldr %q[w0a], [%[w], #0]\n"
        "fmla %[a0].8h, %[w0a].8h, %[x].h[0]\n"
        "ldr %q[w1a], [%[w], #16]\n"
        "fmla %[a0].8h, %[w1a].8h, %[x].h[1]\n"
        "ldr %q[w2a], [%[w], #32]\n"
        "fmla %[a0].8h, %[w2a].8h, %[x].h[2]\n"
        "ldr %q[w3a], [%[w], #48]\n"
        "fmla %[a0].8h, %[w3a].8h, %[x].h[3]\n"
        : [a0] "+w"(acc[0]),
          [x] "=&x"(x),
          [w0a] "=&w"(w0a),
          [w1a] "=&w"(w1a),
          [w2a] "=&w"(w2a),
          [w3a] "=&w"(w3a)
        : [i] "r"(i), [w] "r"(w));
  }
  // The array type of acc picks the overload, so the block size is settled at compile time. There
  // are versions for one and two vectors only, the same limit that kStep4 tests.
  __attribute__((always_inline)) static void pixelStep4(const E* i, const E* w, V (&acc)[2]) {
    float16x4_t x;
    float16x8_t w0a, w0b, w1a, w1b, w2a, w2b, w3a, w3b;
    // Each input channel now has 32 bytes of weights, the first half for acc[0] and the second for
    // acc[1], so channel 3 starts at byte 96 and w must cover 64 values. Each accumulator takes
    // the channels in the order 0, 1, 2, 3.
    asm("ldr %d[x], [%[i]]\n"
        "ldp %q[w0a], %q[w0b], [%[w], #0]\n"
        "fmla %[a0].8h, %[w0a].8h, %[x].h[0]\n"
        "fmla %[a1].8h, %[w0b].8h, %[x].h[0]\n"
        "ldp %q[w1a], %q[w1b], [%[w], #32]\n"
        "fmla %[a0].8h, %[w1a].8h, %[x].h[1]\n"
        "fmla %[a1].8h, %[w1b].8h, %[x].h[1]\n"
        "ldp %q[w2a], %q[w2b], [%[w], #64]\n"
        "fmla %[a0].8h, %[w2a].8h, %[x].h[2]\n"
        "fmla %[a1].8h, %[w2b].8h, %[x].h[2]\n"
        "ldp %q[w3a], %q[w3b], [%[w], #96]\n"
        "fmla %[a0].8h, %[w3a].8h, %[x].h[3]\n"
        "fmla %[a1].8h, %[w3b].8h, %[x].h[3]\n"
        : [a0] "+w"(acc[0]),
          [a1] "+w"(acc[1]),
          [x] "=&x"(x),
          [w0a] "=&w"(w0a),
          [w0b] "=&w"(w0b),
          [w1a] "=&w"(w1a),
          [w1b] "=&w"(w1b),
          [w2a] "=&w"(w2a),
          [w2b] "=&w"(w2b),
          [w3a] "=&w"(w3a),
          [w3b] "=&w"(w3b)
        : [i] "r"(i), [w] "r"(w));
  }
  // Turns kStep4 on for blocks of one or two vectors, so both overloads of the step have to exist
  // in a kind that sets this.
  static constexpr bool kAsmStep = true;
  // The four pixels have separate pointers, so they need not be neighbours in memory. Exactly four
  // values are read from each, and the caller must make sure that four channels are left.
  __attribute__((always_inline)) static void step4(const E* i0, const E* i1, const E* i2, const E* i3, const E* w,
                                                   V (&acc)[4][1]) {
    float16x4_t x0, x1, x2, x3;
    float16x8_t w0a, w1a, w2a, w3a;
    // Each weight vector is loaded once and used for all four pixels before the next one. The
    // order within an accumulator is part of the result: in half precision 2048 + 1 + 1 stays
    // 2048, as each 1 is lost to rounding, while 1 + 1 + 2048 gives 2050. Instructions for
    // different accumulators can trade places, those for the same one cannot.
    asm("ldr %d[x0], [%[i0]]\n"
        "ldr %d[x1], [%[i1]]\n"
        "ldr %d[x2], [%[i2]]\n"
        "ldr %d[x3], [%[i3]]\n"
        "ldr %q[w0a], [%[w], #0]\n"
        "fmla %[a00].8h, %[w0a].8h, %[x0].h[0]\n"
        "fmla %[a10].8h, %[w0a].8h, %[x1].h[0]\n"
        "fmla %[a20].8h, %[w0a].8h, %[x2].h[0]\n"
        "fmla %[a30].8h, %[w0a].8h, %[x3].h[0]\n"
        "ldr %q[w1a], [%[w], #16]\n"
        "fmla %[a00].8h, %[w1a].8h, %[x0].h[1]\n"
        "fmla %[a10].8h, %[w1a].8h, %[x1].h[1]\n"
        "fmla %[a20].8h, %[w1a].8h, %[x2].h[1]\n"
        "fmla %[a30].8h, %[w1a].8h, %[x3].h[1]\n"
        "ldr %q[w2a], [%[w], #32]\n"
        "fmla %[a00].8h, %[w2a].8h, %[x0].h[2]\n"
        "fmla %[a10].8h, %[w2a].8h, %[x1].h[2]\n"
        "fmla %[a20].8h, %[w2a].8h, %[x2].h[2]\n"
        "fmla %[a30].8h, %[w2a].8h, %[x3].h[2]\n"
        "ldr %q[w3a], [%[w], #48]\n"
        "fmla %[a00].8h, %[w3a].8h, %[x0].h[3]\n"
        "fmla %[a10].8h, %[w3a].8h, %[x1].h[3]\n"
        "fmla %[a20].8h, %[w3a].8h, %[x2].h[3]\n"
        "fmla %[a30].8h, %[w3a].8h, %[x3].h[3]\n"
        : [a00] "+w"(acc[0][0]),
          [a10] "+w"(acc[1][0]),
          [a20] "+w"(acc[2][0]),
          [a30] "+w"(acc[3][0]),
          [x0] "=&x"(x0),
          [x1] "=&x"(x1),
          [x2] "=&x"(x2),
          [x3] "=&x"(x3),
          [w0a] "=&w"(w0a),
          [w1a] "=&w"(w1a),
          [w2a] "=&w"(w2a),
          [w3a] "=&w"(w3a)
        : [i0] "r"(i0), [i1] "r"(i1), [i2] "r"(i2), [i3] "r"(i3), [w] "r"(w)
        :);
  }
  // The first index of acc is the pixel and the second the vector within the block, so a21 is
  // pixel 2, channels 8 to 15.
  __attribute__((always_inline)) static void step4(const E* i0, const E* i1, const E* i2, const E* i3, const E* w,
                                                   V (&acc)[4][2]) {
    float16x4_t x0, x1, x2, x3;
    // Four weight registers serve eight weight vectors. A read-write operand counts twice, so the
    // statement has 8 * 2 accumulators, 4 inputs, 4 weights and 5 pointers, 29 in all; a register
    // for each weight vector would make it 33.
    float16x8_t w0a, w0b, w1a, w1b;
    // The pair w0a, w0b holds channel 0 and later channel 2, and w1a, w1b holds channels 1 and 3.
    // A pair may be loaded again only after all eight multiply-adds that use it, so moving the
    // load at byte 64 up would put channel 2's weights into channel 0's terms.
    asm("ldr %d[x0], [%[i0]]\n"
        "ldr %d[x1], [%[i1]]\n"
        "ldr %d[x2], [%[i2]]\n"
        "ldr %d[x3], [%[i3]]\n"
        "ldp %q[w0a], %q[w0b], [%[w], #0]\n"
        "fmla %[a00].8h, %[w0a].8h, %[x0].h[0]\n"
        "fmla %[a01].8h, %[w0b].8h, %[x0].h[0]\n"
        "fmla %[a10].8h, %[w0a].8h, %[x1].h[0]\n"
        "fmla %[a11].8h, %[w0b].8h, %[x1].h[0]\n"
        "fmla %[a20].8h, %[w0a].8h, %[x2].h[0]\n"
        "fmla %[a21].8h, %[w0b].8h, %[x2].h[0]\n"
        "fmla %[a30].8h, %[w0a].8h, %[x3].h[0]\n"
        "fmla %[a31].8h, %[w0b].8h, %[x3].h[0]\n"
        "ldp %q[w1a], %q[w1b], [%[w], #32]\n"
        "fmla %[a00].8h, %[w1a].8h, %[x0].h[1]\n"
        "fmla %[a01].8h, %[w1b].8h, %[x0].h[1]\n"
        "fmla %[a10].8h, %[w1a].8h, %[x1].h[1]\n"
        "fmla %[a11].8h, %[w1b].8h, %[x1].h[1]\n"
        "fmla %[a20].8h, %[w1a].8h, %[x2].h[1]\n"
        "fmla %[a21].8h, %[w1b].8h, %[x2].h[1]\n"
        "fmla %[a30].8h, %[w1a].8h, %[x3].h[1]\n"
        "fmla %[a31].8h, %[w1b].8h, %[x3].h[1]\n"
        "ldp %q[w0a], %q[w0b], [%[w], #64]\n"
        "fmla %[a00].8h, %[w0a].8h, %[x0].h[2]\n"
        "fmla %[a01].8h, %[w0b].8h, %[x0].h[2]\n"
        "fmla %[a10].8h, %[w0a].8h, %[x1].h[2]\n"
        "fmla %[a11].8h, %[w0b].8h, %[x1].h[2]\n"
        "fmla %[a20].8h, %[w0a].8h, %[x2].h[2]\n"
        "fmla %[a21].8h, %[w0b].8h, %[x2].h[2]\n"
        "fmla %[a30].8h, %[w0a].8h, %[x3].h[2]\n"
        "fmla %[a31].8h, %[w0b].8h, %[x3].h[2]\n"
        "ldp %q[w1a], %q[w1b], [%[w], #96]\n"
        "fmla %[a00].8h, %[w1a].8h, %[x0].h[3]\n"
        "fmla %[a01].8h, %[w1b].8h, %[x0].h[3]\n"
        "fmla %[a10].8h, %[w1a].8h, %[x1].h[3]\n"
        "fmla %[a11].8h, %[w1b].8h, %[x1].h[3]\n"
        "fmla %[a20].8h, %[w1a].8h, %[x2].h[3]\n"
        "fmla %[a21].8h, %[w1b].8h, %[x2].h[3]\n"
        "fmla %[a30].8h, %[w1a].8h, %[x3].h[3]\n"
        "fmla %[a31].8h, %[w1b].8h, %[x3].h[3]\n"
        : [a00] "+w"(acc[0][0]),
          [a01] "+w"(acc[0][1]),
          [a10] "+w"(acc[1][0]),
          [a11] "+w"(acc[1][1]),
          [a20] "+w"(acc[2][0]),
          [a21] "+w"(acc[2][1]),
          [a30] "+w"(acc[3][0]),
          [a31] "+w"(acc[3][1]),
          [x0] "=&x"(x0),
          [x1] "=&x"(x1),
          [x2] "=&x"(x2),
          [x3] "=&x"(x3),
          [w0a] "=&w"(w0a),
          [w0b] "=&w"(w0b),
          [w1a] "=&w"(w1a),
          [w1b] "=&w"(w1b)
        : [i0] "r"(i0), [i1] "r"(i1), [i2] "r"(i2), [i3] "r"(i3), [w] "r"(w)
        :);
  }

  static V zero() { return vdupq_n_f16(0); }
  static V load(const E* p) { return vld1q_f16(p); }
  static void store(E* p, V v) { vst1q_f16(p, v); }
  // The empty asm keeps the four values one register: without it the compiler splits the load into
  // four lane loads and lane moves, doubling the instructions of the inner step.
  static X4 load4(const E* p) {
    X4 v = vld1_f16(p);
    // Emits no instruction. The read-write operand makes the compiler treat v as changed here, so
    // it cannot look through to the load behind it.
    asm("" : "+w"(v));
    return v;
  }
  // One rounding for the whole term. With w = x = 1 + 2^-6 and acc = -(1 + 2^-5) the result is
  // 2^-12, which a separately rounded product would lose. A plain multiply and add here would
  // therefore disagree with the fmla steps above.
  static V mac(V acc, V w, E x) { return vfmaq_f16(acc, w, vdupq_n_f16(x)); }
  template <int kLane>
  static V macLane(V acc, V w, X4 x) {
    // The element comes from a 64-bit vector, hence the four-lane X4 beside an eight-lane V. The
    // value equals that of mac with x[kLane].
    return vfmaq_lane_f16(acc, w, x, kLane);
  }
};

// fp16, 4 lanes: the kind the 4-lane builds are made of.
struct LanesF16x4 : HalfBuffers {
  using V = float16x4_t;
  using X4 = float16x4_t;
  using Epilogue = EpilogueF16;
  // Two vectors make a block of 8 channels, as wide as one vector of LanesF16x8, so both can read
  // weights blocked by 8. Each lane goes through the same operations, which is what makes the
  // results agree.
  static constexpr int kLanes = 4;
  static constexpr bool kAsmStep = true;  // as LanesF16x8
  __attribute__((always_inline)) static void pixelStep4(const E* i, const E* w, V (&acc)[1]) {
    float16x4_t x;
    float16x4_t w0a, w1a, w2a, w3a;
    // Weight blocks are 8 bytes apart here, so w must cover 16 values. The input register keeps
    // its v0..v15 limit, which comes from the half-precision element and not from the vector
    // length.
    asm("ldr %d[x], [%[i]]\n"
        "ldr %d[w0a], [%[w], #0]\n"
        "fmla %[a0].4h, %[w0a].4h, %[x].h[0]\n"
        "ldr %d[w1a], [%[w], #8]\n"
        "fmla %[a0].4h, %[w1a].4h, %[x].h[1]\n"
        "ldr %d[w2a], [%[w], #16]\n"
        "fmla %[a0].4h, %[w2a].4h, %[x].h[2]\n"
        "ldr %d[w3a], [%[w], #24]\n"
        "fmla %[a0].4h, %[w3a].4h, %[x].h[3]\n"
        : [a0] "+w"(acc[0]),
          [x] "=&x"(x),
          [w0a] "=&w"(w0a),
          [w1a] "=&w"(w1a),
          [w2a] "=&w"(w2a),
          [w3a] "=&w"(w3a)
        : [i] "r"(i), [w] "r"(w));
  }
  __attribute__((always_inline)) static void pixelStep4(const E* i, const E* w, V (&acc)[2]) {
    float16x4_t x;
    float16x4_t w0a, w0b, w1a, w1b, w2a, w2b, w3a, w3b;
    // Reads the same 64 bytes of weights as the one-vector step of LanesF16x8: channel c starts at
    // byte 16 * c, with lanes 0 to 3 going to acc[0] and lanes 4 to 7 to acc[1].
    asm("ldr %d[x], [%[i]]\n"
        "ldp %d[w0a], %d[w0b], [%[w], #0]\n"
        "fmla %[a0].4h, %[w0a].4h, %[x].h[0]\n"
        "fmla %[a1].4h, %[w0b].4h, %[x].h[0]\n"
        "ldp %d[w1a], %d[w1b], [%[w], #16]\n"
        "fmla %[a0].4h, %[w1a].4h, %[x].h[1]\n"
        "fmla %[a1].4h, %[w1b].4h, %[x].h[1]\n"
        "ldp %d[w2a], %d[w2b], [%[w], #32]\n"
        "fmla %[a0].4h, %[w2a].4h, %[x].h[2]\n"
        "fmla %[a1].4h, %[w2b].4h, %[x].h[2]\n"
        "ldp %d[w3a], %d[w3b], [%[w], #48]\n"
        "fmla %[a0].4h, %[w3a].4h, %[x].h[3]\n"
        "fmla %[a1].4h, %[w3b].4h, %[x].h[3]\n"
        : [a0] "+w"(acc[0]),
          [a1] "+w"(acc[1]),
          [x] "=&x"(x),
          [w0a] "=&w"(w0a),
          [w0b] "=&w"(w0b),
          [w1a] "=&w"(w1a),
          [w1b] "=&w"(w1b),
          [w2a] "=&w"(w2a),
          [w2b] "=&w"(w2b),
          [w3a] "=&w"(w3a),
          [w3b] "=&w"(w3b)
        : [i] "r"(i), [w] "r"(w));
  }
  __attribute__((always_inline)) static void step4(const E* i0, const E* i1, const E* i2, const E* i3, const E* w,
                                                   V (&acc)[4][1]) {
    float16x4_t x0, x1, x2, x3;
    float16x4_t w0a, w1a, w2a, w3a;
    // The pointers i0 to i3 and w are plain inputs and keep their values; a caller walking the
    // channels moves each input pointer on by 4 values and w by 16.
    asm("ldr %d[x0], [%[i0]]\n"
        "ldr %d[x1], [%[i1]]\n"
        "ldr %d[x2], [%[i2]]\n"
        "ldr %d[x3], [%[i3]]\n"
        "ldr %d[w0a], [%[w], #0]\n"
        "fmla %[a00].4h, %[w0a].4h, %[x0].h[0]\n"
        "fmla %[a10].4h, %[w0a].4h, %[x1].h[0]\n"
        "fmla %[a20].4h, %[w0a].4h, %[x2].h[0]\n"
        "fmla %[a30].4h, %[w0a].4h, %[x3].h[0]\n"
        "ldr %d[w1a], [%[w], #8]\n"
        "fmla %[a00].4h, %[w1a].4h, %[x0].h[1]\n"
        "fmla %[a10].4h, %[w1a].4h, %[x1].h[1]\n"
        "fmla %[a20].4h, %[w1a].4h, %[x2].h[1]\n"
        "fmla %[a30].4h, %[w1a].4h, %[x3].h[1]\n"
        "ldr %d[w2a], [%[w], #16]\n"
        "fmla %[a00].4h, %[w2a].4h, %[x0].h[2]\n"
        "fmla %[a10].4h, %[w2a].4h, %[x1].h[2]\n"
        "fmla %[a20].4h, %[w2a].4h, %[x2].h[2]\n"
        "fmla %[a30].4h, %[w2a].4h, %[x3].h[2]\n"
        "ldr %d[w3a], [%[w], #24]\n"
        "fmla %[a00].4h, %[w3a].4h, %[x0].h[3]\n"
        "fmla %[a10].4h, %[w3a].4h, %[x1].h[3]\n"
        "fmla %[a20].4h, %[w3a].4h, %[x2].h[3]\n"
        "fmla %[a30].4h, %[w3a].4h, %[x3].h[3]\n"
        : [a00] "+w"(acc[0][0]),
          [a10] "+w"(acc[1][0]),
          [a20] "+w"(acc[2][0]),
          [a30] "+w"(acc[3][0]),
          [x0] "=&x"(x0),
          [x1] "=&x"(x1),
          [x2] "=&x"(x2),
          [x3] "=&x"(x3),
          [w0a] "=&w"(w0a),
          [w1a] "=&w"(w1a),
          [w2a] "=&w"(w2a),
          [w3a] "=&w"(w3a)
        : [i0] "r"(i0), [i1] "r"(i1), [i2] "r"(i2), [i3] "r"(i3), [w] "r"(w)
        :);
  }
  __attribute__((always_inline)) static void step4(const E* i0, const E* i1, const E* i2, const E* i3, const E* w,
                                                   V (&acc)[4][2]) {
    float16x4_t x0, x1, x2, x3;
    // Reused in pairs for the operand limit, as in the eight-lane version: the count depends on
    // the number of vectors, not on their length.
    float16x4_t w0a, w0b, w1a, w1b;
    // Channels 0 and 2 go through w0a, w0b and channels 1 and 3 through w1a, w1b, so the order of
    // loads and uses is as binding as in LanesF16x8. A change to the order of terms in one kind
    // has to be made in the other too, or their results can differ.
    asm("ldr %d[x0], [%[i0]]\n"
        "ldr %d[x1], [%[i1]]\n"
        "ldr %d[x2], [%[i2]]\n"
        "ldr %d[x3], [%[i3]]\n"
        "ldp %d[w0a], %d[w0b], [%[w], #0]\n"
        "fmla %[a00].4h, %[w0a].4h, %[x0].h[0]\n"
        "fmla %[a01].4h, %[w0b].4h, %[x0].h[0]\n"
        "fmla %[a10].4h, %[w0a].4h, %[x1].h[0]\n"
        "fmla %[a11].4h, %[w0b].4h, %[x1].h[0]\n"
        "fmla %[a20].4h, %[w0a].4h, %[x2].h[0]\n"
        "fmla %[a21].4h, %[w0b].4h, %[x2].h[0]\n"
        "fmla %[a30].4h, %[w0a].4h, %[x3].h[0]\n"
        "fmla %[a31].4h, %[w0b].4h, %[x3].h[0]\n"
        "ldp %d[w1a], %d[w1b], [%[w], #16]\n"
        "fmla %[a00].4h, %[w1a].4h, %[x0].h[1]\n"
        "fmla %[a01].4h, %[w1b].4h, %[x0].h[1]\n"
        "fmla %[a10].4h, %[w1a].4h, %[x1].h[1]\n"
        "fmla %[a11].4h, %[w1b].4h, %[x1].h[1]\n"
        "fmla %[a20].4h, %[w1a].4h, %[x2].h[1]\n"
        "fmla %[a21].4h, %[w1b].4h, %[x2].h[1]\n"
        "fmla %[a30].4h, %[w1a].4h, %[x3].h[1]\n"
        "fmla %[a31].4h, %[w1b].4h, %[x3].h[1]\n"
        "ldp %d[w0a], %d[w0b], [%[w], #32]\n"
        "fmla %[a00].4h, %[w0a].4h, %[x0].h[2]\n"
        "fmla %[a01].4h, %[w0b].4h, %[x0].h[2]\n"
        "fmla %[a10].4h, %[w0a].4h, %[x1].h[2]\n"
        "fmla %[a11].4h, %[w0b].4h, %[x1].h[2]\n"
        "fmla %[a20].4h, %[w0a].4h, %[x2].h[2]\n"
        "fmla %[a21].4h, %[w0b].4h, %[x2].h[2]\n"
        "fmla %[a30].4h, %[w0a].4h, %[x3].h[2]\n"
        "fmla %[a31].4h, %[w0b].4h, %[x3].h[2]\n"
        "ldp %d[w1a], %d[w1b], [%[w], #48]\n"
        "fmla %[a00].4h, %[w1a].4h, %[x0].h[3]\n"
        "fmla %[a01].4h, %[w1b].4h, %[x0].h[3]\n"
        "fmla %[a10].4h, %[w1a].4h, %[x1].h[3]\n"
        "fmla %[a11].4h, %[w1b].4h, %[x1].h[3]\n"
        "fmla %[a20].4h, %[w1a].4h, %[x2].h[3]\n"
        "fmla %[a21].4h, %[w1b].4h, %[x2].h[3]\n"
        "fmla %[a30].4h, %[w1a].4h, %[x3].h[3]\n"
        "fmla %[a31].4h, %[w1b].4h, %[x3].h[3]\n"
        : [a00] "+w"(acc[0][0]),
          [a01] "+w"(acc[0][1]),
          [a10] "+w"(acc[1][0]),
          [a11] "+w"(acc[1][1]),
          [a20] "+w"(acc[2][0]),
          [a21] "+w"(acc[2][1]),
          [a30] "+w"(acc[3][0]),
          [a31] "+w"(acc[3][1]),
          [x0] "=&x"(x0),
          [x1] "=&x"(x1),
          [x2] "=&x"(x2),
          [x3] "=&x"(x3),
          [w0a] "=&w"(w0a),
          [w0b] "=&w"(w0b),
          [w1a] "=&w"(w1a),
          [w1b] "=&w"(w1b)
        : [i0] "r"(i0), [i1] "r"(i1), [i2] "r"(i2), [i3] "r"(i3), [w] "r"(w)
        :);
  }

  static V zero() { return vdup_n_f16(0); }
  // Reads 8 bytes, half of what LanesF16x8 reads, so offsets between vectors have to come from
  // kLanes, as in ChannelBlock::load.
  static V load(const E* p) { return vld1_f16(p); }
  static void store(E* p, V v) { vst1_f16(p, v); }
  static X4 load4(const E* p) {
    X4 v = vld1_f16(p);
    asm("" : "+w"(v));  // one register, as in LanesF16x8
    return v;
  }
  // Fused like the eight-lane mac. Splitting it into multiply and add would break the
  // lane-for-lane match between the two kinds.
  static V mac(V acc, V w, E x) { return vfma_f16(acc, w, vdup_n_f16(x)); }
  template <int kLane>
  static V macLane(V acc, V w, X4 x) {
    // kLane runs from 0 to 3 and has to be a constant here as well.
    return vfma_lane_f16(acc, w, x, kLane);
  }
};

#endif  // __ARM_FEATURE_FP16_VECTOR_ARITHMETIC

}  // namespace
}  // namespace face_roi::simd
