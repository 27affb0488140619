#include "extension/plane_kernels.h"

#include <arm_neon.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace cadeno {
namespace {

// Half away from zero; callers pass values already known to lie inside a plane.
inline int32_t nearestAway(float v) { return static_cast<int32_t>(std::round(v)); }

// Scalar twins of the vector conversions the bilinear block uses (FCVTZS, FCVTNS): NaN gives 0 and
// out-of-range values saturate, so the short-row path and the vector path agree on every input.
inline int32_t convertTrunc(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}
inline int32_t convertNearestEven(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(std::nearbyint(v));  // default rounding mode: to nearest, ties to even
}
// Clamp that keeps NaN, like FMAX/FMIN.
inline float clampKeepNan(float v, float lo, float hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

// Integer part of a sample position clamped to [-1, last] first, so that the conversion cannot
// overflow; the two neighbours then lie in [0, last]. A sample on or past the last column (row) reads
// it twice, which only matters where the far neighbour's weight is not 0.
struct Neighbours {
  int32_t i0;
  int32_t i1;
};
inline Neighbours neighboursOf(float floorPos, int32_t last) {
  const int32_t i = convertTrunc(clampKeepNan(floorPos, -1.0f, static_cast<float>(last)));
  Neighbours n;
  n.i0 = i < 0 ? 0 : i;
  n.i1 = i + 1 > last ? last : i + 1;
  return n;
}

inline uint8_t blend(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t wx, uint32_t wy) {
  const uint32_t top = (p00 * (256 - wx) + p01 * wx) >> 8;
  const uint32_t bottom = (p10 * (256 - wx) + p11 * wx) >> 8;
  const uint32_t v = (top * (256 - wy) + bottom * wy) >> 8;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

struct RowSample {
  const uint8_t* r0;
  const uint8_t* r1;
  uint32_t wy;
};
inline RowSample rowAt(const uint8_t* src, int32_t srcStride, int32_t lastRow, float y0, float stepY,
                       int32_t y) {
  const float fy = stepY * static_cast<float>(y) + y0;
  const float iy = std::floor(fy);
  const int32_t wy = convertTrunc((fy - iy) * 256.0f);
  const Neighbours n = neighboursOf(iy, lastRow);
  RowSample r;
  r.r0 = src + static_cast<ptrdiff_t>(n.i0) * srcStride;
  r.r1 = src + static_cast<ptrdiff_t>(n.i1) * srcStride;
  r.wy = static_cast<uint32_t>(wy < 0 ? 0 : (wy > 255 ? 255 : wy));
  return r;
}

// Positions and weights of eight consecutive destination columns, as the first column of a pair of
// adjacent source columns and the weight of the second. A sample whose clamped neighbours coincide (on
// or past the last column, or before the first) is addressed as the pair ending (starting) there with
// weight 256 (0): both give exactly that column's value, and every pair lies inside the row, so one
// 16-bit load fetches both neighbours.
struct BlockColumns {
  int32_t pair[8];
  uint16x8_t wx;
};

inline void blockColumns(float x0, float stepX, int32_t first, int32_t lastCol, BlockColumns* b) {
  static const int32_t kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const int32x4_t firstV = vdupq_n_s32(first);
  const float32x4_t x0V = vdupq_n_f32(x0);
  const float32x4_t stepV = vdupq_n_f32(stepX);
  const float32x4_t lastF = vdupq_n_f32(static_cast<float>(lastCol));
  const int32x4_t lastI = vdupq_n_s32(lastCol);
  const int32x4_t zero = vdupq_n_s32(0);
  uint16x4_t w[2];
  for (int half = 0; half < 2; ++half) {
    const float32x4_t xs = vcvtq_f32_s32(vaddq_s32(firstV, vld1q_s32(kLanes + 4 * half)));
    // x0 + stepX * x, rounded after the product and after the sum (no fused multiply-add).
    const float32x4_t fx = vaddq_f32(x0V, vmulq_f32(stepV, xs));
    const float32x4_t ix = vrndmq_f32(fx);
    // wx lies in 0..256 (NaN gives 0).
    const int32x4_t wx = vmaxq_s32(vcvtnq_s32_f32(vmulq_f32(vsubq_f32(fx, ix), vdupq_n_f32(256.0f))), zero);
    // Integer part clamped to [-1, last] before the conversion, so that it cannot overflow.
    const int32x4_t ic = vcvtq_s32_f32(vminq_f32(vmaxq_f32(ix, vdupq_n_f32(-1.0f)), lastF));
    const uint32x4_t atEnd = vcgeq_s32(ic, lastI);
    const uint32x4_t beforeStart = vcltq_s32(ic, zero);
    const int32x4_t pair = vminq_s32(vmaxq_s32(ic, zero), vsubq_s32(lastI, vdupq_n_s32(1)));
    const int32x4_t weight = vbslq_s32(atEnd, vdupq_n_s32(256), vbslq_s32(beforeStart, zero, wx));
    vst1q_s32(b->pair + 4 * half, pair);
    w[half] = vmovn_u32(vreinterpretq_u32_s32(weight));
  }
  b->wx = vcombine_u16(w[0], w[1]);
}

inline uint16_t loadPair(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// The bilinear formulas on eight pixels: the horizontal blend of each row's left (l) and right (r)
// neighbours with weights w0 = 256 - w1 and w1, shifted by 8, then the vertical blend of the two rows,
// shifted by 8 and saturated. No product or sum exceeds 255 * 256 = 65280, so 16-bit lanes hold every
// intermediate.
inline uint16x8_t horizontalBlend(uint8x8_t l, uint8x8_t r, uint16x8_t w0, uint16x8_t w1) {
  return vshrq_n_u16(vmlaq_u16(vmulq_u16(vmovl_u8(l), w0), vmovl_u8(r), w1), 8);
}
inline void verticalBlend(uint16x8_t top, uint16x8_t bottom, uint16x8_t wy0, uint16x8_t wy1, uint8_t* out) {
  // The shift by 8 and the saturation to 255 in one narrowing step.
  vst1_u8(out, vqshrn_n_u16(vmlaq_u16(vmulq_u16(top, wy0), bottom, wy1), 8));
}

// A block whose columns are gathered lane by lane (a 16-bit load fetches both neighbours).
inline void blendBlock(const RowSample& row, const BlockColumns& b, uint16x8_t wy0, uint16x8_t wy1,
                       uint8_t* out) {
  uint16x8_t topPairs = vdupq_n_u16(0);
  uint16x8_t bottomPairs = vdupq_n_u16(0);
#define CADENO_GATHER_LANE(k)                                        \
  topPairs = vsetq_lane_u16(loadPair(row.r0 + b.pair[k]), topPairs, k); \
  bottomPairs = vsetq_lane_u16(loadPair(row.r1 + b.pair[k]), bottomPairs, k);
  CADENO_GATHER_LANE(0)
  CADENO_GATHER_LANE(1)
  CADENO_GATHER_LANE(2)
  CADENO_GATHER_LANE(3)
  CADENO_GATHER_LANE(4)
  CADENO_GATHER_LANE(5)
  CADENO_GATHER_LANE(6)
  CADENO_GATHER_LANE(7)
#undef CADENO_GATHER_LANE
  // Little-endian pairs: even bytes are the left neighbours, odd bytes the right ones; the low half
  // of each result is the top row, the high half the bottom row.
  const uint8x16_t left = vuzp1q_u8(vreinterpretq_u8_u16(topPairs), vreinterpretq_u8_u16(bottomPairs));
  const uint8x16_t right = vuzp2q_u8(vreinterpretq_u8_u16(topPairs), vreinterpretq_u8_u16(bottomPairs));
  const uint16x8_t w0 = vsubq_u16(vdupq_n_u16(256), b.wx);
  verticalBlend(horizontalBlend(vget_low_u8(left), vget_low_u8(right), w0, b.wx),
                horizontalBlend(vget_high_u8(left), vget_high_u8(right), w0, b.wx), wy0, wy1, out);
}

// The columns of a block prepared once per call for a table lookup: when all its neighbours lie
// within 16 bytes of the row, one 16-byte load per row fetches them and one table lookup per row
// picks them (lanes 0 to 7 the left neighbours, 8 to 15 the right ones).
struct TableBlock {
  uint8_t lanes[16];
  uint16_t w1[8];
  uint16_t w0[8];
};
// Marks a block whose neighbours span more than 16 bytes (a strong reduction): gathered lane by lane.
constexpr int32_t kGatherBlock = -1;

// Offset of the 16-byte window that holds every neighbour of b, or kGatherBlock. The window starts at
// the leftmost neighbour, moved back so that it ends inside the row.
int32_t prepareTableBlock(const BlockColumns& b, int32_t srcStride, TableBlock* t) {
  if (srcStride < 16) return kGatherBlock;
  int32_t lo = b.pair[0];
  int32_t hi = b.pair[0];
  for (int k = 1; k < 8; ++k) {
    lo = b.pair[k] < lo ? b.pair[k] : lo;
    hi = b.pair[k] > hi ? b.pair[k] : hi;
  }
  const int32_t base = lo < srcStride - 16 ? lo : srcStride - 16;
  if (hi + 1 - base > 15) return kGatherBlock;
  for (int k = 0; k < 8; ++k) {
    t->lanes[k] = static_cast<uint8_t>(b.pair[k] - base);
    t->lanes[8 + k] = static_cast<uint8_t>(b.pair[k] + 1 - base);
  }
  vst1q_u16(t->w1, b.wx);
  vst1q_u16(t->w0, vsubq_u16(vdupq_n_u16(256), b.wx));
  return base;
}

inline void blendTableBlock(const RowSample& row, const TableBlock& t, int32_t base, uint16x8_t wy0,
                            uint16x8_t wy1, uint8_t* out) {
  const uint8x16_t lanes = vld1q_u8(t.lanes);
  const uint8x16_t top = vqtbl1q_u8(vld1q_u8(row.r0 + base), lanes);
  const uint8x16_t bottom = vqtbl1q_u8(vld1q_u8(row.r1 + base), lanes);
  const uint16x8_t w0 = vld1q_u16(t.w0);
  const uint16x8_t w1 = vld1q_u16(t.w1);
  verticalBlend(horizontalBlend(vget_low_u8(top), vget_high_u8(top), w0, w1),
                horizontalBlend(vget_low_u8(bottom), vget_high_u8(bottom), w0, w1), wy0, wy1, out);
}

inline uint16x8_t rowWeight0(const RowSample& row) { return vdupq_n_u16(static_cast<uint16_t>(256 - row.wy)); }
inline uint16x8_t rowWeight1(const RowSample& row) { return vdupq_n_u16(static_cast<uint16_t>(row.wy)); }

// Rows narrower than one block: every pixel on its own, same formulas as the vector block.
void bilinearShortRows(const uint8_t* src, int32_t srcStride, int32_t srcH, uint8_t* dst, int32_t dstW,
                       int32_t dstH, float x0, float y0, float stepX, float stepY) {
  const int32_t lastCol = srcStride - 1;
  for (int32_t y = 0; y < dstH; ++y) {
    const RowSample row = rowAt(src, srcStride, srcH - 1, y0, stepY, y);
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstW;
    for (int32_t x = 0; x < dstW; ++x) {
      const float fx = x0 + stepX * static_cast<float>(x);
      const float ix = std::floor(fx);
      int32_t wx = convertNearestEven((fx - ix) * 256.0f);
      if (wx < 0) wx = 0;
      const Neighbours n = neighboursOf(ix, lastCol);
      out[x] = blend(row.r0[n.i0], row.r0[n.i1], row.r1[n.i0], row.r1[n.i1], static_cast<uint32_t>(wx),
                     row.wy);
    }
  }
}

// The warps' horizontal source positions depend on the column only: they are computed once per
// strip of this many columns (on the stack) and reused by every row, with the same arithmetic.
constexpr int32_t kWarpStrip = 256;
constexpr int32_t kNoSource = -1;

// For the columns first to first + n - 1: the rounded source column, or kNoSource where the source lies
// outside the plane (sx < 0, sx > w - 1, or not a number), and the horizontal term of the ellipse
// distance (cxp - sx)^2 / rx2 when rx2 is not null.
void warpColumns(int32_t first, int32_t n, float cxp, float scale, float lastX, const float* rx2,
                 int32_t* source, float* term) {
  for (int32_t i = 0; i < n; ++i) {
    const float sx = cxp + (static_cast<float>(first + i) - cxp) / scale;
    if (!(sx >= 0.0f) || !(sx <= lastX)) {
      source[i] = kNoSource;
      continue;
    }
    source[i] = nearestAway(sx);
    if (rx2 != nullptr) {
      const float dxv = cxp - sx;
      term[i] = dxv * dxv / *rx2;
    }
  }
}

// The source row of the warps: sy = 0.08 h + (cyp + (y - cyp) / scale), the bracket in float and the
// sum in double. The source row sits 0.08 h below the magnified position: the face is drawn slightly
// upward.
inline float warpSourceRow(int32_t y, int32_t h, float cyp, float scale) {
  return static_cast<float>(0.08 * h + static_cast<double>(cyp + (static_cast<float>(y) - cyp) / scale));
}

// The warps go sixteen pixels per vector step. A block whose sixteen source columns all lie inside the
// plane and within 16 bytes (every magnification above 1 does) fetches its samples with one 16-byte load
// of the source row and four table lookups that also widen them to 32-bit lanes; any other block (a
// reduction, sources past the plane's edges) and the last pixels of a strip go pixel by pixel with the
// same arithmetic.
constexpr int32_t kWarpBlock = 16;
struct WarpBlock {
  uint8_t lanes[4 * kWarpBlock];  // per 32-bit lane: source byte, then three out-of-range indices (0)
  int32_t base;                   // first byte of the 16-byte window, or kGatherBlock
};

int32_t prepareWarpBlock(const int32_t* source, int32_t stride, WarpBlock* b) {
  if (stride < kWarpBlock) return kGatherBlock;
  int32_t lo = source[0];
  int32_t hi = source[0];
  for (int32_t k = 0; k < kWarpBlock; ++k) {
    if (source[k] == kNoSource) return kGatherBlock;
    lo = source[k] < lo ? source[k] : lo;
    hi = source[k] > hi ? source[k] : hi;
  }
  const int32_t base = lo < stride - kWarpBlock ? lo : stride - kWarpBlock;
  if (hi - base > kWarpBlock - 1) return kGatherBlock;
  std::memset(b->lanes, 0xFF, sizeof b->lanes);
  for (int32_t k = 0; k < kWarpBlock; ++k) b->lanes[4 * k] = static_cast<uint8_t>(source[k] - base);
  return base;
}

// Lookup lanes that widen sixteen bytes to four vectors of 32-bit lanes.
inline uint8x16x4_t widenLanes() {
  static const uint8_t kWiden[64] = {
      0,  255, 255, 255, 1,  255, 255, 255, 2,  255, 255, 255, 3,  255, 255, 255,
      4,  255, 255, 255, 5,  255, 255, 255, 6,  255, 255, 255, 7,  255, 255, 255,
      8,  255, 255, 255, 9,  255, 255, 255, 10, 255, 255, 255, 11, 255, 255, 255,
      12, 255, 255, 255, 13, 255, 255, 255, 14, 255, 255, 255, 15, 255, 255, 255};
  return vld1q_u8_x4(kWiden);
}

inline float32x4_t lanesAsFloat(uint8x16_t bytes, uint8x16_t lanes) {
  return vcvtq_f32_u32(vreinterpretq_u32_u8(vqtbl1q_u8(bytes, lanes)));
}

// trunc(v) clamped to 0..255, as the scalar pixels do: the conversion to unsigned saturates negative
// values (and NaN) to 0, the narrowing ones everything above 255 to 255. Where the blend weights lie in
// 0..1 (every strength the filter uses), v lies in 0..255 plus rounding, below 256: the conversion alone
// is exact and one table lookup gathers the low bytes.
template <bool kWeightsInUnitRange>
inline uint8x16_t truncateToBytes(float32x4_t v0, float32x4_t v1, float32x4_t v2, float32x4_t v3) {
  if (kWeightsInUnitRange) {
    static const uint8_t kLowBytes[16] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60};
    uint8x16x4_t words;
    words.val[0] = vreinterpretq_u8_u32(vcvtq_u32_f32(v0));
    words.val[1] = vreinterpretq_u8_u32(vcvtq_u32_f32(v1));
    words.val[2] = vreinterpretq_u8_u32(vcvtq_u32_f32(v2));
    words.val[3] = vreinterpretq_u8_u32(vcvtq_u32_f32(v3));
    return vqtbl4q_u8(words, vld1q_u8(kLowBytes));
  }
  const uint16x8_t lo = vqmovn_high_u32(vqmovn_u32(vcvtq_u32_f32(v0)), vcvtq_u32_f32(v1));
  const uint16x8_t hi = vqmovn_high_u32(vqmovn_u32(vcvtq_u32_f32(v2)), vcvtq_u32_f32(v3));
  return vqmovn_high_u16(vqmovn_u16(lo), hi);
}

inline bool inUnitRange(float strength) { return strength >= 0.0f && strength <= 1.0f; }

// One pixel of the bulge warp: d = sqrt(dy2 + term), a = (1 - d) strength, a s + (1 - a) pixel.
inline void bulgePixel(uint8_t* out, const uint8_t* srcRow, int32_t source, float term, float dy2,
                       float strength) {
  if (source == kNoSource) return;
  const float d = std::sqrt(dy2 + term);
  if (!(d <= 1.0f)) return;
  // The weight falls from strength at the ellipse centre to 0 at its border.
  const float a = (1.0f - d) * strength;
  const float s = srcRow[source];
  const float v = a * s + (1.0f - a) * static_cast<float>(*out);
  *out = static_cast<uint8_t>(clampKeepNan(v, 0.0f, 255.0f));
}

inline void zoomBlendPixel(uint8_t* out, const uint8_t* srcRow, int32_t source, float strength,
                           float keep) {
  if (source == kNoSource) return;
  const float v = static_cast<float>(srcRow[source]) * strength + keep * static_cast<float>(*out);
  *out = static_cast<uint8_t>(clampKeepNan(v, 0.0f, 255.0f));
}

// Sixteen bulge pixels: the same operations in the same order on four lanes at a time; a lane outside
// the ellipse (or whose distance is not a number) keeps its pixel. (Written out lane group by lane
// group: the compiler keeps a loop over them, and the vectors on the stack.)
inline float32x4_t bulgeLanes(float32x4_t s, float32x4_t p, float32x4_t term, float32x4_t dy2,
                              float32x4_t strength) {
  const float32x4_t one = vdupq_n_f32(1.0f);
  const float32x4_t d = vsqrtq_f32(vaddq_f32(dy2, term));
  const float32x4_t a = vmulq_f32(vsubq_f32(one, d), strength);
  const float32x4_t blended = vaddq_f32(vmulq_f32(a, s), vmulq_f32(vsubq_f32(one, a), p));
  return vbslq_f32(vcleq_f32(d, one), blended, p);
}

template <bool kWeightsInUnitRange>
inline void bulgeBlock(uint8_t* out, const uint8_t* srcRow, const WarpBlock& b, const float* term,
                       float32x4_t dy2, float32x4_t strength, const uint8x16x4_t& widen) {
  const uint8x16_t window = vld1q_u8(srcRow + b.base);
  const uint8x16x4_t lanes = vld1q_u8_x4(b.lanes);
  const float32x4x4_t terms = vld1q_f32_x4(term);
  const uint8x16_t pixels = vld1q_u8(out);
#define CADENO_BULGE_LANES(j)                                                                   \
  bulgeLanes(lanesAsFloat(window, lanes.val[j]), lanesAsFloat(pixels, widen.val[j]), terms.val[j], \
             dy2, strength)
  const float32x4_t v0 = CADENO_BULGE_LANES(0);
  const float32x4_t v1 = CADENO_BULGE_LANES(1);
  const float32x4_t v2 = CADENO_BULGE_LANES(2);
  const float32x4_t v3 = CADENO_BULGE_LANES(3);
#undef CADENO_BULGE_LANES
  vst1q_u8(out, truncateToBytes<kWeightsInUnitRange>(v0, v1, v2, v3));
}

// s strength + keep pixel, in that order (as the scalar pixels), four lanes at a time.
template <bool kWeightsInUnitRange>
inline void zoomBlendBlock(uint8_t* out, const uint8_t* srcRow, const WarpBlock& b, float32x4_t strength,
                           float32x4_t keep, const uint8x16x4_t& widen) {
  const uint8x16_t window = vld1q_u8(srcRow + b.base);
  const uint8x16x4_t lanes = vld1q_u8_x4(b.lanes);
  const uint8x16_t pixels = vld1q_u8(out);
#define CADENO_ZOOM_LANES(j)                                                    \
  vaddq_f32(vmulq_f32(lanesAsFloat(window, lanes.val[j]), strength),            \
            vmulq_f32(keep, lanesAsFloat(pixels, widen.val[j])))
  const float32x4_t v0 = CADENO_ZOOM_LANES(0);
  const float32x4_t v1 = CADENO_ZOOM_LANES(1);
  const float32x4_t v2 = CADENO_ZOOM_LANES(2);
  const float32x4_t v3 = CADENO_ZOOM_LANES(3);
#undef CADENO_ZOOM_LANES
  vst1q_u8(out, truncateToBytes<kWeightsInUnitRange>(v0, v1, v2, v3));
}

// The column tables of one strip: source columns, the ellipse's horizontal terms (bulge only) and the
// blocks.
struct WarpStrip {
  int32_t source[kWarpStrip];
  float term[kWarpStrip];
  WarpBlock blocks[kWarpStrip / kWarpBlock];
  int32_t fullBlocks;
  bool allTableBlocks;  // the common case, which then runs without a test per block
};

void prepareStrip(int32_t first, int32_t n, float cxp, float scale, float lastX, const float* rx2,
                  int32_t stride, WarpStrip* strip) {
  warpColumns(first, n, cxp, scale, lastX, rx2, strip->source, strip->term);
  strip->fullBlocks = n / kWarpBlock;
  strip->allTableBlocks = true;
  for (int32_t b = 0; b < strip->fullBlocks; ++b) {
    strip->blocks[b].base = prepareWarpBlock(strip->source + kWarpBlock * b, stride, &strip->blocks[b]);
    strip->allTableBlocks = strip->allTableBlocks && strip->blocks[b].base != kGatherBlock;
  }
}

// One row of a strip: the blocks in vectors, the others and the strip's last pixels one by one.
template <bool kWeightsInUnitRange>
void bulgeRow(uint8_t* out, const uint8_t* srcRow, const WarpStrip& strip, int32_t n, float dy2,
              float strength, const uint8x16x4_t& widen) {
  const float32x4_t dy2V = vdupq_n_f32(dy2);
  const float32x4_t strengthV = vdupq_n_f32(strength);
  if (strip.allTableBlocks) {
    const float* term = strip.term;
    uint8_t* o = out;
    for (const WarpBlock *b = strip.blocks, *end = b + strip.fullBlocks; b != end; ++b) {
      bulgeBlock<kWeightsInUnitRange>(o, srcRow, *b, term, dy2V, strengthV, widen);
      o += kWarpBlock;
      term += kWarpBlock;
    }
  }
  for (int32_t b = 0; !strip.allTableBlocks && b < strip.fullBlocks; ++b) {
    const int32_t i0 = kWarpBlock * b;
    if (strip.blocks[b].base != kGatherBlock) {
      bulgeBlock<kWeightsInUnitRange>(out + i0, srcRow, strip.blocks[b], strip.term + i0, dy2V, strengthV,
                                      widen);
    } else {
      for (int32_t i = i0; i < i0 + kWarpBlock; ++i) {
        bulgePixel(out + i, srcRow, strip.source[i], strip.term[i], dy2, strength);
      }
    }
  }
  for (int32_t i = kWarpBlock * strip.fullBlocks; i < n; ++i) {
    bulgePixel(out + i, srcRow, strip.source[i], strip.term[i], dy2, strength);
  }
}

template <bool kWeightsInUnitRange>
void zoomBlendRow(uint8_t* out, const uint8_t* srcRow, const WarpStrip& strip, int32_t n, float strength,
                  float keep, const uint8x16x4_t& widen) {
  const float32x4_t strengthV = vdupq_n_f32(strength);
  const float32x4_t keepV = vdupq_n_f32(keep);
  if (strip.allTableBlocks) {
    uint8_t* o = out;
    for (const WarpBlock *b = strip.blocks, *end = b + strip.fullBlocks; b != end; ++b) {
      zoomBlendBlock<kWeightsInUnitRange>(o, srcRow, *b, strengthV, keepV, widen);
      o += kWarpBlock;
    }
  }
  for (int32_t b = 0; !strip.allTableBlocks && b < strip.fullBlocks; ++b) {
    const int32_t i0 = kWarpBlock * b;
    if (strip.blocks[b].base != kGatherBlock) {
      zoomBlendBlock<kWeightsInUnitRange>(out + i0, srcRow, strip.blocks[b], strengthV, keepV, widen);
    } else {
      for (int32_t i = i0; i < i0 + kWarpBlock; ++i) {
        zoomBlendPixel(out + i, srcRow, strip.source[i], strength, keep);
      }
    }
  }
  for (int32_t i = kWarpBlock * strip.fullBlocks; i < n; ++i) {
    zoomBlendPixel(out + i, srcRow, strip.source[i], strength, keep);
  }
}

}  // namespace

void bulgeWarpPlane(uint8_t* plane, uint8_t* scratch, int32_t stride, int32_t w, int32_t h, float cx,
                    float cy, float rx, float ry, float scale, float strength) {
  if (plane == nullptr || scratch == nullptr || h < 1 || w < 1 || stride < w) return;
  // A radius of 0 (a face box of width or height 0, or one so small that its square is 0) would divide
  // by zero below: there is no ellipse to warp. Only the squares enter, so a negative radius warps like
  // its magnitude.
  const float rx2 = rx * rx;
  const float ry2 = ry * ry;
  if (!(rx2 > 0.0f) || !(ry2 > 0.0f)) return;
  std::memcpy(scratch, plane, static_cast<size_t>(h) * static_cast<size_t>(stride));
  const float cxp = static_cast<float>(w) * cx;
  const float cyp = static_cast<float>(h) * cy;
  const float lastX = static_cast<float>(w - 1);
  const float lastY = static_cast<float>(h - 1);
  const bool unitWeights = inUnitRange(strength);
  const uint8x16x4_t widen = widenLanes();
  WarpStrip strip;
  for (int32_t first = 0; first < w; first += kWarpStrip) {
    const int32_t n = w - first < kWarpStrip ? w - first : kWarpStrip;
    prepareStrip(first, n, cxp, scale, lastX, &rx2, stride, &strip);
    for (int32_t y = 0; y < h; ++y) {
      const float sy = warpSourceRow(y, h, cyp, scale);
      if (!(sy >= 0.0f) || !(sy <= lastY)) continue;  // no pixel of this row has a source
      const float dyv = static_cast<float>(1.1 * static_cast<double>(cyp) - static_cast<double>(sy));
      const float dy2 = dyv * dyv / ry2;
      // d = sqrt(dy2 + term) with term >= 0 is at least sqrt(dy2) (rounding is monotonic): a row whose
      // sqrt(dy2) is beyond 1 (or not a number) has no pixel inside the ellipse.
      if (!(std::sqrt(dy2) <= 1.0f)) continue;
      const uint8_t* srcRow = scratch + static_cast<size_t>(nearestAway(sy)) * static_cast<size_t>(stride);
      uint8_t* out = plane + static_cast<size_t>(y) * static_cast<size_t>(stride) + first;
      if (unitWeights) {
        bulgeRow<true>(out, srcRow, strip, n, dy2, strength, widen);
      } else {
        bulgeRow<false>(out, srcRow, strip, n, dy2, strength, widen);
      }
    }
  }
}

void zoomBlendPlane(uint8_t* plane, uint8_t* scratch, int32_t stride, int32_t w, int32_t h, float cx,
                    float cy, float rx, float ry, float scale, float strength) {
  (void)rx;
  (void)ry;
  if (plane == nullptr || scratch == nullptr || h < 1 || w < 1 || stride < w) return;
  std::memcpy(scratch, plane, static_cast<size_t>(h) * static_cast<size_t>(stride));
  const float cxp = static_cast<float>(w) * cx;
  const float cyp = static_cast<float>(h) * cy;
  const float lastX = static_cast<float>(w - 1);
  const float lastY = static_cast<float>(h - 1);
  const float keep = 1.0f - strength;
  const bool unitWeights = inUnitRange(strength);
  const uint8x16x4_t widen = widenLanes();
  WarpStrip strip;
  for (int32_t first = 0; first < w; first += kWarpStrip) {
    const int32_t n = w - first < kWarpStrip ? w - first : kWarpStrip;
    prepareStrip(first, n, cxp, scale, lastX, nullptr, stride, &strip);
    for (int32_t y = 0; y < h; ++y) {
      const float sy = warpSourceRow(y, h, cyp, scale);
      if (!(sy >= 0.0f) || !(sy <= lastY)) continue;
      const uint8_t* srcRow = scratch + static_cast<size_t>(nearestAway(sy)) * static_cast<size_t>(stride);
      uint8_t* out = plane + static_cast<size_t>(y) * static_cast<size_t>(stride) + first;
      if (unitWeights) {
        zoomBlendRow<true>(out, srcRow, strip, n, strength, keep, widen);
      } else {
        zoomBlendRow<false>(out, srcRow, strip, n, strength, keep, widen);
      }
    }
  }
}

void warpPlane(uint8_t* plane, uint8_t* scratch, int32_t stride, int32_t w, int32_t h, int32_t quality,
               float cx, float cy, float rx, float ry, float scale, float strength) {
  if (quality != 0) {
    bulgeWarpPlane(plane, scratch, stride, w, h, cx, cy, rx, ry, scale, strength);
  } else {
    zoomBlendPlane(plane, scratch, stride, w, h, cx, cy, rx, ry, scale, strength);
  }
}

void resamplePlaneNearest(const uint8_t* src, int32_t srcStride, int32_t srcH, uint8_t* dst,
                          int32_t dstW, int32_t dstH, float x0, float y0, float cw, float ch) {
  if (src == nullptr || dst == nullptr || dstW < 1 || dstH < 1 || srcStride < 1 || srcH < 1) return;
  const float stepX = cw / static_cast<float>(dstW);
  const float stepY = ch / static_cast<float>(dstH);
  const float lastCol = static_cast<float>(srcStride - 1);
  const float lastRow = static_cast<float>(srcH - 1);
  // A position that rounds up to the far edge (or lies past it) reads the last column or row.
  auto index = [](float v, float last) -> int32_t {
    if (!(v >= 0.0f)) return 0;
    if (v >= last) return static_cast<int32_t>(last);
    return nearestAway(v);
  };
  auto column = [&](int32_t x) { return index(stepX * static_cast<float>(x) + x0, lastCol); };
  // The columns are the same on every row: computed once (each on its own again when there is no
  // memory for them). Rows of 16 or more pixels go in blocks of 16 (the last one ending at the row's
  // last pixel, overlapping its predecessor with the same values); a block whose columns lie within 16
  // source bytes takes them with one load and one table lookup per row.
  const int32_t fullBlocks = dstW >= 16 && srcStride >= 16 ? dstW / 16 : 0;
  const int32_t blocks = fullBlocks + (fullBlocks > 0 && dstW % 16 != 0 ? 1 : 0);
  struct Block {
    uint8_t lanes[16];
    int32_t base;  // of the 16 source bytes, or -1: column by column
  };
  const size_t columnBytes = static_cast<size_t>(dstW) * sizeof(int32_t);
  auto* columns = static_cast<int32_t*>(std::malloc(columnBytes + static_cast<size_t>(blocks) * sizeof(Block)));
  Block* table = columns != nullptr ? reinterpret_cast<Block*>(columns + dstW) : nullptr;
  auto blockStart = [fullBlocks, dstW](int32_t b) { return b < fullBlocks ? 16 * b : dstW - 16; };
  if (columns != nullptr) {
    for (int32_t x = 0; x < dstW; ++x) columns[x] = column(x);
    for (int32_t b = 0; b < blocks; ++b) {
      const int32_t* c = columns + blockStart(b);
      int32_t lo = c[0];
      int32_t hi = c[0];
      for (int k = 1; k < 16; ++k) {
        lo = c[k] < lo ? c[k] : lo;
        hi = c[k] > hi ? c[k] : hi;
      }
      const int32_t base = lo < srcStride - 16 ? lo : srcStride - 16;
      table[b].base = hi - base > 15 ? -1 : base;
      for (int k = 0; k < 16; ++k) table[b].lanes[k] = static_cast<uint8_t>(c[k] - base);
    }
  }
  for (int32_t y = 0; y < dstH; ++y) {
    const float fy = stepY * static_cast<float>(y) + y0;
    const uint8_t* row = src + static_cast<ptrdiff_t>(index(fy, lastRow)) * srcStride;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstW;
    if (columns == nullptr) {
      for (int32_t x = 0; x < dstW; ++x) out[x] = row[column(x)];
    } else if (blocks == 0) {
      for (int32_t x = 0; x < dstW; ++x) out[x] = row[columns[x]];
    } else {
      for (int32_t b = 0; b < blocks; ++b) {
        const int32_t start = blockStart(b);
        if (table[b].base >= 0) {
          vst1q_u8(out + start, vqtbl1q_u8(vld1q_u8(row + table[b].base), vld1q_u8(table[b].lanes)));
        } else {
          for (int32_t x = start; x < start + 16; ++x) out[x] = row[columns[x]];
        }
      }
    }
  }
  std::free(columns);
}

void resamplePlaneBilinear(const uint8_t* src, int32_t srcStride, int32_t srcH, uint8_t* dst,
                           int32_t dstW, int32_t dstH, float x0, float y0, float cw, float ch) {
  if (src == nullptr || dst == nullptr || dstW < 1 || dstH < 1 || srcStride < 1 || srcH < 1) return;
  const float stepX = cw / static_cast<float>(dstW);
  const float stepY = ch / static_cast<float>(dstH);
  if (dstW < 8 || srcStride < 2) {
    // The overlapping last block would start before the row: no block at all. A one-column source has
    // no column pairs.
    bilinearShortRows(src, srcStride, srcH, dst, dstW, dstH, x0, y0, stepX, stepY);
    return;
  }
  const int32_t lastCol = srcStride - 1;
  const int32_t fullBlocks = dstW / 8;
  const bool hasTail = dstW % 8 != 0;
  const int32_t blocks = fullBlocks + (hasTail ? 1 : 0);
  // The last block ends at the row's last pixel and overlaps its predecessor, writing the same values
  // there.
  auto blockStart = [fullBlocks, dstW](int32_t b) { return b < fullBlocks ? 8 * b : dstW - 8; };
  // The horizontal positions and weights are the same on every row: each block's are computed once,
  // with the arithmetic of the per-block path, into a table (offset of its 16-byte window or
  // kGatherBlock, and the lookup lanes and weights).
  const size_t tableBytes = static_cast<size_t>(blocks) * (sizeof(TableBlock) + sizeof(int32_t));
  auto* table = static_cast<TableBlock*>(std::malloc(tableBytes));
  int32_t* bases = table != nullptr ? reinterpret_cast<int32_t*>(table + blocks) : nullptr;
  for (int32_t b = 0; table != nullptr && b < blocks; ++b) {
    BlockColumns cols;
    blockColumns(x0, stepX, blockStart(b), lastCol, &cols);
    bases[b] = prepareTableBlock(cols, srcStride, &table[b]);
  }
  for (int32_t y = 0; y < dstH; ++y) {
    const RowSample row = rowAt(src, srcStride, srcH - 1, y0, stepY, y);
    const uint16x8_t wy0 = rowWeight0(row);
    const uint16x8_t wy1 = rowWeight1(row);
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstW;
    auto gather = [&](int32_t start) {
      BlockColumns cols;
      blockColumns(x0, stepX, start, lastCol, &cols);
      blendBlock(row, cols, wy0, wy1, out + start);
    };
    if (table == nullptr) {
      // No memory for the table: every block computes its columns on every row.
      for (int32_t b = 0; b < blocks; ++b) gather(blockStart(b));
      continue;
    }
    auto blend = [&](int32_t b, int32_t start) {
      if (bases[b] != kGatherBlock) {
        blendTableBlock(row, table[b], bases[b], wy0, wy1, out + start);
      } else {
        gather(start);
      }
    };
    for (int32_t b = 0; b < fullBlocks; ++b) blend(b, 8 * b);
    if (hasTail) blend(fullBlocks, dstW - 8);
  }
  std::free(table);
}

void resamplePlane(const uint8_t* src, int32_t srcStride, int32_t srcH, uint8_t* dst, int32_t dstW,
                   int32_t dstH, int32_t quality, float x0, float y0, float cw, float ch) {
  if (quality != 0) {
    resamplePlaneBilinear(src, srcStride, srcH, dst, dstW, dstH, x0, y0, cw, ch);
  } else {
    resamplePlaneNearest(src, srcStride, srcH, dst, dstW, dstH, x0, y0, cw, ch);
  }
}

}  // namespace cadeno
