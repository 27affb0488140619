// The vector-level kernel choice, rule by rule: each row names a shape, the precision and the kernel
// the trees must choose; the rows sit on both sides of every rule's edges.
#include <gtest/gtest.h>

#include <string>

#include "layers/conv/conv_select.h"
#include "tests/conv/support/conv_shape_row.h"

namespace face_roi::simd {
namespace {

// Checks the kernel choice as a table: a Row becomes a ConvShape, the selection runs for the row's
// precision, and the id it returns is compared through its printed name. No kernel is run, so a
// mismatch points at the rules or the shape conversion and not at the arithmetic. Many
// neighbouring rows differ in a single value, which shows the condition that decides. The two
// smaller tests support the table: one asks the first-layer size condition on its own, the other
// makes sure that names are distinct enough to stand for ids.
struct Row {
  // Serves only as the message of a failed comparison; the rows built for the first-layer test
  // leave it empty.
  const char* what;
  // One shape can have a different answer for each precision. A 5x5 layer from two channels to one
  // takes convC2to1F32 in F32 but convOut1F16 in F16, and an undilated 3x3 layer from eight
  // channels to one takes convOut1DeepF16 in F16 but convOut1F16 in F16Lane4.
  ConvPrecision precision;
  // cIn, cOut, hIn, wIn, kh, kw, sh, sw, pl, pr, pt, pb, dh, dw
  int v[14];
  // The exact text convKernelName returns, with its simd:: prefix. Being a string, it is not
  // checked by the compiler: a changed printed name shows up only when the test runs.
  const char* expected;
};

// Reads nothing but the fourteen numbers, so the text and precision of a row have no effect here.
// Height comes before width for size, kernel, stride and dilation, but the pads run left, right,
// top, bottom: 1, 0, 1, 0 pads left and top. A row with too few numbers still compiles and gets
// zeros at its end. The unqualified testing is found inside face_roi before the lookup gets to the
// global GoogleTest namespace.
ConvShape shapeOf(const Row& r) { return testing::convShapeOfRow(r.v); }

constexpr ConvPrecision F32 = ConvPrecision::F32;
constexpr ConvPrecision F16 = ConvPrecision::F16;
// Half precision on four lanes. For 16 outputs the dilated and pointwise rows move from the F16x16
// kernels to the F16x8Lane4 ones, while 12 dilated outputs take convDilatedF16x4 under both
// half-precision settings.
constexpr ConvPrecision L4 = ConvPrecision::F16Lane4;

// clang-format off
const Row kRows[] = {
  // fp32: two input channels into one, undilated, before everything else
  {"c2to1 any kernel",          F32, {2, 1, 9, 9, 5, 5, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convC2to1F32"},
  {"c2to1 3x3 s1 p1",           F32, {2, 1, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convC2to1F32"},
  {"c2to1 dilated -> scalar",   F32, {2, 1, 9, 9, 3, 3, 1, 1, 0, 0, 0, 0, 2, 2}, "simd::convScalarF32"},
  {"c2to1 dilated h only",      F32, {2, 1, 9, 9, 3, 3, 1, 1, 0, 0, 0, 0, 2, 1}, "simd::convScalarF32"},
  // rule 1: dilation, either direction
  {"dil x8",                    F32, {6, 8, 12, 12, 5, 5, 1, 1, 4, 4, 4, 4, 2, 2}, "simd::convDilatedF32x8"},
  {"dil vertical only",         F32, {6, 8, 12, 12, 3, 3, 1, 1, 1, 1, 1, 1, 2, 1}, "simd::convDilatedF32x8"},
  {"dil x4",                    F32, {6, 12, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 2, 2}, "simd::convDilatedF32x4"},
  {"dil 6 -> scalar",           F32, {6, 6, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 2, 2}, "simd::convScalarF32"},
  {"dil 1 out -> scalar",       F32, {3, 1, 12, 12, 3, 3, 1, 1, 0, 0, 0, 0, 1, 2}, "simd::convScalarF32"},
  {"dil 0 out -> x8",           F32, {3, 0, 12, 12, 3, 3, 1, 1, 0, 0, 0, 0, 2, 2}, "simd::convDilatedF32x8"},
  // rule 2a: 3x3 s1, all pads 1
  {"k3s1p1 5",                  F32, {4, 5, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F32x8"},
  {"k3s1p1 4",                  F32, {4, 4, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F32x4"},
  {"k3s1p1 2",                  F32, {4, 2, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F32x4"},
  {"k3s1p1 0",                  F32, {4, 0, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F32x4"},
  {"k3s1p1 1 -> out1",          F32, {4, 1, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convOut1F32"},
  {"k3s1 pad b 0 -> general",   F32, {4, 8, 8, 8, 3, 3, 1, 1, 1, 1, 1, 0, 1, 1}, "simd::convGeneralF32x8"},
  {"k3 s(1,2) -> general",      F32, {4, 8, 8, 8, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1}, "simd::convGeneralF32x8"},
  // rule 2b: first layer, with the top pad and the sizes its kernels assume
  {"first c1",                  F32, {1, 6, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC1F32x4"},
  {"first c3 x12",              F32, {3, 24, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F32x12"},
  {"first c3 5 -> x4",          F32, {3, 5, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F32x4"},
  {"first c3 6 -> x8",          F32, {3, 6, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F32x8"},
  {"first c3 16",               F32, {3, 16, 128, 128, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F32x8"},
  {"first 15x15 pads 1,0,1,0",  F32, {3, 16, 15, 15, 3, 3, 2, 2, 1, 0, 1, 0, 1, 1}, "simd::convFirstLayerC3F32x8"},
  {"first odd height pad b 1",  F32, {3, 16, 15, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convGeneralF32x8"},
  {"first odd width pad r 1",   F32, {3, 16, 16, 15, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convGeneralF32x8"},
  {"first pad top 0",           F32, {3, 16, 16, 16, 3, 3, 2, 2, 1, 1, 0, 1, 1, 1}, "simd::convGeneralF32x8"},
  {"first pad top 2",           F32, {3, 16, 16, 16, 3, 3, 2, 2, 1, 1, 2, 0, 1, 1}, "simd::convGeneralF32x8"},
  {"first pad left 0",          F32, {3, 16, 16, 16, 3, 3, 2, 2, 0, 1, 1, 1, 1, 1}, "simd::convGeneralF32x8"},
  {"first c2 -> general",       F32, {2, 16, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convGeneralF32x8"},
  {"first c3 out 1 -> c3x4",   F32, {3, 1, 16, 16, 3, 3, 2, 2, 1, 1, 1, 0, 1, 1}, "simd::convFirstLayerC3F32x4"},
  {"first c3 out 0 -> x12",    F32, {3, 0, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F32x12"},
  {"first c1 out 0",            F32, {1, 0, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC1F32x4"},
  // rule 3: one output channel
  {"out1 1x3 sw1",              F32, {1, 1, 8, 8, 1, 3, 2, 1, 0, 0, 0, 0, 1, 1}, "simd::convOut1K1x3F32"},
  {"out1 1x3 sw2",              F32, {1, 1, 8, 8, 1, 3, 1, 2, 0, 0, 0, 0, 1, 1}, "simd::convOut1F32"},
  {"out1 3x1 sw1 sh2",          F32, {1, 1, 8, 8, 3, 1, 2, 1, 0, 0, 0, 0, 1, 1}, "simd::convOut1K3x1F32"},
  {"out1 3x1 sw2 sh1",          F32, {1, 1, 8, 8, 3, 1, 1, 2, 0, 0, 0, 0, 1, 1}, "simd::convOut1F32"},
  {"out1 3x1 c2 -> c2to1",      F32, {2, 1, 8, 8, 3, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convC2to1F32"},
  {"out1 1x3 c3",               F32, {3, 1, 8, 8, 1, 3, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convOut1F32"},
  {"out1 3x3 c5",               F32, {5, 1, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convOut1F32"},
  // rule 4: pointwise, all pads 0
  {"pw 24",                     F32, {16, 24, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF32x12"},
  {"pw 0",                      F32, {16, 0, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF32x12"},
  {"pw 8",                      F32, {16, 8, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF32x8"},
  {"pw 20",                     F32, {16, 20, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF32x8"},
  {"pw 7",                      F32, {16, 7, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF32x4"},
  {"pw 4",                      F32, {16, 4, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF32x4"},
  {"pw 3 -> general",           F32, {16, 3, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF32x4"},
  {"pw padded -> general",      F32, {16, 16, 5, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convGeneralF32x8"},
  {"pw pad bottom only",        F32, {16, 12, 5, 5, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1}, "simd::convGeneralF32x4"},
  {"1x1 stride 2 -> general",   F32, {6, 16, 9, 9, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF32x8"},
  // rule 5
  {"general 5x5 24",            F32, {6, 24, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF32x8"},
  {"general 5x5 6",             F32, {6, 6, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF32x4"},
  {"general 5x5 2",             F32, {6, 2, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF32x4"},
  {"general 5x5 0",             F32, {6, 0, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF32x8"},

  // fp16 with half-precision arithmetic
  {"f16 c2to1 is no rule",      F16, {2, 1, 9, 9, 5, 5, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convOut1F16"},
  {"f16 dil x16",               F16, {1, 16, 12, 12, 3, 3, 1, 1, 0, 0, 0, 0, 2, 2}, "simd::convDilatedF16x16"},
  {"f16 dil 24 -> x8",          F16, {6, 24, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 2, 2}, "simd::convDilatedF16x8"},
  {"f16 dil 12 -> x4",          F16, {6, 12, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 2}, "simd::convDilatedF16x4"},
  {"f16 dil 6 -> scalar",       F16, {6, 6, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 2, 2}, "simd::convScalarF16"},
  {"f16 k3s1p1 32",             F16, {4, 32, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x16"},
  {"f16 k3s1p1 0",              F16, {4, 0, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x16"},
  {"f16 k3s1p1 20",             F16, {4, 20, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x8"},
  {"f16 k3s1p1 8",              F16, {4, 8, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x8"},
  {"f16 k3s1p1 7",              F16, {4, 7, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x8Lane4"},
  {"f16 k3s1p1 5",              F16, {4, 5, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x8Lane4"},
  {"f16 k3s1p1 4",              F16, {4, 4, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x4"},
  {"f16 k3s1p1 2",              F16, {4, 2, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x4"},
  {"f16 k3s1p1 1 -> out1",      F16, {4, 1, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convOut1F16"},
  {"f16 first c1 x8",           F16, {1, 16, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC1F16x8"},
  {"f16 first c1 x4",           F16, {1, 12, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC1F16x4"},
  {"f16 first c3 x8",           F16, {3, 16, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F16x8"},
  {"f16 first c3 x12",          F16, {3, 12, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F16x12"},
  {"f16 first c3 5",            F16, {3, 5, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F16x4"},
  {"f16 first c3 6",            F16, {3, 6, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F16x8Lane4"},
  {"f16 first c3 odd -> gen",   F16, {3, 16, 15, 15, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convGeneralF16x16"},
  {"f16 first pad top 0",       F16, {3, 12, 16, 16, 3, 3, 2, 2, 1, 1, 0, 1, 1, 1}, "simd::convGeneralF16x8"},
  {"f16 first c3 out 0 -> x8",  F16, {3, 0, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F16x8"},
  {"f16 first c1 out 0 -> x8",  F16, {1, 0, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC1F16x8"},
  {"f16 out1 1x3",              F16, {1, 1, 8, 8, 1, 3, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convOut1K1x3F16"},
  {"f16 out1 3x1",              F16, {1, 1, 8, 8, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1}, "simd::convOut1K3x1F16"},
  {"f16 out1 3x1 sw2",          F16, {1, 1, 8, 8, 3, 1, 1, 2, 0, 0, 0, 0, 1, 1}, "simd::convOut1F16"},
  {"f16 out1 c8 deep",          F16, {8, 1, 8, 8, 3, 3, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convOut1DeepF16"},
  {"f16 out1 c7",               F16, {7, 1, 8, 8, 3, 3, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convOut1F16"},
  {"f16 pw 16",                 F16, {6, 16, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF16x16"},
  {"f16 pw 15",                 F16, {6, 15, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF16x8"},
  {"f16 pw 8",                  F16, {6, 8, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF16x8"},
  {"f16 pw 12 -> x8",           F16, {6, 12, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF16x8"},
  {"f16 pw 0",                  F16, {6, 0, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF16x12"},
  {"f16 pw 7",                  F16, {6, 7, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF16x4"},
  {"f16 pw 3 -> general",       F16, {6, 3, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF16x4"},
  {"f16 pw padded -> general",  F16, {6, 16, 5, 5, 1, 1, 1, 1, 0, 1, 0, 0, 1, 1}, "simd::convGeneralF16x16"},
  {"f16 general 32",            F16, {6, 32, 12, 12, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1}, "simd::convGeneralF16x16"},
  {"f16 general 24",            F16, {6, 24, 12, 12, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1}, "simd::convGeneralF16x8"},
  {"f16 general 20",            F16, {6, 20, 12, 12, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1}, "simd::convGeneralF16x8"},
  {"f16 general 7",             F16, {6, 7, 12, 12, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1}, "simd::convGeneralF16x4"},
  {"f16 general 2",             F16, {6, 2, 12, 12, 5, 5, 1, 1, 2, 2, 2, 2, 1, 1}, "simd::convGeneralF16x4"},

  // fp16 on 4-lane half vectors
  {"l4 dil 16 -> x8",           L4, {1, 16, 12, 12, 3, 3, 1, 1, 0, 0, 0, 0, 2, 2}, "simd::convDilatedF16x8Lane4"},
  {"l4 dil 12 -> x4",           L4, {1, 12, 12, 12, 3, 3, 1, 1, 0, 0, 0, 0, 2, 2}, "simd::convDilatedF16x4"},
  {"l4 dil 6 -> scalar",        L4, {1, 6, 12, 12, 3, 3, 1, 1, 0, 0, 0, 0, 2, 2}, "simd::convScalarF16"},
  {"l4 k3s1p1 16",              L4, {4, 16, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x8Lane4"},
  {"l4 k3s1p1 4",               L4, {4, 4, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x4"},
  {"l4 k3s1p1 0",               L4, {4, 0, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x4"},
  {"l4 k3s1p1 5",               L4, {4, 5, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x8Lane4"},
  {"l4 k3s1p1 2",               L4, {4, 2, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convK3S1P1F16x4"},
  {"l4 k3s1p1 1 -> out1",       L4, {4, 1, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, "simd::convOut1F16"},
  {"l4 first c1",               L4, {1, 16, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC1F16x4"},
  {"l4 first c3 24",            L4, {3, 24, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F16x12"},
  {"l4 first c3 16",            L4, {3, 16, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F16x8Lane4"},
  {"l4 first c3 4",             L4, {3, 4, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F16x4"},
  {"l4 first c3 6",             L4, {3, 6, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F16x8Lane4"},
  {"l4 first c3 out 0 -> x12",  L4, {3, 0, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC3F16x12"},
  {"l4 first c1 out 0",         L4, {1, 0, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, "simd::convFirstLayerC1F16x4"},
  {"l4 out1 1x3",               L4, {1, 1, 8, 8, 1, 3, 1, 1, 1, 1, 0, 0, 1, 1}, "simd::convOut1K1x3F16Lane4"},
  {"l4 out1 3x1",               L4, {1, 1, 8, 8, 3, 1, 1, 1, 0, 0, 1, 1, 1, 1}, "simd::convOut1K3x1F16Lane4"},
  {"l4 out1 c8",                L4, {8, 1, 8, 8, 3, 3, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convOut1F16"},
  {"l4 pw 16",                  L4, {6, 16, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF16x8Lane4"},
  {"l4 pw 24",                  L4, {6, 24, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF16x12"},
  {"l4 pw 4",                   L4, {6, 4, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF16x4"},
  {"l4 pw 0 -> x12",            L4, {6, 0, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convPointwiseF16x12"},
  {"l4 pw 3 -> general",        L4, {6, 3, 5, 5, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF16x4"},
  {"l4 pw padded",              L4, {6, 16, 5, 5, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1}, "simd::convGeneralF16x8Lane4"},
  {"l4 general 16",             L4, {6, 16, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF16x8Lane4"},
  {"l4 general 12",             L4, {6, 12, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF16x4"},
  {"l4 general 3",              L4, {6, 3, 12, 12, 5, 5, 1, 1, 0, 0, 0, 0, 1, 1}, "simd::convGeneralF16x4"},
};
// clang-format on

TEST(ConvSelect, EveryRuleAndItsEdges) {
  // Where a shape could suit two rules, the expected name shows which one wins. In fp32, a 3x3
  // stride 1 pad 1 layer from two channels to one goes to convC2to1F32, ahead of rule 2a. From
  // four channels to one it goes to convOut1F32, because rule 2a leaves single outputs alone. From
  // three channels to one at stride 2 it stays with convFirstLayerC3F32x4, so the first-layer rule
  // comes before the one-output rule. Reordering the rules therefore changes results even if each
  // condition stays the same.
  for (const Row& r : kRows) {
    // Rows with 0 outputs tell a multiple-of-block test from a threshold. Zero is a multiple of
    // 12, and fp32 pointwise with 0 outputs takes the x12 kernel just as 24 does; the fp32 3x3
    // pad-1 rows give x4 for 0, 2 and 4 outputs and x8 for 5. EXPECT_STREQ compares characters
    // instead of pointers and lets the loop go on after a mismatch, so one run reports every wrong
    // row.
    EXPECT_STREQ(convKernelName(selectConvKernel(shapeOf(r), r.precision)), r.expected) << r.what;
  }
}

// Asks the size condition directly, which the table shows only through the kernel chosen. With a
// top pad of 1 and stride 2, the last 3-row window starts at input row 2 * H_out - 3 and ends at 2
// * H_out - 1, so 2 * H_out <= H_in means that it needs no padding below the input. The table's
// 15-row layer with pads 1/1 has (15 + 2 - 3) / 2 + 1 = 8 output rows, and 16 > 15 sends it to a
// general kernel.
TEST(ConvSelect, FirstLayerFitsNeedsTheTopPadAndWholeLastWindows) {
  // 2 * H_out <= H_in: 16 rows with pads 1/1 give 8 rows (16 <= 16); 17 rows with pads 1/1 give 9 (18 > 17).
  Row fits{"", F32, {3, 16, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, ""};
  // The case of equality: the eighth window covers input rows 13 to 15 and ends exactly on the
  // last row. The width is 16 with the same pads, so the columns sit on the same edge.
  EXPECT_TRUE(firstLayerFits(shapeOf(fits)));
  // One more input row gives a ninth window over rows 15 to 17, and row 17 is already padding.
  // Only the height changed, so the rows alone must be enough to refuse the shape.
  Row tall{"", F32, {3, 16, 17, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, ""};
  EXPECT_FALSE(firstLayerFits(shapeOf(tall)));
  // Without the bottom pad the same 17 rows give (17 + 1 - 3) / 2 + 1 = 8 outputs. The last window
  // again ends at row 15 and 16 <= 17 holds, which shows that an odd height is no obstacle in
  // itself.
  Row bottomPad0{"", F32, {3, 16, 17, 16, 3, 3, 2, 2, 1, 1, 1, 0, 1, 1}, ""};
  EXPECT_TRUE(firstLayerFits(shapeOf(bottomPad0)));
  // Dilation 2 stretches the kernel over five rows, which gives (16 + 2 - 5) / 2 + 1 = 7 output
  // rows. Since 14 <= 16 meets the size condition, the refusal has to come from the dilation
  // itself.
  Row dilated{"", F32, {3, 16, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 2, 2}, ""};
  EXPECT_FALSE(firstLayerFits(shapeOf(dilated)));
}

// The table compares names, so if two ids shared one, a wrong choice between them would pass
// unnoticed.
TEST(ConvSelect, EveryIdHasADistinctName) {
  // Relies on the ids running from 0 up to Count without gaps; an id added before Count is then
  // covered with no change here.
  for (int i = 0; i < static_cast<int>(ConvKernelId::Count); ++i) {
    // Keeping j below i compares each pair once and no id with itself: three ids give the pairs
    // (1, 0), (2, 0) and (2, 1).
    for (int j = 0; j < i; ++j) {
      EXPECT_STRNE(convKernelName(static_cast<ConvKernelId>(i)), convKernelName(static_cast<ConvKernelId>(j)));
    }
  }
  // Count stands one past the last id the loops visit and names no kernel, so it must yield the
  // placeholder text.
  EXPECT_STREQ(convKernelName(ConvKernelId::Count), "?");
}

}  // namespace
}  // namespace face_roi::simd
