#include "runtime/tensor_format.h"

#include <arm_neon.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "runtime/convert.h"

namespace face_roi {

namespace {

// Multiplies into *acc, false on overflow past 63 bits.
bool mulInto(int64_t* acc, int64_t factor) {
  if (factor < 0) return false;
  return !__builtin_mul_overflow(*acc, factor, acc);
}

int64_t roundUp(int64_t x, int64_t k) { return (x + k - 1) / k * k; }

// Subtraction of a per-output-channel offset while packing, in the element's own arithmetic.
inline float subtractOffset(float v, float off) { return v - off; }
inline uint8_t subtractOffset(uint8_t v, uint8_t off) { return static_cast<uint8_t>(v - off); }
// 4-byte elements moved as raw bits (the layout-0 packing path, which has no offsets).
inline uint32_t subtractOffset(uint32_t v, uint32_t off) { return v - off; }
// Half subtraction without half instructions: the difference of two halves is exact in double, so
// rounding it once to half (to nearest even) gives the IEEE half result.
uint16_t roundDoubleToHalf(double value) {
  const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  const double magnitude = std::fabs(value);
  if (std::isnan(value)) return 0x7e00;
  if (magnitude >= 65520.0) return sign | 0x7c00;
  if (magnitude < 0x1p-14) {
    // Subnormal quantum 2^-24; a result of 1024 units is the smallest normal, whose bits are the same.
    return sign | static_cast<uint16_t>(std::nearbyint(std::ldexp(magnitude, 24)));
  }
  int exponent;
  std::frexp(magnitude, &exponent);  // magnitude = m * 2^exponent, m in [0.5, 1)
  int e = exponent - 1;
  double units = std::nearbyint(std::ldexp(magnitude, 10 - e));  // 1024 .. 2048
  if (units >= 2048.0) {
    units = 1024.0;
    ++e;
  }
  return sign | static_cast<uint16_t>(((e + 15) << 10) | (static_cast<int>(units) - 1024));
}

inline uint16_t subtractOffset(uint16_t v, uint16_t off) {
  return roundDoubleToHalf(static_cast<double>(fp16ToFp32(v)) - static_cast<double>(fp16ToFp32(off)));
}

// Source view of a weight as logical (o, i, kh, kw) with element strides.
struct WeightView {
  int64_t o, i, kh, kw;  // strides
  int outCount, inCount, kernelH, kernelW;
  // Each output channel's weights are one contiguous run of inCount * kernelH * kernelW elements (both
  // plain layouts blocked along d0), which the transposing fast path needs.
  bool rowsContiguous;
};

// Layout-1 source ([d0][d3][d1][d2]); with alongChannels the blocked axis is d3, so output and input
// channels exchange roles.
WeightView channelMajorView(int d0, int d1, int d2, int d3, bool alongChannels) {
  const int64_t taps = static_cast<int64_t>(d1) * d2;
  WeightView v{static_cast<int64_t>(d3) * taps, taps, d2, 1, d0, d3, d1, d2, !alongChannels};
  if (alongChannels) {
    std::swap(v.o, v.i);
    std::swap(v.outCount, v.inCount);
  }
  return v;
}

// Layout-0 source ([d0][d1][d2][d3]).
WeightView channelsLastView(int d0, int d1, int d2, int d3, bool alongChannels) {
  const int64_t row = static_cast<int64_t>(d2) * d3;
  WeightView v{static_cast<int64_t>(d1) * row, 1, row, d3, d0, d3, d1, d2, !alongChannels};
  if (alongChannels) {
    std::swap(v.o, v.i);
    std::swap(v.outCount, v.inCount);
  }
  return v;
}

template <typename T>
inline T* writeZeros(T* d, int64_t count) {
  if (count > 0) {
    std::memset(d, 0, static_cast<size_t>(count) * sizeof(T));
    d += count;
  }
  return d;
}

// --- Transposing fast path of the packers (one channel per output channel, no offsets) ---
//
// With a subpack of 1 a block is a transpose: the block's output channels are its rows (each one
// contiguous run of the channel's weights in the source), and every source column (one (i, kh, kw))
// becomes one destination row of P elements. A table gives the destination of each column, so one
// routine serves both block orders and both plain source layouts. Tiles of four rows by four columns
// are moved with vector loads, register transposes and vector stores, two tiles of one column group
// sharing the table's offsets; the elements are moved, never computed on, so the bits are those of
// the source.

// Four-byte lanes as 32-bit words, so floats keep every bit.
inline uint32x4_t loadWords(const float* p) { return vreinterpretq_u32_f32(vld1q_f32(p)); }
inline uint32x4_t loadWords(const uint32_t* p) { return vld1q_u32(p); }
inline void storeWords(float* p, uint32x4_t v) { vst1q_f32(p, vreinterpretq_f32_u32(v)); }
inline void storeWords(uint32_t* p, uint32x4_t v) { vst1q_u32(p, v); }

// Element types of the fast path: four rows of four columns in, four columns of four rows out, each
// column stored at its own destination row (to[k] bytes into out).
template <typename T>
struct TransposeLanes {
  static void tile(const T* r0, const T* r1, const T* r2, const T* r3, char* out, const int64_t to[4]) {
    const uint32x4_t a = loadWords(r0), b = loadWords(r1), e = loadWords(r2), d = loadWords(r3);
    const uint64x2_t ab0 = vreinterpretq_u64_u32(vtrn1q_u32(a, b));  // a0 b0 a2 b2
    const uint64x2_t ab1 = vreinterpretq_u64_u32(vtrn2q_u32(a, b));  // a1 b1 a3 b3
    const uint64x2_t ed0 = vreinterpretq_u64_u32(vtrn1q_u32(e, d));
    const uint64x2_t ed1 = vreinterpretq_u64_u32(vtrn2q_u32(e, d));
    storeWords(reinterpret_cast<T*>(out + to[0]), vreinterpretq_u32_u64(vzip1q_u64(ab0, ed0)));
    storeWords(reinterpret_cast<T*>(out + to[1]), vreinterpretq_u32_u64(vzip1q_u64(ab1, ed1)));
    storeWords(reinterpret_cast<T*>(out + to[2]), vreinterpretq_u32_u64(vzip2q_u64(ab0, ed0)));
    storeWords(reinterpret_cast<T*>(out + to[3]), vreinterpretq_u32_u64(vzip2q_u64(ab1, ed1)));
  }
};

template <>
struct TransposeLanes<uint16_t> {
  static void tile(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, const uint16_t* r3, char* out,
                   const int64_t to[4]) {
    const uint16x4_t a = vld1_u16(r0), b = vld1_u16(r1), e = vld1_u16(r2), d = vld1_u16(r3);
    const uint32x2_t ab0 = vreinterpret_u32_u16(vtrn1_u16(a, b)), ab1 = vreinterpret_u32_u16(vtrn2_u16(a, b));
    const uint32x2_t ed0 = vreinterpret_u32_u16(vtrn1_u16(e, d)), ed1 = vreinterpret_u32_u16(vtrn2_u16(e, d));
    vst1_u16(reinterpret_cast<uint16_t*>(out + to[0]), vreinterpret_u16_u32(vtrn1_u32(ab0, ed0)));
    vst1_u16(reinterpret_cast<uint16_t*>(out + to[1]), vreinterpret_u16_u32(vtrn1_u32(ab1, ed1)));
    vst1_u16(reinterpret_cast<uint16_t*>(out + to[2]), vreinterpret_u16_u32(vtrn2_u32(ab0, ed0)));
    vst1_u16(reinterpret_cast<uint16_t*>(out + to[3]), vreinterpret_u16_u32(vtrn2_u32(ab1, ed1)));
  }
};

template <typename T>
struct HasTransposeLanes : std::false_type {};
template <>
struct HasTransposeLanes<float> : std::true_type {};
template <>
struct HasTransposeLanes<uint32_t> : std::true_type {};
template <>
struct HasTransposeLanes<uint16_t> : std::true_type {};

// Eight rows by eight columns of halves, a whole vector register per row and per column.
inline void transposeHalves8x8(const uint16_t* const* r, int64_t c, char* out, const int64_t* to) {
  const uint16x8_t a = vld1q_u16(r[0] + c), b = vld1q_u16(r[1] + c), e = vld1q_u16(r[2] + c);
  const uint16x8_t d = vld1q_u16(r[3] + c), f = vld1q_u16(r[4] + c), g = vld1q_u16(r[5] + c);
  const uint16x8_t h = vld1q_u16(r[6] + c), k = vld1q_u16(r[7] + c);
  // Two rows interleaved by halves: a0 b0 a2 b2 ... (even columns) and a1 b1 a3 b3 ... (odd ones).
  const uint32x4_t ab0 = vreinterpretq_u32_u16(vtrn1q_u16(a, b)), ab1 = vreinterpretq_u32_u16(vtrn2q_u16(a, b));
  const uint32x4_t ed0 = vreinterpretq_u32_u16(vtrn1q_u16(e, d)), ed1 = vreinterpretq_u32_u16(vtrn2q_u16(e, d));
  const uint32x4_t fg0 = vreinterpretq_u32_u16(vtrn1q_u16(f, g)), fg1 = vreinterpretq_u32_u16(vtrn2q_u16(f, g));
  const uint32x4_t hk0 = vreinterpretq_u32_u16(vtrn1q_u16(h, k)), hk1 = vreinterpretq_u32_u16(vtrn2q_u16(h, k));
  // Four rows: columns j (low half) and j + 4 (high half).
  auto words = [](uint32x4_t v) { return vreinterpretq_u64_u32(v); };
  const uint64x2_t top0 = words(vtrn1q_u32(ab0, ed0)), top2 = words(vtrn2q_u32(ab0, ed0));
  const uint64x2_t top1 = words(vtrn1q_u32(ab1, ed1)), top3 = words(vtrn2q_u32(ab1, ed1));
  const uint64x2_t low0 = words(vtrn1q_u32(fg0, hk0)), low2 = words(vtrn2q_u32(fg0, hk0));
  const uint64x2_t low1 = words(vtrn1q_u32(fg1, hk1)), low3 = words(vtrn2q_u32(fg1, hk1));
  auto store = [out, to](int j, uint64x2_t v) {
    vst1q_u16(reinterpret_cast<uint16_t*>(out + to[j]), vreinterpretq_u16_u64(v));
  };
  store(0, vzip1q_u64(top0, low0));
  store(1, vzip1q_u64(top1, low1));
  store(2, vzip1q_u64(top2, low2));
  store(3, vzip1q_u64(top3, low3));
  store(4, vzip2q_u64(top0, low0));
  store(5, vzip2q_u64(top1, low1));
  store(6, vzip2q_u64(top2, low2));
  store(7, vzip2q_u64(top3, low3));
}

// Rows r[0..R) (R is 4 or 8) of `cols` elements (at least four) into R-element runs of the
// destination rows, column c going to `to[c]` bytes into out; the two groups of four rows of R = 8
// share the column's offsets (halves go eight columns at a time first). A column count that is not a
// multiple of four ends with a group moved back to end at the last column, which rewrites a few
// elements with the same values.
template <typename T, int R>
inline void transposeRows(const T* const* r, int64_t cols, char* out, const int64_t* to) {
  const T *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3];
  const T *r4 = r[R - 4], *r5 = r[R - 3], *r6 = r[R - 2], *r7 = r[R - 1];
  char* const second = out + (R - 4) * sizeof(T);
  auto columns = [=](int64_t c) __attribute__((always_inline)) {
    const int64_t at[4] = {to[c], to[c + 1], to[c + 2], to[c + 3]};
    TransposeLanes<T>::tile(r0 + c, r1 + c, r2 + c, r3 + c, out, at);
    if (R == 8) TransposeLanes<T>::tile(r4 + c, r5 + c, r6 + c, r7 + c, second, at);
  };
  int64_t c = 0;
  if constexpr (R == 8 && std::is_same<T, uint16_t>::value) {
    for (; c + 8 <= cols; c += 8) transposeHalves8x8(r, c, out, to + c);
  }
  const int64_t whole = cols & ~int64_t{3};
  for (; c < whole; c += 4) columns(c);
  if (whole < cols) columns(cols - 4);
}

// Packs every block of a kind-0 or kind-1 order with subpack 1 and no offsets by transposing. False
// (nothing written) when the column table cannot be allocated or a block's size does not fit 63 bits;
// the caller then packs element by element.
template <typename T>
bool packTransposed(const T* src, T* dst, const WeightView& v, int kind, int pack, bool padLastBlock,
                    int inPadded) {
  const int64_t taps = static_cast<int64_t>(v.kernelH) * v.kernelW;
  const int64_t cols = taps * v.inCount;
  // Elements of one packed block, and its rows' length in bytes; an absurd shape whose block does not
  // fit 63 bits goes the element-by-element way.
  int64_t blockElements, blockBytes;
  if (__builtin_mul_overflow(taps, static_cast<int64_t>(inPadded), &blockElements) ||
      __builtin_mul_overflow(blockElements, static_cast<int64_t>(pack), &blockElements) ||
      __builtin_mul_overflow(blockElements, static_cast<int64_t>(sizeof(T)), &blockBytes))
    return false;
  const int64_t rowBytes = static_cast<int64_t>(pack) * static_cast<int64_t>(sizeof(T));
  // Byte offset inside a block of the destination row of each source column; on the stack for the
  // small weights of this network.
  constexpr int64_t kStackColumns = 512;
  int64_t stackTable[kStackColumns];
  int64_t* to = stackTable;
  if (cols > kStackColumns) {
    to = static_cast<int64_t*>(std::malloc(static_cast<size_t>(cols) * sizeof(int64_t)));
    if (to == nullptr) return false;
  }
  // Consecutive channels of one tap are one destination row apart in kind 0, one kernel row (KW
  // rows) apart in kind 1.
  const int64_t channelStep = kind == kLayoutKindTaps ? rowBytes : v.kernelW * rowBytes;
  for (int kh = 0; kh < v.kernelH; ++kh) {
    for (int kw = 0; kw < v.kernelW; ++kw) {
      const int64_t firstRow = kind == kLayoutKindTaps ? (static_cast<int64_t>(kh) * v.kernelW + kw) * inPadded
                                                       : static_cast<int64_t>(kh) * inPadded * v.kernelW + kw;
      int64_t* column = to + kh * v.kh + kw * v.kw;
      int64_t offset = firstRow * rowBytes;
      for (int i = 0; i < v.inCount; ++i, column += v.i, offset += channelStep) *column = offset;
    }
  }
  const int blocks = blockCount(v.outCount, pack);
  for (int b = 0; b < blocks; ++b) {
    const int start = blockStart(b * pack, v.outCount, pack, padLastBlock);
    const int rows = (start + pack < v.outCount ? start + pack : v.outCount) - start;
    char* out = reinterpret_cast<char*>(dst + b * blockElements);
    // Zero rows of missing output channels and the positions of rounded-up channels: cleared first,
    // the real elements are written over them.
    if (rows < pack || inPadded > v.inCount)
      std::memset(out, 0, static_cast<size_t>(blockBytes));
    const T* first = src + start * v.o;
    if (rows >= 4 && cols >= 4) {
      // Groups of eight rows, then four; a row count that is not a multiple of four ends with a group
      // moved back to end at the last row, rewriting a few elements with the same values.
      const T* r[8];
      int p = 0;
      for (; p + 8 <= rows; p += 8) {
        for (int k = 0; k < 8; ++k) r[k] = first + (p + k) * v.o;
        transposeRows<T, 8>(r, cols, out + p * static_cast<int64_t>(sizeof(T)), to);
      }
      for (; p < rows; p += 4) {
        if (p + 4 > rows) p = rows - 4;
        for (int k = 0; k < 4; ++k) r[k] = first + (p + k) * v.o;
        transposeRows<T, 4>(r, cols, out + p * static_cast<int64_t>(sizeof(T)), to);
      }
    } else {
      // A block of 1 to 3 rows (a short block, or a block of 1 or 2), or fewer than four columns.
      for (int p = 0; p < rows; ++p) {
        const T* r = first + p * v.o;
        char* at = out + p * static_cast<int64_t>(sizeof(T));
        for (int64_t c = 0; c < cols; ++c) *reinterpret_cast<T*>(at + to[c]) = r[c];
      }
    }
  }
  if (to != stackTable) std::free(to);
  return true;
}

// Kind 0: per block of P output channels, [KH][KW][I groups of S][P][S]. Every tap holds I' channel
// positions (I rounded up to 4 when asked), so the packed size is always roundup(O, P) * KH * KW * I'.
template <typename T>
void packKind0(const T* src, T* dst, const WeightView& v, int pack, int subpack, bool padLastBlock,
               bool roundChannelsTo4, const T* offsets) {
  if (subpack < 1 || !blockableAxis(v.outCount, pack) || (roundChannelsTo4 && !blockableAxis(v.inCount, 4)))
    return;
  const int inPadded = roundChannelsTo4 ? static_cast<int>(roundUp(v.inCount, 4)) : v.inCount;
  if constexpr (HasTransposeLanes<T>::value) {
    if (subpack == 1 && offsets == nullptr && v.rowsContiguous &&
        packTransposed(src, dst, v, kLayoutKindTaps, pack, padLastBlock, inPadded))
      return;
  }
  const int blocks = blockCount(v.outCount, pack);
  T* d = dst;
  for (int b = 0; b < blocks; ++b) {
    const int start = blockStart(b * pack, v.outCount, pack, padLastBlock);
    const int end = start + pack < v.outCount ? start + pack : v.outCount;
    for (int kh = 0; kh < v.kernelH; ++kh) {
      for (int kw = 0; kw < v.kernelW; ++kw) {
        const T* tap = src + kh * v.kh + kw * v.kw;
        int reached = 0;
        for (int c0 = 0; c0 < v.inCount; c0 += subpack) {
          const int n = subpack < v.inCount - c0 ? subpack : v.inCount - c0;
          // A short last group is padded to its full width only when the channels are rounded, and
          // never past the rounded channel count.
          int width = n;
          if (roundChannelsTo4 && subpack > 1) width = (c0 + subpack < inPadded ? c0 + subpack : inPadded) - c0;
          if (subpack == 1 && offsets == nullptr) {
            // One channel per output channel: a strided gather of the block's rows.
            const T* s = tap + start * v.o + c0 * v.i;
            for (int o = start; o < end; ++o, s += v.o) *d++ = *s;
            d = writeZeros(d, static_cast<int64_t>(start + pack - end) * width);
            reached = c0 + width;
            continue;
          }
          for (int o = start; o < end; ++o) {
            const T* s = tap + o * v.o + c0 * v.i;
            if (offsets != nullptr) {
              for (int j = 0; j < n; ++j) *d++ = subtractOffset(s[j * v.i], offsets[o]);
            } else {
              for (int j = 0; j < n; ++j) *d++ = s[j * v.i];
            }
            d = writeZeros(d, width - n);
          }
          d = writeZeros(d, static_cast<int64_t>(start + pack - end) * width);
          reached = c0 + width;
        }
        d = writeZeros(d, static_cast<int64_t>(inPadded - reached) * pack);
      }
    }
  }
}

// Kind 1: per block, [KH][I groups of S][KW][P][S]; rounded channels are padded after each kernel row.
template <typename T>
void packKind1(const T* src, T* dst, const WeightView& v, int pack, int subpack, bool padLastBlock,
               bool roundChannelsTo4, const T* offsets) {
  if (subpack < 1 || !blockableAxis(v.outCount, pack) || (roundChannelsTo4 && !blockableAxis(v.inCount, 4)))
    return;
  const int inPadded = roundChannelsTo4 ? static_cast<int>(roundUp(v.inCount, 4)) : v.inCount;
  if constexpr (HasTransposeLanes<T>::value) {
    if (subpack == 1 && offsets == nullptr && v.rowsContiguous &&
        packTransposed(src, dst, v, kLayoutKindRows, pack, padLastBlock, inPadded))
      return;
  }
  const int blocks = blockCount(v.outCount, pack);
  T* d = dst;
  for (int b = 0; b < blocks; ++b) {
    const int start = blockStart(b * pack, v.outCount, pack, padLastBlock);
    const int end = start + pack < v.outCount ? start + pack : v.outCount;
    for (int kh = 0; kh < v.kernelH; ++kh) {
      for (int c0 = 0; c0 < v.inCount; c0 += subpack) {
        // A group that would run past the channels holds only the channels that exist.
        const int n = subpack < v.inCount - c0 ? subpack : v.inCount - c0;
        for (int kw = 0; kw < v.kernelW; ++kw) {
          const T* tap = src + kh * v.kh + kw * v.kw + c0 * v.i;
          if (n == 1 && offsets == nullptr) {
            const T* s = tap + start * v.o;
            for (int o = start; o < end; ++o, s += v.o) *d++ = *s;
            d = writeZeros(d, static_cast<int64_t>(start + pack - end));
            continue;
          }
          for (int o = start; o < end; ++o) {
            const T* s = tap + o * v.o;
            if (offsets != nullptr) {
              for (int j = 0; j < n; ++j) *d++ = subtractOffset(s[j * v.i], offsets[o]);
            } else {
              for (int j = 0; j < n; ++j) *d++ = s[j * v.i];
            }
          }
          d = writeZeros(d, static_cast<int64_t>(start + pack - end) * n);
        }
      }
      d = writeZeros(d, static_cast<int64_t>(inPadded - v.inCount) * v.kernelW * pack);
    }
  }
}

template <typename T>
void transposeTyped(int mode, const int32_t* perm, const T* src, T* dst, int d0, int d1, int d2, int d3,
                    int pack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4) {
  // Source axes in memory order, with their extents and element strides.
  int extent[4];
  if (mode == 0) {
    extent[0] = d0, extent[1] = d1, extent[2] = d2, extent[3] = d3;
  } else {
    extent[0] = d0, extent[1] = d3, extent[2] = d1, extent[3] = d2;
  }
  int64_t stride[4];
  stride[3] = 1;
  for (int a = 2; a >= 0; --a) stride[a] = stride[a + 1] * extent[a + 1];
  int channelAxis = mode == 0 ? 3 : 1;
  if (alongChannels) {
    // Block along the channels: they take the place of axis 0 (and the channels are not rounded).
    std::swap(extent[0], extent[channelAxis]);
    std::swap(stride[0], stride[channelAxis]);
    roundChannelsTo4 = false;
  }
  // Rounding the channels to four applies to the kind-0 and kind-1 orders, where the channels lie
  // inside the taps. A channel-major order (channels the outermost loop) is copied unrounded: the
  // positions past it stay as zeros at the end of the buffer.
  if (perm[1] == channelAxis) roundChannelsTo4 = false;
  const int realChannels = extent[channelAxis];
  const int total = extent[0];
  if (!blockableAxis(total, pack) || (roundChannelsTo4 && !blockableAxis(realChannels, 4))) return;
  // Positions of the channel axis past the real channels are written as zeros.
  int walked[4] = {extent[0], extent[1], extent[2], extent[3]};
  if (roundChannelsTo4) walked[channelAxis] = static_cast<int>(roundUp(realChannels, 4));
  const int blocks = blockCount(total, pack);
  const int a1 = perm[1], a2 = perm[2], a3 = perm[3];
  T* d = dst;
  int index[4] = {0, 0, 0, 0};
  for (int b = 0; b < blocks; ++b) {
    const int start = blockStart(b * pack, total, pack, padLastBlock);
    const int end = start + pack < total ? start + pack : total;
    for (index[a1] = 0; index[a1] < walked[a1]; ++index[a1]) {
      for (index[a2] = 0; index[a2] < walked[a2]; ++index[a2]) {
        for (index[a3] = 0; index[a3] < walked[a3]; ++index[a3]) {
          if (index[channelAxis] >= realChannels) {
            d = writeZeros(d, pack);
            continue;
          }
          const T* s = src + index[1] * stride[1] + index[2] * stride[2] + index[3] * stride[3];
          for (int e = start; e < end; ++e) *d++ = s[e * stride[0]];
          d = writeZeros(d, start + pack - end);
        }
      }
    }
  }
}

}  // namespace

int64_t blockedElementCount(const int32_t dims[4], int pack, bool alongChannels, bool roundChannelsTo4) {
  if (pack < 1) return -1;
  for (int a = 0; a < 4; ++a) {
    if (dims[a] < 0) return -1;
  }
  // The copy and the packers index block positions in int32.
  if (!blockableAxis(alongChannels ? dims[3] : dims[0], pack)) return -1;
  if (!alongChannels && roundChannelsTo4 && !blockableAxis(dims[3], 4)) return -1;
  int64_t count = 1;
  bool ok;
  if (alongChannels) {
    ok = mulInto(&count, dims[0]) && mulInto(&count, dims[1]) && mulInto(&count, dims[2]) &&
         mulInto(&count, roundUp(dims[3], pack));
  } else {
    ok = mulInto(&count, roundUp(dims[0], pack)) && mulInto(&count, dims[1]) && mulInto(&count, dims[2]) &&
         mulInto(&count, roundChannelsTo4 ? roundUp(dims[3], 4) : dims[3]);
  }
  return ok ? count : -1;
}

void transposeLayout(int mode, const int32_t* perm, int elemSize, const void* src, void* dst, int d0,
                     int d1, int d2, int d3, int pack, bool alongChannels, bool padLastBlock,
                     bool roundChannelsTo4) {
  if (src == nullptr || dst == nullptr || perm == nullptr || d0 < 0 || d1 < 0 || d2 < 0 || d3 < 0) return;
  // The three outer loops must walk source axes 1 to 3 once each, or the copy would not fit dst.
  const int seen = (1 << perm[1]) | (1 << perm[2]) | (1 << perm[3]);
  if (perm[1] < 1 || perm[1] > 3 || perm[2] < 1 || perm[2] > 3 || perm[3] < 1 || perm[3] > 3 || seen != 0xe)
    return;
  if (mode != 0 && mode != 1) return;
  switch (elemSize) {
    case 1:
      transposeTyped(mode, perm, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), d0, d1, d2,
                     d3, pack, alongChannels, padLastBlock, roundChannelsTo4);
      break;
    case 2:
      transposeTyped(mode, perm, static_cast<const uint16_t*>(src), static_cast<uint16_t*>(dst), d0, d1,
                     d2, d3, pack, alongChannels, padLastBlock, roundChannelsTo4);
      break;
    case 4:
      transposeTyped(mode, perm, static_cast<const uint32_t*>(src), static_cast<uint32_t*>(dst), d0, d1,
                     d2, d3, pack, alongChannels, padLastBlock, roundChannelsTo4);
      break;
    default:
      break;
  }
}

namespace {

bool validDims(int d0, int d1, int d2, int d3) { return d0 >= 0 && d1 >= 0 && d2 >= 0 && d3 >= 0; }

template <typename T>
void packFromChannelMajor(int kind, const T* src, T* dst, int d0, int d1, int d2, int d3, int pack,
                          int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                          const T* offsets) {
  if (src == nullptr || dst == nullptr || !validDims(d0, d1, d2, d3)) return;
  const WeightView view = channelMajorView(d0, d1, d2, d3, alongChannels);
  // Blocking along the channels does not round them (the blocked count does not either).
  const bool round = roundChannelsTo4 && !alongChannels;
  if (kind == 0) {
    packKind0(src, dst, view, pack, subpack, padLastBlock, round, offsets);
  } else {
    packKind1(src, dst, view, pack, subpack, padLastBlock, round, offsets);
  }
}

}  // namespace

// Kind-0 and kind-1 packing from a layout-0 source, for the accessors: the same block orders as from
// layout 1, subpacks included.
void packBlocksFromChannelsLast(int kind, int elemSize, const void* src, void* dst, int d0, int d1,
                                int d2, int d3, int pack, int subpack, bool alongChannels,
                                bool padLastBlock, bool roundChannelsTo4) {
  if (src == nullptr || dst == nullptr || !validDims(d0, d1, d2, d3)) return;
  const WeightView view = channelsLastView(d0, d1, d2, d3, alongChannels);
  const bool round = roundChannelsTo4 && !alongChannels;
  auto run = [&](auto* typedDst) {
    using T = std::remove_pointer_t<decltype(typedDst)>;
    const T* typedSrc = static_cast<const T*>(src);
    if (kind == 0) {
      packKind0<T>(typedSrc, typedDst, view, pack, subpack, padLastBlock, round, nullptr);
    } else {
      packKind1<T>(typedSrc, typedDst, view, pack, subpack, padLastBlock, round, nullptr);
    }
  };
  switch (elemSize) {
    case 1:
      run(static_cast<uint8_t*>(dst));
      break;
    case 2:
      run(static_cast<uint16_t*>(dst));
      break;
    case 4:
      run(static_cast<uint32_t*>(dst));
      break;
    default:
      break;
  }
}

void packBlocksKind0F32(const float* src, float* dst, int d0, int d1, int d2, int d3, int pack,
                        int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                        const float* offsets) {
  packFromChannelMajor(0, src, dst, d0, d1, d2, d3, pack, subpack, alongChannels, padLastBlock,
                       roundChannelsTo4, offsets);
}

void packBlocksKind0F16(const uint16_t* src, uint16_t* dst, int d0, int d1, int d2, int d3, int pack,
                        int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                        const uint16_t* offsets) {
  packFromChannelMajor(0, src, dst, d0, d1, d2, d3, pack, subpack, alongChannels, padLastBlock,
                       roundChannelsTo4, offsets);
}

void packBlocksKind0U8(const uint8_t* src, uint8_t* dst, int d0, int d1, int d2, int d3, int pack,
                       int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                       const uint8_t* offsets) {
  packFromChannelMajor(0, src, dst, d0, d1, d2, d3, pack, subpack, alongChannels, padLastBlock,
                       roundChannelsTo4, offsets);
}

void packBlocksKind1F32(const float* src, float* dst, int d0, int d1, int d2, int d3, int pack,
                        int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                        const float* offsets) {
  packFromChannelMajor(1, src, dst, d0, d1, d2, d3, pack, subpack, alongChannels, padLastBlock,
                       roundChannelsTo4, offsets);
}

void packBlocksKind1F16(const uint16_t* src, uint16_t* dst, int d0, int d1, int d2, int d3, int pack,
                        int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                        const uint16_t* offsets) {
  packFromChannelMajor(1, src, dst, d0, d1, d2, d3, pack, subpack, alongChannels, padLastBlock,
                       roundChannelsTo4, offsets);
}

void packBlocksKind1U8(const uint8_t* src, uint8_t* dst, int d0, int d1, int d2, int d3, int pack,
                       int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                       const uint8_t* offsets) {
  packFromChannelMajor(1, src, dst, d0, d1, d2, d3, pack, subpack, alongChannels, padLastBlock,
                       roundChannelsTo4, offsets);
}

}  // namespace face_roi
