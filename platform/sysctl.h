// Linux stand-in for the system-control query of the target platform.
//
// The engine asks "hw.cpufamily" (and reads "hw.cputype" and "hw.cpusubtype" without using them) to
// learn whether the processor has half-precision vector arithmetic. Linux has no such controls; the
// stand-in answers them from the processor's real capabilities (the kernel's hardware capability
// bits), unless a test has fixed the answer before the first query.
#pragma once

#include <cstddef>
#include <cstdint>

// Same calling convention as the platform's query: copies the value of the named control into oldp
// when oldp is not null, stores its size in *oldlenp, and returns 0; returns -1 with errno set for an
// unknown name (ENOENT), a buffer that is too small (ENOMEM), a missing length pointer (EINVAL) or an
// attempt to set a value (EPERM).
extern "C" int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

namespace cadeno::platform {

// Family values the stand-in answers: one the engine counts as having half-precision arithmetic
// (Apple A14 / M1) and one it does not (Apple A10).
constexpr uint32_t kFamilyWithFp16 = 0x1b588bb3u;
constexpr uint32_t kFamilyWithoutFp16 = 0x67ceee93u;
// "hw.cputype": 64-bit ARM; "hw.cpusubtype": all ARM64 processors.
constexpr int32_t kCpuTypeArm64 = 0x0100000c;
constexpr int32_t kCpuSubtypeArm64All = 0;

enum class Fp16Answer {
  FromProcessor,  // half-precision vector arithmetic as the kernel reports it (the default)
  Present,        // answer as a processor that has it
  Absent,         // answer as a processor that lacks it
};

// Fixes how "hw.cpufamily" is answered from now on. The engine queries once per process and keeps the
// result, so a test must call this before anything asks for the processor capabilities.
void setFp16AnswerForTesting(Fp16Answer answer);

// Whether the kernel reports half-precision vector arithmetic (AT_HWCAP, ASIMDHP).
bool processorHasFp16Arithmetic();

// How many times sysctlbyname has been called with each of the three names, for tests that check the
// engine queries once.
int queryCount(const char* name);

}  // namespace cadeno::platform
