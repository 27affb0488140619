// The processor query answers as a processor without half-precision arithmetic, fixed before anything asks; the engine must follow it
// on either emulated processor.
#include <gtest/gtest.h>

#include "platform/sysctl.h"
#include "runtime/convert.h"
#include "runtime/cpu_info.h"

namespace face_roi {
namespace {

// Runs during static initialisation, before the test runner and so before the first query.
const bool kAnswerFixed = [] {
  cadeno::platform::setFp16AnswerForTesting(cadeno::platform::Fp16Answer::Absent);
  return true;
}();

TEST(CpuInfoForced, FlagFollowsTheAnswerGivenBeforeTheFirstQuery) {
  ASSERT_TRUE(kAnswerFixed);
  EXPECT_EQ(cpuInfo().fp16Arithmetic, false);
  EXPECT_EQ(isFp16ArithmeticFamily(cpuFamily()), false);
  EXPECT_EQ(cadeno::platform::queryCount("hw.cpufamily"), 1);
}

TEST(CpuInfoForced, NormalisersTakeTheSinglePrecisionPathWithoutTheFlag) {
  // Even on a processor that has half-precision arithmetic, every element is the fp32 formula
  // rounded to nearest even once the flag says it is absent.
  uint8_t src[32];
  for (int i = 0; i < 32; ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
  uint16_t dst[32];
  normalizeU8ToFp16(src, dst, 32, 0.1f, 0.017f);
  for (int i = 0; i < 32; ++i) {
    volatile float centred = static_cast<float>(src[i]) - 0.1f;
    EXPECT_EQ(dst[i], fp32ToFp16RoundNearest(centred * 0.017f)) << i;
  }
}

}  // namespace
}  // namespace face_roi
