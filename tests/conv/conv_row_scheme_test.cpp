// The row scheme shared by the window kernels: the row split (borders never past W_out, no tile when
// fewer than 4 columns remain), tap ranges with dilation, channel blocks, the bias buffer (never past
// the bias tensor), and the border contract of the cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "layers/conv/conv.h"
#include "layers/conv/conv_general.h"
#include "layers/conv/conv_out1.h"
#include "layers/conv/conv_row_scheme.h"
#include "tests/layers/support/layer_harness.h"

namespace face_roi::simd {
namespace {

using face_roi::testing::kSentinel32;

WindowGeometry row(int padLeft, int padRight, int strideW, int outW) {
  WindowGeometry g;
  g.padLeft = padLeft;
  g.padRight = padRight;
  g.strideW = strideW;
  g.outW = outW;
  return g;
}

TEST(ConvRowScheme, RowSplit) {
  struct Case {
    int pl, pr, sw, outW;
    int leftEnd, interiorEnd;
  } cases[] = {
      {1, 1, 1, 10, 1, 9},  // n = 8: two tiles
      {1, 1, 1, 7, 1, 5},   // n = 5: one tile, one column left for the right border
      {1, 1, 1, 6, 1, 5},   // n = 4: exactly one tile
      {1, 1, 1, 5, 1, 1},   // n = 3: no tile, the right border takes columns 1..4
      {2, 2, 2, 5, 1, 1},   // L = R = 1, n = 3
      {0, 2, 1, 9, 0, 4},   // L = 0, R = 2, n = 7
      {4, 4, 1, 5, 4, 4},   // n = -3: no tile; the left border keeps its 4 columns
      {5, 0, 1, 3, 3, 3},   // L = 5 > W_out: the left border stops at W_out, nothing remains
      {3, 0, 2, 1, 1, 1},   // L = 2 > W_out = 1
      {-2, -1, 1, 8, 0, 8}, // negative pads count as no border
      {1, 1, 1, 0, 0, 0},   // empty row
  };
  for (const Case& c : cases) {
    const RowSplit s = rowSplit(row(c.pl, c.pr, c.sw, c.outW));
    EXPECT_EQ(s.leftEnd, c.leftEnd) << c.pl << " " << c.pr << " " << c.sw << " " << c.outW;
    EXPECT_EQ(s.interiorEnd, c.interiorEnd) << c.pl << " " << c.pr << " " << c.sw << " " << c.outW;
    EXPECT_LE(s.leftEnd, std::max(c.outW, 0));
    EXPECT_LE(s.interiorEnd, std::max(c.outW, 0));
  }
}

TEST(ConvRowScheme, ForEachOutputRowCoversEveryColumnOnce) {
  for (int outW : {0, 1, 2, 3, 4, 5, 7, 8, 9, 13}) {
    for (int pad : {0, 1, 2, 5}) {
      WindowGeometry g = row(pad, pad + 1, 1, outW);
      g.outH = 2;
      std::vector<int> hits(static_cast<size_t>(2 * outW), 0);
      forEachOutputRow(
          g, 4,
          [&](int32_t* cursor, int32_t end, int32_t oy) {
            for (; *cursor < end; ++*cursor) ++hits[static_cast<size_t>(oy * outW + *cursor)];
          },
          [&](int32_t oy, int32_t x) {
            for (int i = 0; i < 4; ++i) {
              ASSERT_LT(x + i, outW);
              ++hits[static_cast<size_t>(oy * outW + x + i)];
            }
          });
      for (int h : hits) EXPECT_EQ(h, 1) << "W_out " << outW << ", pad " << pad;
    }
  }
}

TEST(ConvRowScheme, TapRangeClipsWithTheDilation) {
  struct Case {
    int64_t origin;
    int kernel, dilation, extent;
    int begin, end;
  } cases[] = {
      {-1, 3, 1, 5, 1, 3},   // first tap in the padding
      {3, 3, 1, 5, 0, 2},    // last tap past the input
      {-4, 5, 2, 9, 2, 5},   // taps at -4, -2 in the padding
      {6, 5, 2, 9, 0, 2},    // taps 6, 8 inside, 10.. past
      {-9, 3, 2, 5, 3, 3},   // all taps before the input: empty
      {7, 3, 1, 5, 0, 0},    // window past the input: empty
      {-3, 3, 7, 5, 1, 2},   // taps -3, 4, 11: only the middle one is inside
  };
  for (const Case& c : cases) {
    const TapRange r = tapRange(c.origin, c.kernel, c.dilation, c.extent);
    EXPECT_EQ(r.begin, c.begin) << c.origin << " " << c.kernel << " " << c.dilation;
    EXPECT_EQ(r.end, c.end) << c.origin << " " << c.kernel << " " << c.dilation;
  }
}

TEST(ConvRowScheme, ChannelBlocks) {
  // C_out 20 in blocks of 8: 0, 8, 12 (shifted back); C_out 3 in blocks of 4: one block at 0, 3 lanes.
  EXPECT_EQ(blockStart(0, 8, 20), 0);
  EXPECT_EQ(blockStart(8, 8, 20), 8);
  EXPECT_EQ(blockStart(16, 8, 20), 12);
  EXPECT_EQ(blockStart(0, 4, 3), 0);
  EXPECT_EQ(storedLanes(4, 3), 3);
  EXPECT_EQ(storedLanes(8, 20), 8);
  EXPECT_EQ(blockStart(4, 4, 6), 2);
}

TEST(ConvRowScheme, BiasBufferStopsAtTheBiasTensor) {
  // A bias tensor of 3 values followed by NaN sentinels; 8 channels wanted: the rest are zero.
  Tensor bias;
  face_roi::testing::fillF32(&bias, 1, 1, 3, {1.0f, 2.0f, 3.0f}, 13);
  BiasBuffer<float> buffer(&bias, 8, 8);
  ASSERT_NE(buffer.data(), nullptr);
  const float expected[8] = {1, 2, 3, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer.data()[i], expected[i]) << i;
  // Rounded up to the block and zero past C_out, also for a shifted or partial block.
  BiasBuffer<float> partial(&bias, 2, 4);
  EXPECT_EQ(partial.data()[2], 0.0f);
  EXPECT_EQ(partial.data()[3], 0.0f);
  // No bias tensor: zeros.
  BiasBuffer<uint16_t> none(nullptr, 5, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(none.data()[i], 0) << i;
}

// A 3x3 pad-1 fp32 layer over a 2 x 6 x cIn input of ones with every weight 0.25 and no bias tensor
// of its own; reshaped, so output 0 is 2 x 6 x cOut. Null when it cannot be built.
core::Conv* pad1Layer(face_roi::testing::Maps& m, int cOut, int cIn) {
  face_roi::testing::NodeBuilder nb("Conv", {"x", "y"}, {"w"});
  nb.param(0, 3).param(1, 3).param(2, 1).param(3, 1).param(4, 1).param(5, 1).param(6, 1).param(7, 1);
  Tensor& w = m.constants["w"];
  w.setDims(cOut, 3, 3, cIn);
  w.format = 1;
  const int n = cOut * 9 * cIn;
  auto* wp = static_cast<float*>(w.allocateBuffer(kDataFp32, static_cast<size_t>(n)));
  if (wp == nullptr) return nullptr;
  for (int i = 0; i < n; ++i) wp[i] = 0.25f;
  Layer* layer = m.keep(createArmConv(nb.node(), &m.tensors, &m.constants));
  face_roi::testing::fillF32(&m.t("x"), 2, 6, cIn, std::vector<float>(static_cast<size_t>(12 * cIn), 1.0f));
  if (layer == nullptr || !layer->reshape()) return nullptr;
  return dynamic_cast<core::Conv*>(layer);
}

TEST(ConvRowScheme, BorderCursorContract) {
  // A 3x3 pad-1 layer over a 2 x 6 x 2 input, 4 output channels, fp32.
  face_roi::testing::Maps m;
  core::Conv* conv = pad1Layer(m, 4, 2);
  ASSERT_NE(conv, nullptr);
  Tensor& w = m.constants["w"];
  face_roi::testing::presetBuffer(&m.t("y"), kDataFp32, 48, 8);
  ASSERT_NE(w.dataFp32(12, false, false, false), nullptr);  // the layout the driver asks for
  const float bias[4] = {0, 0, 0, 0};
  // A cursor at or past the end: unchanged, nothing written.
  int32_t cursor = 5;
  convGeneralF32x4Border(conv, &cursor, 3, 0, bias, nullptr);
  EXPECT_EQ(cursor, 5);
  EXPECT_TRUE(face_roi::testing::sentinelsIntact(m.t("y"), kDataFp32, 0, 56));
  // Columns 2..3 of row 1: the cursor ends at 4, exactly those 8 values written.
  cursor = 2;
  convGeneralF32x4Border(conv, &cursor, 4, 1, bias, nullptr);
  EXPECT_EQ(cursor, 4);
  const auto* y = static_cast<const float*>(m.t("y").buffers[kDataFp32]);
  // Row 1 of a 2-row input with pad 1: kernel rows 0 and 1 reach rows 0 and 1; 6 taps x 2 channels.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(y[(6 + 2) * 4 + i], 6 * 2 * 0.25f) << i;
  EXPECT_TRUE(face_roi::testing::sentinelsIntact(m.t("y"), kDataFp32, 0, 32));
  EXPECT_TRUE(face_roi::testing::sentinelsIntact(m.t("y"), kDataFp32, 40, 16));
}

// The one-output-channel borders (the context-record form and the line members' ConvRowBorder form)
// asked for columns past the row: they compute the row's last columns only, leave the cursor at the
// caller's end like every border, and write nothing beyond the row (here the last row, so nothing
// past the tensor).
TEST(ConvRowScheme, OneChannelBordersStopAtTheRowEnd) {
  // A 3x3 pad-1 layer over a 2 x 6 x 1 input into one channel: output 2 x 6.
  face_roi::testing::Maps m;
  core::Conv* conv = pad1Layer(m, 1, 1);
  ASSERT_NE(conv, nullptr);
  ASSERT_EQ(m.t("y").dims[2], 6);
  const float* in = m.t("x").dataFp32(0, false, false, false);
  const float* weight = m.constants["w"].dataFp32(0, false, false, false);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(weight, nullptr);
  // Row 1 reads input rows 0 and 1 (kernel rows 0 and 1): column 4 has 3 kernel columns inside the
  // input, column 5 (the last) 2, so 2 * 3 * 0.25 and 2 * 2 * 0.25.
  const float bias = 0.0f;
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "context record" : "line border");
    face_roi::testing::presetBuffer(&m.t("y"), kDataFp32, 12, 8);
    float* out = static_cast<float*>(m.t("y").buffers[kDataFp32]);
    int32_t cursor = 4;
    const int32_t end = 6 + 4;
    if (form == 0) {
      ConvOut1RowContext row{&cursor, 1, conv, 6, out, 1, 6, &bias, 0, 2, 0, weight, 1, in};
      convOut1F32Border(&row, end);
    } else {
      convOut1K1x3F32Border(conv, &cursor, end, 1, &bias, nullptr);
    }
    EXPECT_EQ(cursor, end);
    EXPECT_EQ(out[6 + 4], 1.5f);
    EXPECT_EQ(out[6 + 5], 1.0f);
    EXPECT_TRUE(face_roi::testing::sentinelsIntact(m.t("y"), kDataFp32, 0, 10)) << "columns before the cursor";
    EXPECT_TRUE(face_roi::testing::sentinelsIntact(m.t("y"), kDataFp32, 12, 8)) << "past the tensor";
  }
}

}  // namespace
}  // namespace face_roi::simd
