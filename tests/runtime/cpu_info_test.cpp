/*
 * Checks that the engine's half-precision flag follows the processor and that the platform is
 * queried once, then exercises the query function directly. The first test compares the cached
 * flag with the real capability and counts the queries behind it, so it has to run before the
 * tests below, which query the same names themselves. The remaining tests cover the family table,
 * the query's success and error results, and the setting that overrides its answer.
 */
#include "runtime/cpu_info.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "platform/sysctl.h"

namespace face_roi {
namespace {

namespace platform = cadeno::platform;

TEST(CpuInfo, FollowsTheProcessorAndQueriesOnce) {
  // Nothing else in this program asks before this test: the platform answers from the real
  // capabilities (-cpu max has half-precision arithmetic, -cpu cortex-a72 does not).
  const bool hardware = platform::processorHasFp16Arithmetic();
  EXPECT_EQ(cpuInfo().fp16Arithmetic, hardware);
  EXPECT_EQ(isFp16ArithmeticFamily(cpuFamily()), hardware);
  const CpuInfo& first = cpuInfo();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(&cpuInfo(), &first);
    CpuInfo again;  // a second object reads the cached family
    EXPECT_EQ(again.fp16Arithmetic, hardware);
  }
  // By now cpuInfo() has been called seven times, cpuFamily() once and five more CpuInfo objects
  // built, yet each name was queried once.
  EXPECT_EQ(platform::queryCount("hw.cpufamily"), 1);
  EXPECT_EQ(platform::queryCount("hw.cputype"), 1);
  EXPECT_EQ(platform::queryCount("hw.cpusubtype"), 1);
}

TEST(CpuInfo, FamilyTable) {
  struct Case {
    uint32_t family;
    bool fp16;
  };
  const Case cases[] = {
      {0xe81e7ef6u, true},  {0x07d34b9fu, true},  {0x462504d2u, true},  {0x1b588bb3u, true},
      {0xda33d83du, true},  {0x8765edeau, true},  {0u, false},          {0x67ceee93u, false},
      {0xfa33415eu, false},  // a newer family than the table knows
      {0xffffffffu, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isFp16ArithmeticFamily(c.family), c.fp16) << std::hex << c.family;
}

TEST(PlatformQuery, AnswersTheThreeNamesLikeThePlatform) {
  uint32_t value = 0;
  size_t length = sizeof value;
  ASSERT_EQ(sysctlbyname("hw.cputype", &value, &length, nullptr, 0), 0);
  EXPECT_EQ(value, static_cast<uint32_t>(platform::kCpuTypeArm64));
  EXPECT_EQ(length, 4u);

  // With a null buffer the call only reports the size: length goes in as 0 and comes back as 4.
  length = 0;
  ASSERT_EQ(sysctlbyname("hw.cpufamily", nullptr, &length, nullptr, 0), 0);
  EXPECT_EQ(length, 4u);

  uint16_t tooSmall = 0;
  // Two bytes are offered for a four-byte value, so the call must fail rather than truncate.
  length = sizeof tooSmall;
  errno = 0;
  EXPECT_EQ(sysctlbyname("hw.cpufamily", &tooSmall, &length, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);

  errno = 0;
  length = sizeof value;
  EXPECT_EQ(sysctlbyname("hw.ncpu", &value, &length, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sysctlbyname(nullptr, &value, &length, nullptr, 0), -1);
  EXPECT_EQ(sysctlbyname("hw.cpufamily", &value, nullptr, nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  // Passing a new value is an attempt to write, which is refused even though nothing is read back.
  EXPECT_EQ(sysctlbyname("hw.cpufamily", nullptr, nullptr, &value, sizeof value), -1);
  EXPECT_EQ(errno, EPERM);
}

TEST(PlatformQuery, TestAnswerCanBeFixedEitherWay) {
  // The engine has already cached its answer; the stand-in itself follows the setting at once.
  uint32_t value = 0;
  size_t length = sizeof value;
  platform::setFp16AnswerForTesting(platform::Fp16Answer::Present);
  ASSERT_EQ(sysctlbyname("hw.cpufamily", &value, &length, nullptr, 0), 0);
  EXPECT_TRUE(isFp16ArithmeticFamily(value));
  platform::setFp16AnswerForTesting(platform::Fp16Answer::Absent);
  ASSERT_EQ(sysctlbyname("hw.cpufamily", &value, &length, nullptr, 0), 0);
  EXPECT_FALSE(isFp16ArithmeticFamily(value));
  // The absent answer is still a nonzero family, so the flag is false because the table does not
  // list it, not because the value is 0.
  EXPECT_NE(value, 0u);
  // Also puts the process-wide setting back, so later queries follow the real processor again.
  platform::setFp16AnswerForTesting(platform::Fp16Answer::FromProcessor);
  ASSERT_EQ(sysctlbyname("hw.cpufamily", &value, &length, nullptr, 0), 0);
  EXPECT_EQ(isFp16ArithmeticFamily(value), platform::processorHasFp16Arithmetic());
}

}  // namespace
}  // namespace face_roi
