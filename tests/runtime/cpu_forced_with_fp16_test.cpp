// The processor query answers as a processor with half-precision arithmetic, fixed before anything asks; the engine must follow it
// on either emulated processor.
#include <gtest/gtest.h>

#include "platform/sysctl.h"
#include "runtime/convert.h"
#include "runtime/cpu_info.h"

namespace face_roi {
namespace {

// Runs during static initialisation, before the test runner and so before the first query.
const bool kAnswerFixed = [] {
  cadeno::platform::setFp16AnswerForTesting(cadeno::platform::Fp16Answer::Present);
  return true;
}();

TEST(CpuInfoForced, FlagFollowsTheAnswerGivenBeforeTheFirstQuery) {
  ASSERT_TRUE(kAnswerFixed);
  EXPECT_EQ(cpuInfo().fp16Arithmetic, true);
  EXPECT_EQ(isFp16ArithmeticFamily(cpuFamily()), true);
  EXPECT_EQ(cadeno::platform::queryCount("hw.cpufamily"), 1);
}

}  // namespace
}  // namespace face_roi
