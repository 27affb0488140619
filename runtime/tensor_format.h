// Memory layouts of tensor data (TensorFormat ids), their table, and the copy and packing routines that
// move a tensor from a plain layout into a blocked one.
//
// Dims d0..d3 are n, h, w, c for activations and O, KH, KW, I for weights. Blocked layouts group P
// consecutive d0 entries (output channels) innermost so that a vector kernel loads the weights of P
// output channels with contiguous loads.
#pragma once

#include <cstdint>

namespace face_roi {

// Layout id, 0 to 35.
using TensorFormat = int32_t;

// [d0][d1][d2][d3]: activations, graph input and output, the network's zero constant.
constexpr TensorFormat kFormatChannelsLast = 0;
// [d0][d3][d1][d2]: how the embedded constants are stored (weights O, I, KH, KW).
constexpr TensorFormat kFormatChannelMajor = 1;
// [d1][d2][d3][d0]: depthwise weights with the output channels of one tap contiguous. Not in the
// table; its block is the whole of d0.
constexpr TensorFormat kFormatDepthwiseWeights = 35;
constexpr int kTensorFormatTableSize = 35;

// Block orders of the table's rows.
constexpr int32_t kLayoutKindTaps = 0;           // [B][KH][KW][I][P]: input channels inside the taps
constexpr int32_t kLayoutKindRows = 1;           // [B][KH][I][KW][P]: kernel width inside the channels
constexpr int32_t kLayoutKindChannelMajor = 256; // [B][C][H][W][P]; ignores the subpack

struct TensorFormatInfo {
  int32_t pack;     // P: d0 entries per block
  int32_t subpack;  // S: consecutive channels per output channel inside a block
  int32_t kind;
};

inline constexpr TensorFormatInfo kTensorFormats[kTensorFormatTableSize] = {
    {1, 1, 0},     {1, 1, 256},   {24, 4, 256}, {18, 4, 256}, {24, 8, 256}, {18, 8, 256}, {4, 1, 256},
    {32, 1, 0},    {24, 1, 0},    {16, 1, 0},   {12, 1, 0},   {8, 1, 0},    {4, 1, 0},    {2, 1, 0},
    {1, 1, 0},     {16, 2, 0},    {8, 2, 0},    {4, 4, 0},    {8, 4, 0},    {16, 4, 0},   {32, 1, 1},
    {24, 1, 1},    {16, 1, 1},    {12, 1, 1},   {8, 1, 1},    {4, 1, 1},    {2, 1, 1},    {1, 1, 1},
    {8, 2, 1},     {8, 4, 1},     {16, 4, 1},   {4, 1, 256},  {8, 1, 256},  {1, 1, 0},    {1, 1, 0},
};

// Axis orders of the generic copy.
inline constexpr int32_t kAxisPermutations[5][4] = {
    {0, 2, 3, 1}, {0, 2, 1, 3}, {0, 1, 3, 2}, {0, 3, 1, 2}, {0, 1, 2, 3},
};

// Start of the block whose nominal start is `nominal` along an axis of `total` entries. Without
// padLastBlock a block that would run past the end is moved back to end exactly at it, overlapping its
// predecessor, so every block is full; only an axis shorter than one block stays short.
// Computed in 64 bits: a nominal start near the int32 limit plus a block would overflow.
inline int blockStart(int nominal, int total, int pack, bool padLastBlock) {
  if (padLastBlock) return nominal;
  const int64_t overrun = static_cast<int64_t>(nominal) + pack - total;
  const int64_t start = nominal - (overrun > 0 ? overrun : 0);
  return start > 0 ? static_cast<int>(start) : 0;
}

// ceil(total / pack), 0 for an empty axis.
inline int blockCount(int total, int pack) {
  return total <= 0 || pack <= 0 ? 0 : static_cast<int>((static_cast<int64_t>(total) + pack - 1) / pack);
}

// Whether an axis of `total` entries can be blocked by `pack` with every block position (up to
// roundup(total, pack)) an int32, as the copy and the packers index it.
inline bool blockableAxis(int total, int pack) {
  return total >= 0 && pack >= 1 && static_cast<int64_t>(blockCount(total, pack)) * pack <= INT32_MAX;
}

// Element count of a tensor of these dims after blocking by `pack` (along d3 with alongChannels,
// else along d0, d3 rounded up to 4 when roundChannelsTo4). -1 for a negative dim, a pack below 1, a
// blocked axis whose rounded length does not fit int32 (blockableAxis), or a count that does not fit
// 63 bits.
int64_t blockedElementCount(const int32_t dims[4], int pack, bool alongChannels, bool roundChannelsTo4);

// Generic blocked permuting copy. mode 0 reads a source in layout 0 ({d0, d1, d2, d3} in memory
// order), mode 1 a source in layout 1 ({d0, d3, d1, d2}); perm gives the order of the three outer
// source axes (perm[1..3], outer to inner) around the innermost block of d0. elemSize is 1, 2 or 4.
// roundChannelsTo4 pads the channels to four inside the kind-0 and kind-1 orders; an order with the
// channels outermost (kind 256) is written unrounded, leaving the rest of dst untouched. dst must hold
// blockedElementCount(...) elements for the same arguments.
void transposeLayout(int mode, const int32_t* perm, int elemSize, const void* src, void* dst, int d0,
                     int d1, int d2, int d3, int pack, bool alongChannels, bool padLastBlock,
                     bool roundChannelsTo4);

// Kind-0 (kind 0) or kind-1 (kind 1) packing from a layout-0 source, used by the accessors for tensors
// held channels-last: the same block orders, subpacks included, as the packers below give from layout
// 1 (no offsets). elemSize is 1, 2 or 4.
void packBlocksFromChannelsLast(int kind, int elemSize, const void* src, void* dst, int d0, int d1,
                                int d2, int d3, int pack, int subpack, bool alongChannels,
                                bool padLastBlock, bool roundChannelsTo4);

// Block packers reading a source in layout 1 (element (o, i, kh, kw) at ((o*d3 + i)*d1 + kh)*d2 + kw).
// Kind 0 writes [B][KH][KW][I/S][P][S], kind 1 [B][KH][I/S][KW][P][S]. When offsets is not null,
// offsets[o] is subtracted from every weight of output channel o. dst must hold
// blockedElementCount(...) elements.
void packBlocksKind0F32(const float* src, float* dst, int d0, int d1, int d2, int d3, int pack,
                        int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                        const float* offsets);
// Offsets are subtracted as in half-precision arithmetic (the exact difference rounded to nearest
// even), computed without half-precision instructions.
void packBlocksKind0F16(const uint16_t* src, uint16_t* dst, int d0, int d1, int d2, int d3, int pack,
                        int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                        const uint16_t* offsets);
// Offsets are subtracted as bytes (modulo 256).
void packBlocksKind0U8(const uint8_t* src, uint8_t* dst, int d0, int d1, int d2, int d3, int pack,
                       int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                       const uint8_t* offsets);
void packBlocksKind1F32(const float* src, float* dst, int d0, int d1, int d2, int d3, int pack,
                        int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                        const float* offsets);
void packBlocksKind1F16(const uint16_t* src, uint16_t* dst, int d0, int d1, int d2, int d3, int pack,
                        int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                        const uint16_t* offsets);
void packBlocksKind1U8(const uint8_t* src, uint8_t* dst, int d0, int d1, int d2, int d3, int pack,
                       int subpack, bool alongChannels, bool padLastBlock, bool roundChannelsTo4,
                       const uint8_t* offsets);

}  // namespace face_roi
