// Every convolution of the embedded network that the vector level gives to the pointwise, 3x3
// stride-1 pad-1 and first-layer families (24 distinct shapes of its 66 convolutions), through the
// vector level's forward in fp32 and fp16, against the scalar reference of the family the tree picks.
// The network's loader relies on exactly these. (Its 3x3 stride-2 layers of 4 and 24 channels go to the
// general kernels, tested with them.)
#include <gtest/gtest.h>

#include <string>

#include "tests/conv/support/family_tester.h"

namespace face_roi::testing::family {
namespace {

struct NetShape {
  Family family;
  int hIn, wIn, cIn, cOut;
};

const NetShape kShapes[] = {
    {Family::FirstLayer, 128, 128, 3, 8},
    {Family::Pointwise, 64, 64, 8, 4},    {Family::Pointwise, 32, 32, 16, 8},  {Family::Pointwise, 32, 32, 8, 8},
    {Family::Pointwise, 16, 16, 8, 8},    {Family::Pointwise, 16, 16, 16, 12}, {Family::Pointwise, 16, 16, 12, 12},
    {Family::Pointwise, 16, 16, 24, 24},  {Family::Pointwise, 16, 16, 24, 48}, {Family::Pointwise, 16, 16, 40, 12},
    {Family::Pointwise, 8, 8, 12, 12},    {Family::Pointwise, 8, 8, 16, 12},   {Family::Pointwise, 8, 8, 24, 12},
    {Family::Pointwise, 8, 8, 24, 24},    {Family::Pointwise, 8, 8, 24, 48},   {Family::Pointwise, 8, 8, 48, 12},
    {Family::Pointwise, 4, 4, 12, 12},    {Family::Pointwise, 4, 4, 24, 12},   {Family::Pointwise, 4, 4, 24, 24},
    {Family::Pointwise, 4, 4, 24, 48},    {Family::Pointwise, 4, 4, 48, 12},
    {Family::K3S1P1, 16, 16, 12, 12},     {Family::K3S1P1, 8, 8, 12, 12},      {Family::K3S1P1, 4, 4, 12, 12},
};

TEST(NetworkShapes, EveryShapeThroughTheVectorLevelInBothPrecisions) {
  for (bool fp16 : {false, true}) {
    if (fp16 && !processorHasFp16()) continue;
    uint32_t seed = 1;
    for (const NetShape& s : kShapes) {
      SCOPED_TRACE(std::string(fp16 ? "fp16 " : "fp32 ") + std::to_string(s.hIn) + "x" + std::to_string(s.wIn) +
                   "x" + std::to_string(s.cIn) + " to " + std::to_string(s.cOut));
      FamilyTester(s.family).fp16(fp16).input(s.hIn, s.wIn, s.cIn).outputChannels(s.cOut).seed(seed++)
          .testForward(s.family == Family::Pointwise ? Mark::ComputedByProducer : Mark::Skipped);
    }
  }
}

}  // namespace
}  // namespace face_roi::testing::family
