#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "runtime/tensor.h"

namespace face_roi {
namespace {

struct Dims {
  int o, kh, kw, i;  // d0..d3
};

// Value of logical element (o, i, kh, kw), unique per element and never zero.
float valueAt(int o, int i, int kh, int kw) { return 1.0f + o * 1000.0f + i * 100.0f + kh * 10.0f + kw; }

// The tensor's data as stored in layout 0 ([d0][d1][d2][d3]) or layout 1 ([d0][d3][d1][d2]), with
// value(o, i, kh, kw) as the logical element.
std::vector<float> makeSource(const Dims& d, int format, const std::function<float(int, int, int, int)>& value) {
  std::vector<float> v(static_cast<size_t>(d.o) * d.kh * d.kw * d.i);
  for (int o = 0; o < d.o; ++o)
    for (int i = 0; i < d.i; ++i)
      for (int kh = 0; kh < d.kh; ++kh)
        for (int kw = 0; kw < d.kw; ++kw) {
          const size_t idx = format == 0 ? ((static_cast<size_t>(o) * d.kh + kh) * d.kw + kw) * d.i + i
                                         : ((static_cast<size_t>(o) * d.i + i) * d.kh + kh) * d.kw + kw;
          v[idx] = value(o, i, kh, kw);
        }
  return v;
}

std::vector<float> makeSource(const Dims& d, int format) { return makeSource(d, format, valueAt); }

int roundUp(int x, int k) { return (x + k - 1) / k * k; }

// The documented memory order of every layout, written index by index from its formula (no shared
// code with the packers). value(o, i, kh, kw) gives the logical element.
std::vector<float> expectedLayout(int id, int sourceFormat, Dims d, bool padLast, bool round,
                                  const std::function<float(int, int, int, int)>& value) {
  if (id == 35 || (id == 34 && sourceFormat == 1)) {
    std::vector<float> out(static_cast<size_t>(d.o) * d.kh * d.kw * d.i);
    for (int o = 0; o < d.o; ++o)
      for (int i = 0; i < d.i; ++i)
        for (int kh = 0; kh < d.kh; ++kh)
          for (int kw = 0; kw < d.kw; ++kw) {
            const size_t idx = id == 35 ? ((static_cast<size_t>(kh) * d.kw + kw) * d.i + i) * d.o + o
                                        : ((static_cast<size_t>(kh) * d.i + i) * d.kw + kw) * d.o + o;
            out[idx] = value(o, i, kh, kw);
          }
    return out;
  }
  const TensorFormatInfo info = kTensorFormats[id];
  const int P = info.pack, S = info.kind == 256 ? 1 : info.subpack;
  const int I2 = round ? roundUp(d.i, 4) : d.i;
  const int blocks = (d.o + P - 1) / P;
  std::vector<float> out(static_cast<size_t>(blocks) * P * d.kh * d.kw * I2, 0.0f);
  for (int b = 0; b < blocks; ++b) {
    int start = b * P;
    if (!padLast && start + P > d.o) start = d.o > P ? d.o - P : 0;
    for (int o = start; o < std::min(start + P, d.o); ++o) {
      const int r = o - start;
      for (int i = 0; i < d.i; ++i)
        for (int kh = 0; kh < d.kh; ++kh)
          for (int kw = 0; kw < d.kw; ++kw) {
            const int g = i / S, j = i % S;
            size_t idx;
            if (info.kind == 0) {
              const size_t tap = ((static_cast<size_t>(b) * d.kh + kh) * d.kw + kw) * I2 * P;
              const int width = round ? std::min(S, I2 - g * S) : std::min(S, d.i - g * S);
              idx = tap + static_cast<size_t>(g) * S * P + static_cast<size_t>(r) * width + j;
            } else if (info.kind == 1) {
              const size_t row = (static_cast<size_t>(b) * d.kh + kh) * I2 * d.kw * P;
              const int width = std::min(S, d.i - g * S);
              idx = row + static_cast<size_t>(g) * S * d.kw * P + (static_cast<size_t>(kw) * P + r) * width + j;
            } else {
              // Channel-major blocks hold the real channels only; rounding leaves zeros at the end.
              idx = (((static_cast<size_t>(b) * d.i + i) * d.kh + kh) * d.kw + kw) * P + r;
            }
            out[idx] = value(o, i, kh, kw);
          }
    }
  }
  return out;
}

std::vector<float> expectedLayout(int id, int sourceFormat, Dims d, bool padLast, bool round) {
  return expectedLayout(id, sourceFormat, d, padLast, round, valueAt);
}

struct Bound {
  std::vector<float> data;
  Tensor tensor;
};

// A tensor bound to external data in the given layout, as the loader binds model constants.
void bindSource(Tensor& t, std::vector<float>& data, const Dims& d, int format) {
  data = makeSource(d, format);
  TensorDef def{"w", {d.o, d.kh, d.kw, d.i}, format, 0, data.data(), 0};
  t.bind(def, nullptr, true);
}

void expectBuffer(const float* got, const std::vector<float>& want, const char* what) {
  ASSERT_NE(got, nullptr) << what;
  for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got[k], want[k]) << what << " element " << k;
}

bool subpackFits(int id, int channels, bool round) {
  if (id >= 34) return true;
  const TensorFormatInfo info = kTensorFormats[id];
  if (info.kind == 256 || info.subpack == 1) return true;
  return (round ? roundUp(channels, 4) : channels) % info.subpack == 0 && channels % info.subpack == 0;
}

TEST(TensorFormats, TableKindsFollowTheIdRanges) {
  for (int id = 0; id < kTensorFormatTableSize; ++id) {
    const int kind = kTensorFormats[id].kind;
    if (id >= 20 && id <= 30) {
      EXPECT_EQ(kind, 1) << id;
    } else if ((id >= 1 && id <= 6) || id == 31 || id == 32) {
      EXPECT_EQ(kind, 256) << id;
    } else {
      EXPECT_EQ(kind, 0) << id;
    }
  }
  EXPECT_EQ(kTensorFormats[21].pack, 24);
  EXPECT_EQ(kTensorFormats[19].subpack, 4);
  EXPECT_EQ(kTensorFormats[5].pack, 18);
}

// The layout table as documented, row by row: the layout test below takes P and S from the table, so
// a wrong row would otherwise go unnoticed.
TEST(TensorFormats, EveryRowAndTheAxisOrders) {
  const int32_t rows[35][3] = {
      {1, 1, 0},   {1, 1, 256},  {24, 4, 256}, {18, 4, 256}, {24, 8, 256}, {18, 8, 256}, {4, 1, 256},
      {32, 1, 0},  {24, 1, 0},   {16, 1, 0},   {12, 1, 0},   {8, 1, 0},    {4, 1, 0},    {2, 1, 0},
      {1, 1, 0},   {16, 2, 0},   {8, 2, 0},    {4, 4, 0},    {8, 4, 0},    {16, 4, 0},   {32, 1, 1},
      {24, 1, 1},  {16, 1, 1},   {12, 1, 1},   {8, 1, 1},    {4, 1, 1},    {2, 1, 1},    {1, 1, 1},
      {8, 2, 1},   {8, 4, 1},    {16, 4, 1},   {4, 1, 256},  {8, 1, 256},  {1, 1, 0},    {1, 1, 0},
  };
  ASSERT_EQ(kTensorFormatTableSize, 35);
  for (int id = 0; id < 35; ++id) {
    EXPECT_EQ(kTensorFormats[id].pack, rows[id][0]) << id;
    EXPECT_EQ(kTensorFormats[id].subpack, rows[id][1]) << id;
    EXPECT_EQ(kTensorFormats[id].kind, rows[id][2]) << id;
  }
  const int32_t orders[5][4] = {{0, 2, 3, 1}, {0, 2, 1, 3}, {0, 1, 3, 2}, {0, 3, 1, 2}, {0, 1, 2, 3}};
  for (int k = 0; k < 5; ++k)
    for (int a = 0; a < 4; ++a) EXPECT_EQ(kAxisPermutations[k][a], orders[k][a]) << k << " " << a;
}

// Block positions are int32: an axis near the limit is counted without overflow (the sanitizer run
// reports any), and one whose rounded length passes the limit is refused before anything is copied.
TEST(BlockPlacement, AxesNearTheInt32Limit) {
  const int top = INT32_MAX;
  EXPECT_EQ(blockCount(top, 16), 134217728);
  EXPECT_EQ(blockCount(top, 1), top);
  EXPECT_EQ(blockStart(top - 1, top, 1, false), top - 1);
  EXPECT_EQ(blockStart(top - 7, top, 16, false), top - 16);
  EXPECT_EQ(blockStart(top - 7, top, 16, true), top - 7);
  EXPECT_TRUE(blockableAxis(top, 1));
  EXPECT_FALSE(blockableAxis(top, 16));
  EXPECT_TRUE(blockableAxis(top - 15, 16));

  const int32_t wide[4] = {top, 1, 1, 1};
  EXPECT_EQ(blockedElementCount(wide, 1, false, false), top);
  EXPECT_EQ(blockedElementCount(wide, 16, false, false), -1);
  const int32_t deep[4] = {1, 1, 1, top};
  EXPECT_EQ(blockedElementCount(deep, 16, false, false), int64_t{16} * top);
  EXPECT_EQ(blockedElementCount(deep, 16, false, true), -1);
  EXPECT_EQ(blockedElementCount(deep, 16, true, false), -1);

  // The packers and the copy refuse such an axis and touch neither buffer (one that went on would
  // run far past these four elements).
  float src[4] = {1, 2, 3, 4};
  float dst[4] = {-1, -1, -1, -1};
  packBlocksKind0F32(src, dst, 1, 1, 1, top, 4, 1, false, false, true, nullptr);
  packBlocksKind1F32(src, dst, top, 1, 1, 1, 16, 1, false, false, false, nullptr);
  transposeLayout(0, kAxisPermutations[3], 4, src, dst, top, 1, 1, 1, 16, false, false, false);
  for (float v : dst) EXPECT_EQ(v, -1.0f);
}

TEST(BlockPlacement, LastBlockMovesBackUnlessPadded) {
  EXPECT_EQ(blockCount(40, 24), 2);
  EXPECT_EQ(blockStart(0, 40, 24, false), 0);
  EXPECT_EQ(blockStart(24, 40, 24, false), 16);
  EXPECT_EQ(blockStart(24, 40, 24, true), 24);
  EXPECT_EQ(blockCount(10, 24), 1);
  EXPECT_EQ(blockStart(0, 10, 24, false), 0);
  EXPECT_EQ(blockCount(0, 4), 0);
}

// Every layout id from both plain layouts, for shapes that need moved-back blocks, short blocks,
// channel rounding and single taps: the accessor's result equals the layout written from its formula.
TEST(TensorAccessor, EveryLayoutFromBothPlainLayoutsMatchesItsMemoryOrder) {
  const Dims shapes[] = {{40, 1, 1, 8}, {10, 3, 3, 3}, {8, 3, 3, 4}, {16, 3, 3, 1}, {5, 2, 3, 8}, {25, 1, 2, 6}};
  for (int source : {0, 1}) {
    for (int id = 0; id <= 35; ++id) {
      for (const Dims& d : shapes) {
        for (bool round : {false, true}) {
          if (round && (id == 35 || (id == 34 && source == 1))) continue;
          if (!subpackFits(id, d.i, round) || id == source) continue;
          std::vector<float> data;
          Tensor t;
          bindSource(t, data, d, source);
          const std::vector<float> want = expectedLayout(id, source, d, false, round);
          SCOPED_TRACE(testing::Message() << "id " << id << " from " << source << " dims " << d.o << "x"
                                          << d.kh << "x" << d.kw << "x" << d.i << " round " << round);
          float* got = t.dataFp32(id, false, false, round);
          expectBuffer(got, want, "layout");
          EXPECT_EQ(t.paddedCount, want.size());
          EXPECT_EQ(t.format, id);
          EXPECT_FALSE(t.external[kDataFp32]);
          EXPECT_EQ(t.dataFp32(id, false, false, round), got) << "second call converts again";
          EXPECT_EQ(data, makeSource(d, source)) << "model data changed";
        }
      }
    }
  }
}

TEST(TensorAccessor, EdgeCasesOfTheBlockedWeights) {
  {
    // 40 output channels in blocks of 24: blocks at 0 and 16, channels 16..23 in both, no zero row.
    std::vector<float> data;
    Tensor t;
    bindSource(t, data, {40, 1, 1, 8}, 1);
    float* w = t.dataFp32(21, false, false, false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(t.paddedCount, 384u);
    for (int o = 16; o < 24; ++o) {
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(w[i * 24 + o], valueAt(o, i, 0, 0));
        EXPECT_EQ(w[192 + i * 24 + (o - 16)], valueAt(o, i, 0, 0));
      }
    }
    for (int k = 0; k < 384; ++k) EXPECT_NE(w[k], 0.0f) << k;
  }
  {
    // 10 output channels in one block of 16: channels 10..15 are zero rows.
    std::vector<float> data;
    Tensor t;
    bindSource(t, data, {10, 3, 3, 3}, 1);
    float* w = t.dataFp32(9, false, false, false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(t.paddedCount, 432u);
    for (int tap = 0; tap < 27; ++tap)
      for (int r = 10; r < 16; ++r) EXPECT_EQ(w[tap * 16 + r], 0.0f);
  }
  {
    // Rounded to 4 channels: every fourth channel position is zero.
    std::vector<float> data;
    Tensor t;
    bindSource(t, data, {8, 3, 3, 3}, 1);
    float* w = t.dataFp32(12, false, false, true);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(t.paddedCount, 288u);
    for (int k = 0; k < 288; ++k) EXPECT_EQ(w[k] == 0.0f, (k / 4) % 4 == 3) << k;
  }
  {
    // Depthwise weights: the 16 output channels of each tap are contiguous.
    std::vector<float> data;
    Tensor t;
    bindSource(t, data, {16, 3, 3, 1}, 1);
    float* w = t.dataFp32(35, false, false, false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(t.paddedCount, 144u);
    EXPECT_EQ(w[5 * 16 + 7], valueAt(7, 0, 1, 2));
  }
  {
    // A bias 1 x 1 x 1 x O keeps its order from layout 1 to layout 0.
    std::vector<float> data;
    Tensor t;
    bindSource(t, data, {1, 1, 1, 12}, 1);
    float* b = t.dataFp32(0, false, false, false);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(b[i], data[i]);
  }
}

TEST(TensorAccessor, SameLayoutReturnsTheBufferAndMissingBuffersAreZeroFilled) {
  std::vector<float> data;
  Tensor t;
  bindSource(t, data, {1, 4, 4, 3}, 0);
  EXPECT_EQ(t.dataFp32(0, false, false, false), data.data());
  EXPECT_TRUE(t.external[kDataFp32]);
  EXPECT_EQ(t.paddedCount, 0u);

  Tensor activation;
  activation.setDims(1, 2, 3, 5);
  uint16_t* h = activation.dataFp16(0, false, false, false);
  ASSERT_NE(h, nullptr);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(h[k], 0);
  EXPECT_EQ(activation.dataFp16(0, false, false, false), h);
  EXPECT_EQ(activation.buffers[kDataFp32], nullptr);
}

TEST(TensorAccessor, ActivationToChannelMajor) {
  std::vector<float> data;
  Tensor t;
  bindSource(t, data, {1, 2, 3, 4}, 0);
  float* cm = t.dataFp32(1, false, false, false);
  ASSERT_NE(cm, nullptr);
  for (int c = 0; c < 4; ++c)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(cm[(c * 2 + y) * 3 + x], valueAt(0, c, y, x));
}

TEST(TensorAccessor, HalfAndByteBuffersUseTheSameOrders) {
  const Dims d{10, 3, 3, 3};
  const std::vector<float> src = makeSource(d, 1);
  std::vector<uint16_t> half(src.size());
  std::vector<uint8_t> bytes(src.size());
  for (size_t k = 0; k < src.size(); ++k) {
    half[k] = static_cast<uint16_t>(k + 1);
    bytes[k] = static_cast<uint8_t>(k % 250 + 1);
  }
  for (int id : {9, 21, 24, 35, 6}) {
    Tensor t;
    t.bind(TensorDef{"w", {d.o, d.kh, d.kw, d.i}, 1, 1, half.data(), 0}, nullptr, true);
    t.bind(TensorDef{"w", {d.o, d.kh, d.kw, d.i}, 1, 2, bytes.data(), 0}, nullptr, true);
    const auto byIndex = [&](int o, int i, int kh, int kw) {
      return static_cast<float>(((o * d.i + i) * d.kh + kh) * d.kw + kw + 1);
    };
    const std::vector<float> want = expectedLayout(id, 1, d, false, false, byIndex);
    uint16_t* h = t.dataFp16(id, false, false, false);
    ASSERT_NE(h, nullptr) << id;
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(h[k], static_cast<uint16_t>(want[k])) << id << " " << k;
    // The format is shared by the buffers: the byte buffer is converted from a fresh state.
    Tensor u;
    u.bind(TensorDef{"w", {d.o, d.kh, d.kw, d.i}, 1, 2, bytes.data(), 0}, nullptr, true);
    uint8_t* b = u.dataInt8(id, false, false, false);
    ASSERT_NE(b, nullptr) << id;
    for (size_t k = 0; k < want.size(); ++k) {
      const uint8_t expect = want[k] == 0.0f ? 0 : static_cast<uint8_t>((static_cast<int>(want[k]) - 1) % 250 + 1);
      ASSERT_EQ(b[k], expect) << id << " " << k;
    }
  }
}

TEST(TensorAccessor, PaddedLastBlockAndAlongChannels) {
  const Dims d{40, 1, 2, 8};
  {
    std::vector<float> data;
    Tensor t;
    bindSource(t, data, d, 1);
    expectBuffer(t.dataFp32(21, false, true, false), expectedLayout(21, 1, d, true, false), "padded");
  }
  {
    // Blocking along the channels is blocking of the tensor with d0 and d3 exchanged.
    std::vector<float> data;
    Tensor t;
    bindSource(t, data, d, 1);
    float* w = t.dataFp32(11, true, false, false);
    const Dims swapped{d.i, d.kh, d.kw, d.o};
    const auto swappedValue = [](int o, int i, int kh, int kw) { return valueAt(i, o, kh, kw); };
    expectBuffer(w, expectedLayout(11, 1, swapped, false, false, swappedValue), "along channels");
    EXPECT_TRUE(t.axisSwapped);
    EXPECT_EQ(t.dims[0], 8);
    EXPECT_EQ(t.dims[3], 40);
    EXPECT_EQ(t.paddedCount, 8u * 2 * 40);
  }
}

TEST(TensorAccessor, RefusesWhatItCannotConvert) {
  std::vector<float> data;
  Tensor t;
  bindSource(t, data, {16, 3, 3, 4}, 1);
  EXPECT_EQ(t.dataFp32(36, false, false, false), nullptr);
  EXPECT_EQ(t.dataFp32(-1, false, false, false), nullptr);
  float* packed = t.dataFp32(9, false, false, false);
  ASSERT_NE(packed, nullptr);
  // A blocked tensor cannot be re-blocked: refused, its data kept.
  EXPECT_EQ(t.dataFp32(11, false, false, false), nullptr);
  EXPECT_EQ(t.format, 9);
  EXPECT_EQ(t.buffers[kDataFp32], packed);
  EXPECT_EQ(t.dataFp32(9, false, false, false), packed);
}

TEST(TensorAccessor, SharedTensorsKeepThePlannedBlock) {
  Tensor owner;
  owner.setDims(1, 1, 1, 256);
  auto* block = static_cast<float*>(owner.ensureBuffer(kDataFp32));
  ASSERT_NE(block, nullptr);
  // Non-zero contents, so that freeing block + 64 would take them for the raw pointer and fault instead
  // of freeing null.
  for (int i = 0; i < 256; ++i) block[i] = 2.0f;
  Tensor member;
  member.setDims(1, 2, 2, 4);
  member.sharedBuffer = true;
  member.buffers[kDataFp32] = block + 64;
  block[64] = 3.0f;
  // Converting a planned tensor must not free the block it points into.
  float* cm = member.dataFp32(1, false, false, false);
  ASSERT_NE(cm, nullptr);
  EXPECT_EQ(cm[0], 3.0f);
  EXPECT_EQ(block[64], 3.0f);
  alignedFree(cm);  // a shared tensor frees nothing, the test cleans up the copy
  member.buffers[kDataFp32] = nullptr;
}

TEST(Packers, OffsetsAreSubtractedPerOutputChannel) {
  const Dims d{4, 1, 1, 2};
  const std::vector<float> src = makeSource(d, 1);
  const float offsets[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  std::vector<float> out(8);
  packBlocksKind0F32(src.data(), out.data(), d.o, d.kh, d.kw, d.i, 4, 1, false, false, false, offsets);
  for (int i = 0; i < 2; ++i)
    for (int o = 0; o < 4; ++o) EXPECT_EQ(out[i * 4 + o], valueAt(o, i, 0, 0) - offsets[o]);

  // Half offsets: IEEE half subtraction, 1.0 - 2^-12 is a tie that rounds to even (1.0).
  const uint16_t hsrc[2] = {0x3c00, 0x4000};
  const uint16_t hoff[1] = {0x0c00};  // 2^-12
  uint16_t hout[2];
  packBlocksKind1F16(hsrc, hout, 1, 1, 1, 2, 1, 1, false, false, false, hoff);
  EXPECT_EQ(hout[0], 0x3c00);
  EXPECT_EQ(hout[1], 0x4000);
  const uint16_t hoff2[1] = {0x3c00};
  packBlocksKind0F16(hsrc, hout, 1, 1, 1, 2, 1, 1, false, false, false, hoff2);
  EXPECT_EQ(hout[0], 0x0000);
  EXPECT_EQ(hout[1], 0x3c00);

  const uint8_t bsrc[2] = {3, 200};
  const uint8_t boff[1] = {5};
  uint8_t bout[2];
  packBlocksKind0U8(bsrc, bout, 1, 1, 1, 2, 1, 1, false, false, false, boff);
  EXPECT_EQ(bout[0], 254);
  EXPECT_EQ(bout[1], 195);
}

TEST(Packers, PartialChannelGroupsStayInsideTheBlockedCount) {
  // Subpacks that do not divide the channels: the kind-1 packer holds only the channels that exist
  // (it used to read and write whole groups past them); the kind-0 packer writes a shorter group.
  for (int kind : {0, 1}) {
    for (int channels : {1, 3, 5, 6}) {
      const int32_t dims[4] = {6, 2, 2, channels};
      const int64_t count = blockedElementCount(dims, 8, false, false);
      std::vector<float> src(static_cast<size_t>(6 * 2 * 2 * channels), 1.0f);
      std::vector<float> out(static_cast<size_t>(count) + 16, -1.0f);
      if (kind == 0) {
        packBlocksKind0F32(src.data(), out.data(), 6, 2, 2, channels, 8, 4, false, false, false, nullptr);
      } else {
        packBlocksKind1F32(src.data(), out.data(), 6, 2, 2, channels, 8, 4, false, false, false, nullptr);
      }
      int ones = 0;
      for (int64_t k = 0; k < count; ++k) ones += out[static_cast<size_t>(k)] == 1.0f;
      EXPECT_EQ(ones, 6 * 2 * 2 * channels) << kind << " " << channels;
      for (size_t k = static_cast<size_t>(count); k < out.size(); ++k) ASSERT_EQ(out[k], -1.0f) << "past the end";
    }
  }
}

// The one-channel-per-output-channel orders (kind 0 and kind 1, subpack 1) over random awkward shapes:
// channel counts that are not multiples of four, fewer output channels than a block, more with a
// moved-back (or padded) last block, rounded channels, 1 x 1, 1 x 3, 3 x 1 and 3 x 3 taps, blocks of
// 1 to 32. Both element sizes, from both plain layouts, into a destination full of garbage: every
// element equals the layout written from its formula, zeros included, and nothing past the blocked
// count is touched.
TEST(Packers, RandomShapesMatchTheFormulaInBothElementSizes) {
  std::mt19937 rng(20261219);
  const int ids[] = {7, 8, 9, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 25, 26, 27};
  const int outs[] = {1, 2, 3, 5, 7, 10, 16, 17, 23, 40, 67, 116};
  const int ins[] = {1, 2, 3, 4, 5, 6, 7, 13, 24, 64, 116};
  std::vector<std::pair<Dims, int>> cases = {{{10, 3, 3, 3}, 9},  {{116, 1, 1, 116}, 9}, {{67, 3, 3, 13}, 21},
                                             {{3, 1, 1, 5}, 12},  {{24, 3, 3, 3}, 21},   {{17, 3, 1, 7}, 22},
                                             {{40, 1, 3, 6}, 11}, {{5, 3, 3, 2}, 25}};
  for (int k = 0; k < 200; ++k) {
    const int kh = rng() % 2 ? 3 : 1, kw = rng() % 3 ? kh : 4 - kh;
    cases.push_back({{outs[rng() % 12], kh, kw, ins[rng() % 11]}, ids[rng() % 16]});
  }
  constexpr size_t kGuard = 8;
  for (const auto& [d, id] : cases) {
    // The padded last block (no caller asks for it) on every fourth shape.
    const bool padLast = rng() % 4 == 0;
    for (bool round : {false, true}) {
      // Small integers: exact as floats and as the bit patterns of the half buffers.
      std::vector<float> values(static_cast<size_t>(d.o) * d.i * d.kh * d.kw);
      for (float& x : values) x = static_cast<float>(1 + rng() % 65000);
      auto value = [&](int o, int i, int h, int w) {
        return values[((static_cast<size_t>(o) * d.i + i) * d.kh + h) * d.kw + w];
      };
      const std::vector<float> want = expectedLayout(id, 1, d, padLast, round, value);
      const int P = kTensorFormats[id].pack, kind = kTensorFormats[id].kind;
      for (int source : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "id " << id << " from " << source << " dims " << d.o << "x" << d.kh
                                        << "x" << d.kw << "x" << d.i << " round " << round << " padded last "
                                        << padLast);
        const std::vector<float> src = makeSource(d, source, value);
        std::vector<uint16_t> hsrc(src.begin(), src.end());
        std::vector<float> out(want.size() + kGuard, -7.0f);
        std::vector<uint16_t> hout(want.size() + kGuard, 0xbeef);
        if (source == 1) {
          auto f32 = kind == 0 ? packBlocksKind0F32 : packBlocksKind1F32;
          auto f16 = kind == 0 ? packBlocksKind0F16 : packBlocksKind1F16;
          f32(src.data(), out.data(), d.o, d.kh, d.kw, d.i, P, 1, false, padLast, round, nullptr);
          f16(hsrc.data(), hout.data(), d.o, d.kh, d.kw, d.i, P, 1, false, padLast, round, nullptr);
        } else {
          packBlocksFromChannelsLast(kind, 4, src.data(), out.data(), d.o, d.kh, d.kw, d.i, P, 1, false,
                                     padLast, round);
          packBlocksFromChannelsLast(kind, 2, hsrc.data(), hout.data(), d.o, d.kh, d.kw, d.i, P, 1, false,
                                     padLast, round);
        }
        for (size_t e = 0; e < want.size(); ++e) {
          ASSERT_EQ(out[e], want[e]) << "fp32 element " << e;
          ASSERT_EQ(hout[e], static_cast<uint16_t>(want[e])) << "fp16 element " << e;
        }
        for (size_t e = want.size(); e < out.size(); ++e) {
          ASSERT_EQ(out[e], -7.0f) << "fp32 past the end";
          ASSERT_EQ(hout[e], 0xbeef) << "fp16 past the end";
        }
      }
    }
  }
}

TEST(TransposeLayout, RefusesPermutationsThatWouldNotFit) {
  const float src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float dst[8] = {};
  const int32_t bad[4] = {0, 0, 1, 2};
  transposeLayout(0, bad, 4, src, dst, 2, 1, 2, 2, 1, false, false, false);
  for (float v : dst) EXPECT_EQ(v, 0.0f);
  transposeLayout(0, kAxisPermutations[3], 3, src, dst, 2, 1, 2, 2, 1, false, false, false);
  for (float v : dst) EXPECT_EQ(v, 0.0f);
  transposeLayout(0, kAxisPermutations[3], 4, src, dst, 2, 1, 2, 2, 1, false, false, false);
  EXPECT_EQ(dst[1], 3.0f);  // [d0][d3][d1][d2]
}

}  // namespace
}  // namespace face_roi
