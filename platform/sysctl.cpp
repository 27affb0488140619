/*
 * Answers three named processor queries on Linux and counts how often each is asked. A name is
 * turned into an index that selects both the counter and the value; the family value depends on a
 * test override or, without one, on the kernel's capability bits. The override and the counters
 * are process-wide atomics, so they can be used from several threads.
 */
#include "platform/sysctl.h"

#include <sys/auxv.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// Hardware capability bit of the kernel's AArch64 auxiliary vector: Advanced SIMD half-precision
// arithmetic. Spelled out so the stand-in does not depend on the libc headers carrying it.
#ifndef HWCAP_ASIMDHP
#define HWCAP_ASIMDHP (1UL << 10)
#endif

namespace cadeno::platform {

namespace {

std::atomic<int> gAnswer{static_cast<int>(Fp16Answer::FromProcessor)};

// kControlCount is not a control; it sizes the counter array and must stay last.
enum Control { kFamily, kType, kSubtype, kControlCount };
std::atomic<int> gQueries[kControlCount];

int controlIndex(const char* name) {
  if (name == nullptr) return -1;
  if (std::strcmp(name, "hw.cpufamily") == 0) return kFamily;
  if (std::strcmp(name, "hw.cputype") == 0) return kType;
  if (std::strcmp(name, "hw.cpusubtype") == 0) return kSubtype;
  return -1;
}

// Nothing is cached here, so a changed override shows in the next query.
bool answerHasFp16() {
  switch (static_cast<Fp16Answer>(gAnswer.load())) {
    case Fp16Answer::Present:
      return true;
    case Fp16Answer::Absent:
      return false;
    case Fp16Answer::FromProcessor:
      break;
  }
  return processorHasFp16Arithmetic();
}

}  // namespace

void setFp16AnswerForTesting(Fp16Answer answer) { gAnswer.store(static_cast<int>(answer)); }

bool processorHasFp16Arithmetic() { return (getauxval(AT_HWCAP) & HWCAP_ASIMDHP) != 0; }

// An unknown name gives 0, the same as a known one not yet asked.
int queryCount(const char* name) {
  int index = controlIndex(name);
  return index < 0 ? 0 : gQueries[index].load();
}

}  // namespace cadeno::platform

extern "C" int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) {
  using namespace cadeno::platform;
  int index = controlIndex(name);
  if (index < 0) {
    errno = ENOENT;
    return -1;
  }
  // Counted before the arguments are checked, so calls refused below count too.
  gQueries[index].fetch_add(1);
  if (newp != nullptr || newlen != 0) {
    errno = EPERM;
    return -1;
  }
  if (oldlenp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int32_t value = 0;
  switch (index) {
    case kFamily:
      value = static_cast<int32_t>(answerHasFp16() ? kFamilyWithFp16 : kFamilyWithoutFp16);
      break;
    case kType:
      value = kCpuTypeArm64;
      break;
    default:
      value = kCpuSubtypeArm64All;
      break;
  }
  // Without a buffer this is a size query: the caller learns the 4 bytes it needs.
  if (oldp == nullptr) {
    *oldlenp = sizeof value;
    return 0;
  }
  // A short buffer is refused whole; neither it nor *oldlenp is changed.
  if (*oldlenp < sizeof value) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(oldp, &value, sizeof value);
  *oldlenp = sizeof value;
  return 0;
}
