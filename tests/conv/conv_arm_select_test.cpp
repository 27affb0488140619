// The ARM level's kernel choice, rule by rule, on both sides of every rule's edges, and the shapes it
// leaves to the vector level (declined). The fp16 tree names its kernels whether or not they are built;
// for one that is not, the table of functions gives null and the layer's forward goes to the vector
// level.
#include <gtest/gtest.h>

#include <string>

#include "layers/conv/conv_arm_fp16.h"
#include "layers/conv/conv_arm_select.h"
#include "tests/conv/support/conv_shape_row.h"

namespace face_roi::arm {
namespace {

// One row is one question to a selector together with its answer. The struct is filled by position
// and the fourteen shape numbers share one type, so two swapped columns bring no error from the
// compiler. The row for stem x12 holds {1, 24, 16, 16, 3, 3, 2, 2, 0, 1, 0, 1, 1, 1}: one channel
// in, 24 out, a 16 x 16 image, a 3 x 3 kernel, strides 2, pads left 0, right 1, top 0, bottom 1,
// and dilations 1.
struct Row {
  // Printed only when the row fails. The text after an arrow says where a shape that just misses a
  // rule lands, but nothing compares it with the expected name.
  const char* what;
  // Chooses the tree that is asked, and the trees do not mirror each other: 8 channels to 16 with
  // a 1 x 1 kernel and every pad 1 goes to the K x K kernel in fp32 and is declined in fp16.
  bool fp16;
  // cIn, cOut, hIn, wIn, kh, kw, sh, sw, pl, pr, pt, pb, dh, dw
  int v[14];
  // Compared as text with the name table, the prefix arm:: included, so a changed name fails its
  // rows even when the choice itself is still the same.
  const char* expected;
};

// The helper takes the numbers by position, so the column order noted in Row has to match the
// order in which it reads them.
simd::ConvShape shapeOf(const Row& r) { return testing::convShapeOfRow(r.v); }

// These two constants fill the fp16 column so that a row shows its precision. Their values must
// agree with the test of r.fp16 below, where true asks the fp16 tree.
constexpr bool F32 = false;
constexpr bool F16 = true;

// clang-format off
const Row kRows[] = {
  // fp32 rule 1: three channels into one, kernel width 3, strides and dilations 1 (any height, pads)
  {"c3to1",                     F32, {3, 1, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3C3to1F32"},
  {"c3to1 5x3, pads 0",         F32, {3, 1, 8, 8, 5, 3, 1, 1, 0, 0, 2, 2, 1, 1}, "arm::conv3x3C3to1F32"},
  {"c3to1 sh 2 -> declined",    F32, {3, 1, 8, 8, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1}, "declined"},
  {"c3to1 dilated -> declined", F32, {3, 1, 8, 8, 3, 3, 1, 1, 2, 2, 2, 2, 1, 2}, "declined"},
  {"c3to1 kw 5 -> declined",    F32, {3, 1, 8, 8, 3, 5, 1, 1, 1, 1, 1, 1, 1, 1}, "declined"},
  {"c4to1 -> declined",         F32, {4, 1, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "declined"},
  // rule 2a: the stem, strides 2, C_in 1 or 3, dilation 1, pads 0 or 1
  {"stem x16",                  F32, {3, 32, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::convStemF32x16"},
  {"stem x16 at 0",             F32, {1, 0, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::convStemF32x16"},
  {"stem x12",                  F32, {1, 24, 16, 16, 3, 3, 2, 2, 0, 1, 0, 1, 1, 1}, "arm::convStemF32x12"},
  {"stem x8 (the network's)",   F32, {3, 8, 128, 128, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::convStemF32x8"},
  {"stem x8 pads 0",            F32, {3, 40, 15, 15, 3, 3, 2, 2, 0, 0, 0, 0, 1, 1}, "arm::convStemF32x8"},
  {"stem 20 -> 3x3 x4",         F32, {3, 20, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::conv3x3F32x4"},
  {"stem pad l 2 -> 3x3 x4",    F32, {3, 8, 16, 16, 3, 3, 2, 2, 2, 1, 1, 1, 1, 1}, "arm::conv3x3F32x4"},
  {"stem pad r 2 -> 3x3 x4",    F32, {3, 8, 16, 16, 3, 3, 2, 2, 1, 2, 1, 1, 1, 1}, "arm::conv3x3F32x4"},
  {"stem pad t 2 -> 3x3 x4",    F32, {3, 8, 16, 16, 3, 3, 2, 2, 1, 1, 2, 1, 1, 1}, "arm::conv3x3F32x4"},
  {"stem pad -1 -> 3x3 x4",     F32, {3, 8, 16, 16, 3, 3, 2, 2, -1, 1, 1, 1, 1, 1}, "arm::conv3x3F32x4"},
  {"stem dilated -> 3x3 x4",    F32, {3, 8, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 2, 1}, "arm::conv3x3F32x4"},
  {"stem c1 dilated -> decl",   F32, {1, 8, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 2}, "declined"},
  {"stem c1 dil, 16 -> decl",   F32, {1, 16, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 2, 2}, "declined"},
  {"stride (2,1) -> 3x3 x4",    F32, {3, 8, 16, 16, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3F32x4"},
  {"c4 s2 -> 3x3 x8",           F32, {4, 8, 64, 64, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::conv3x3F32x8"},
  // rule 2b: C_out 12 or a multiple of 16, C_in a multiple of 4
  {"3x3 x16 12",                F32, {12, 12, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3F32x16"},
  {"3x3 x16 32 dilated",        F32, {4, 32, 16, 16, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2}, "arm::conv3x3F32x16"},
  {"3x3 x16 0",                 F32, {4, 0, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3F32x16"},
  {"3x3 12, c6 -> s1p1 x4",     F32, {6, 12, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3S1P1F32x4"},
  // rule 2c: strides 1, dilations 1, pads left and right 1 (top and bottom free)
  {"s1p1 x8",                   F32, {4, 8, 16, 16, 3, 3, 1, 1, 1, 1, 0, 2, 1, 1}, "arm::conv3x3S1P1F32x8"},
  {"s1p1 x8 24",                F32, {8, 24, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3S1P1F32x8"},
  {"s1p1 c5 -> x4",             F32, {5, 24, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3S1P1F32x4"},
  {"s1p1 7 -> x4",              F32, {4, 7, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3S1P1F32x4"},
  {"s1p1 2 c3 -> x4",           F32, {3, 2, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3S1P1F32x4"},
  {"s1p1 c2 -> declined",       F32, {2, 8, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "declined"},
  {"s1p1 1 out -> declined",    F32, {4, 1, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "declined"},
  {"pad r 0 -> 3x3 x8",         F32, {4, 8, 16, 16, 3, 3, 1, 1, 1, 0, 1, 1, 1, 1}, "arm::conv3x3F32x8"},
  {"pad l 2 -> 3x3 x4",         F32, {4, 7, 16, 16, 3, 3, 1, 1, 2, 2, 1, 1, 1, 1}, "arm::conv3x3F32x4"},
  {"dilated -> 3x3 x8",         F32, {4, 8, 16, 16, 3, 3, 1, 1, 1, 1, 1, 1, 2, 1}, "arm::conv3x3F32x8"},
  // rules 2d, 2e, 2f
  {"3x3 x8 s2",                 F32, {24, 24, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::conv3x3F32x8"},
  {"3x3 x4 s2 c3",              F32, {3, 6, 16, 16, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3F32x4"},
  {"3x3 c2 -> declined",        F32, {2, 6, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "declined"},
  {"3x3 c2 16 -> declined",     F32, {2, 16, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "declined"},
  // rule 3: 1x1, strides 1, every pad 0
  {"1x1 x16",                   F32, {24, 48, 8, 8, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "arm::conv1x1F32x16"},
  {"1x1 x16 dilated",           F32, {4, 16, 8, 8, 1, 1, 1, 1, 0, 0, 0, 0, 3, 3}, "arm::conv1x1F32x16"},
  {"1x1 24 -> x8",              F32, {16, 24, 8, 8, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "arm::conv1x1F32x8"},
  {"1x1 x8 12",                 F32, {12, 12, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "arm::conv1x1F32x8"},
  {"1x1 x8 8",                  F32, {8, 8, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "arm::conv1x1F32x8"},
  {"1x1 c6 -> x4",              F32, {6, 16, 2, 4, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "arm::conv1x1F32x4"},
  {"1x1 x4 4",                  F32, {8, 4, 64, 64, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "arm::conv1x1F32x4"},
  {"1x1 c6 P 9 -> declined",    F32, {6, 8, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "declined"},
  {"1x1 3 out -> declined",     F32, {8, 3, 4, 4, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "declined"},
  {"1x1 c6 16 P 9 -> declined", F32, {6, 16, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "declined"},
  {"1x1 3 out c4 -> declined",  F32, {4, 3, 4, 4, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "declined"},
  // padded 1x1: never the pointwise kernels; K x K when its channels fit, else the vector level
  {"1x1 padded 16 -> kxk",      F32, {8, 16, 5, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::convKxKF32x16"},
  {"1x1 pad b 1 12 -> kxk",     F32, {8, 12, 5, 5, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1}, "arm::convKxKF32x16"},
  {"1x1 padded 8 -> declined",  F32, {8, 8, 8, 8, 1, 1, 1, 1, 0, 1, 0, 0, 1, 1}, "declined"},
  {"1x1 s2 16 -> kxk",          F32, {8, 16, 8, 8, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1}, "arm::convKxKF32x16"},
  {"1x1 s2 8 -> declined",      F32, {8, 8, 8, 8, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1}, "declined"},
  // rule 4
  {"5x5 12 -> kxk",             F32, {4, 12, 12, 12, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1}, "arm::convKxKF32x16"},
  {"1x3 32 -> kxk",             F32, {8, 32, 12, 12, 1, 3, 1, 1, 1, 1, 0, 0, 1, 1}, "arm::convKxKF32x16"},
  {"5x5 24 c6 -> declined",     F32, {6, 24, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1}, "declined"},
  {"5x5 24 c8 -> declined",     F32, {8, 24, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1}, "declined"},
  {"5x5 16 c6 -> declined",     F32, {6, 16, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1}, "declined"},

  // fp16 rule 1
  {"f16 c4to3",                 F16, {4, 3, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3C4to3F16"},
  {"f16 c3to1",                 F16, {3, 1, 8, 8, 1, 3, 1, 1, 1, 1, 0, 0, 1, 1}, "arm::conv3x3C3to1F16"},
  {"f16 c3to1 s2 -> declined",  F16, {3, 1, 8, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "declined"},
  {"f16 c4to3 dil -> 3x3 x4",   F16, {4, 3, 8, 8, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2}, "arm::conv3x3F16x4"},
  // rule 2: kernel height 3 needs width 3
  {"f16 3x1 -> declined",       F16, {8, 16, 8, 8, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "declined"},
  {"f16 stem x24",              F16, {3, 48, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::convStemF16x24"},
  {"f16 stem x16",              F16, {1, 32, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::convStemF16x16"},
  {"f16 stem x8 (network)",     F16, {3, 8, 128, 128, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::convStemF16x8"},
  {"f16 stem x8 10",            F16, {3, 10, 16, 16, 3, 3, 2, 2, 0, 0, 1, 0, 1, 1}, "arm::convStemF16x8"},
  {"f16 stem 6 -> 3x3 x4",      F16, {3, 6, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::conv3x3F16x4"},
  {"f16 stem pad 2 -> 3x3 x4",  F16, {3, 8, 16, 16, 3, 3, 2, 2, 1, 1, 1, 2, 1, 1}, "arm::conv3x3F16x4"},
  {"f16 stem dil -> 3x3 x4",    F16, {3, 8, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 2, 2}, "arm::conv3x3F16x4"},
  {"f16 s1p1 x16",              F16, {4, 16, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3S1P1F16x16"},
  {"f16 s1p1 x8 (network)",     F16, {12, 12, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3S1P1F16x8"},
  {"f16 s1p1 6 c2 -> x8",       F16, {2, 6, 8, 8, 3, 3, 1, 1, 1, 1, 0, 0, 1, 1}, "arm::conv3x3S1P1F16x8"},
  {"f16 s1p1 5 -> x4",          F16, {4, 5, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3S1P1F16x4"},
  {"f16 s1p1 16 c3 -> x4",      F16, {3, 16, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "arm::conv3x3S1P1F16x4"},
  {"f16 s1p1 c1 -> declined",   F16, {1, 16, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "declined"},
  {"f16 3x3 x16 12",            F16, {4, 12, 8, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::conv3x3F16x16"},
  {"f16 3x3 x8 (network)",      F16, {24, 24, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "arm::conv3x3F16x8"},
  {"f16 3x3 x4",                F16, {3, 2, 8, 8, 3, 3, 1, 1, 2, 2, 1, 1, 1, 1}, "arm::conv3x3F16x4"},
  {"f16 3x3 c2 -> declined",    F16, {2, 8, 8, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "declined"},
  // rule 3: kernel height 1 is pointwise or nothing
  {"f16 1x1 x16 24",            F16, {8, 24, 8, 8, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "arm::conv1x1F16x16"},
  {"f16 1x1 x8 12",             F16, {12, 12, 8, 8, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "arm::conv1x1F16x8"},
  {"f16 1x1 c6 -> x4",          F16, {6, 16, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "arm::conv1x1F16x4"},
  {"f16 1x1 c6 P 9 -> decl",    F16, {6, 16, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "declined"},
  {"f16 1x1 padded -> decl",    F16, {8, 16, 8, 8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "declined"},
  {"f16 1x1 s2 -> declined",    F16, {8, 16, 8, 8, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1}, "declined"},
  {"f16 1x3 -> declined",       F16, {8, 16, 8, 8, 1, 3, 1, 1, 1, 1, 0, 0, 1, 1}, "declined"},
  // rule 4
  {"f16 5x5 -> declined",       F16, {8, 16, 8, 8, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1}, "declined"},
};
// clang-format on

TEST(ArmConvSelect, EveryRuleAndItsEdges) {
  // Rows are independent of each other, but the rules inside a tree are not: an earlier rule wins.
  // Twelve channels to 12 with a 3 x 3 kernel, strides 1 and pads 1 also meets the stride,
  // dilation and pad conditions of rule 2c, yet rule 2b comes first and gives arm::conv3x3F32x16.
  // With 6 input channels 2b no longer fits, and the same layer goes to arm::conv3x3S1P1F32x4.
  for (const Row& r : kRows) {
    // The choice needs the shape alone, so no layer, tensor or buffer is built here, and the fp16
    // rows run on a processor without half-precision arithmetic too.
    const simd::ConvShape s = shapeOf(r);
    // The image size decides some pointwise rows. Six input channels are not a multiple of 4,
    // which rules out the x16 and x8 kernels; at 2 x 4 = 8 pixels the x4 kernel takes the layer,
    // at 3 x 3 = 9 pixels it does not and the shape is declined.
    const ArmConvKernelId id = r.fp16 ? selectArmConvF16(s) : selectArmConvF32(s);
    // STREQ compares characters, where plain equality on two C strings would compare addresses.
    // The check is not fatal, so one run lists every row that is wrong.
    EXPECT_STREQ(armConvKernelName(id), r.expected) << r.what;
  }
}

// Relies on the layout of the enum: the fp32 ids start at 0, the fp16 ids follow them up to Count,
// and Declined lies outside that range. A new id has to stand before Count, or the loop does not
// reach it.
TEST(ArmConvSelect, KernelTable) {
  // Every fp32 id has its kernel; an fp16 id has the half-precision table's (null while not built);
  // Declined none ever.
  for (int i = 0; i < static_cast<int>(ArmConvKernelId::Count); ++i) {
    const auto id = static_cast<ArmConvKernelId>(i);
    // The first fp16 id is the border between the blocks. An fp32 id placed behind it would count
    // as half precision here and fail the name check at the end of the loop.
    const bool fp16 = i >= static_cast<int>(ArmConvKernelId::Conv3x3C4to3F16);
    if (fp16) {
      // Two null pointers compare equal, so this also holds in a build without the half-precision
      // kernels. What it rules out is the two tables disagreeing. Only pointers are compared; no
      // kernel runs.
      EXPECT_EQ(armConvKernelFunction(id), armConvKernelF16(id)) << armConvKernelName(id);
    } else {
      EXPECT_NE(armConvKernelFunction(id), nullptr) << armConvKernelName(id);
      // The half-precision table must refuse an id of the other block. Pointers from both tables
      // can be compared with each other, so the types alone would not reveal an fp32 kernel handed
      // out as an fp16 one.
      EXPECT_EQ(armConvKernelF16(id), nullptr) << armConvKernelName(id);
    }
    // The letter F belongs to the search because block sizes contain 16 as well:
    // arm::conv1x1F32x16 holds x16 but not F16. find returns npos when the text is absent.
    EXPECT_NE(std::string(armConvKernelName(id)).find(fp16 ? "F16" : "F32"), std::string::npos);
  }
  // Declined is outside the loop's range and is therefore asked separately. Its null matches that
  // of a kernel that is not built.
  EXPECT_EQ(armConvKernelFunction(ArmConvKernelId::Declined), nullptr);
  // A number that is no id must still give a printable string rather than a null pointer.
  EXPECT_STREQ(armConvKernelName(static_cast<ArmConvKernelId>(99)), "?");
  // Without a layer both entry points must return false, so the pointer has to be tested before a
  // shape is read through it.
  EXPECT_FALSE(tryConvKernelF32(nullptr));
  EXPECT_FALSE(tryConvKernelF16(nullptr));
}

}  // namespace
}  // namespace face_roi::arm
