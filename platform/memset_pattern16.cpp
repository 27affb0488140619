#include "platform/memset_pattern16.h"

#include <cstdint>
#include <cstring>

extern "C" void memset_pattern16(void* b, const void* pattern16, size_t len) {
  if (len == 0) return;
  // The pattern is copied first: whole copies then go out 16 bytes at a time whatever the alignment of
  // either pointer, and the tail takes the leading bytes of the same copy.
  unsigned char pattern[16];
  std::memcpy(pattern, pattern16, sizeof pattern);
  auto* out = static_cast<unsigned char*>(b);
  size_t i = 0;
  for (; i + 16 <= len; i += 16) std::memcpy(out + i, pattern, 16);
  std::memcpy(out + i, pattern, len - i);
}
