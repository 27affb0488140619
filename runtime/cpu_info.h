// Processor capabilities, read once per process.
#pragma once

#include <cstdint>

namespace face_roi {

// Processor families (the value of "hw.cpufamily") that execute half-precision vector arithmetic.
// Families not listed, newer ones included, and a failed query (family 0) count as lacking it.
constexpr uint32_t kFp16ArithmeticFamilies[] = {
    0xe81e7ef6u,  // Apple A11
    0x07d34b9fu,  // Apple A12
    0x462504d2u,  // Apple A13
    0x1b588bb3u,  // Apple A14 and M1
    0xda33d83du,  // Apple A15 and M2
    0x8765edeau,  // Apple A16
};

bool isFp16ArithmeticFamily(uint32_t family);

// The processor family, queried once (under the once-only guard of function-local statics) and kept;
// 0 when the query failed.
uint32_t cpuFamily();

struct CpuInfo {
  // The processor executes half-precision vector arithmetic: chooses the half-precision run and the
  // 8-lane half-precision kernels.
  bool fp16Arithmetic;

  // Reads the family (through cpuFamily, so the system is asked at most once) and sets the flag.
  CpuInfo();
};

// The process-wide instance, constructed on first use under the once-only guard.
const CpuInfo& cpuInfo();

}  // namespace face_roi
