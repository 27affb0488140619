// The pattern fill against a byte loop: every length around the 16-byte steps, unaligned destinations,
// and the bytes on either side of the range left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/memset_pattern16.h"

namespace {

TEST(MemsetPattern16, MatchesAByteLoopAtEveryLengthAndOffset) {
  unsigned char pattern[16];
  for (int i = 0; i < 16; ++i) pattern[i] = static_cast<unsigned char>(0xa0 + i * 7);
  constexpr size_t kGuard = 24;
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t len = 0; len <= 70; ++len) {
      std::vector<unsigned char> got(offset + len + kGuard, 0x5c);
      std::vector<unsigned char> want = got;
      for (size_t i = 0; i < len; ++i) want[offset + i] = pattern[i % 16];
      memset_pattern16(got.data() + offset, pattern, len);
      ASSERT_EQ(got, want) << "offset " << offset << " length " << len;
    }
  }
}

TEST(MemsetPattern16, PatternNeedNotBeAligned) {
  // A pattern at an odd address, as a caller's stack copy may be.
  unsigned char storage[17];
  for (int i = 0; i < 17; ++i) storage[i] = static_cast<unsigned char>(i + 1);
  std::vector<unsigned char> got(37, 0);
  memset_pattern16(got.data(), storage + 1, got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], storage[1 + i % 16]) << i;
}

}  // namespace
