#include "runtime/cpu_info.h"

#include <cstddef>

#include "platform/sysctl.h"

namespace face_roi {

namespace {

// A 32-bit control read into a zero-initialised value, so a failed query leaves 0.
uint32_t queryWord(const char* name) {
  uint32_t value = 0;
  size_t length = sizeof value;
  if (sysctlbyname(name, &value, &length, nullptr, 0) != 0) return 0;
  return value;
}

// Read with the family, as the platform code always has; nothing uses them.
struct UnusedCpuType {
  uint32_t type = queryWord("hw.cputype");
  uint32_t subtype = queryWord("hw.cpusubtype");
};

}  // namespace

bool isFp16ArithmeticFamily(uint32_t family) {
  for (uint32_t known : kFp16ArithmeticFamilies) {
    if (family == known) return true;
  }
  return false;
}

uint32_t cpuFamily() {
  static const uint32_t family = queryWord("hw.cpufamily");
  static const UnusedCpuType unused;
  (void)unused;
  return family;
}

CpuInfo::CpuInfo() : fp16Arithmetic(false) { fp16Arithmetic = isFp16ArithmeticFamily(cpuFamily()); }

const CpuInfo& cpuInfo() {
  static const CpuInfo info;
  return info;
}

}  // namespace face_roi
