// Linux stand-in for the platform's 16-byte pattern fill.
//
// The max pooling border kernels fill an output pixel whose window holds no input row with a repeated
// 16-byte value (the lowest value of the precision in every lane). The target platform's C library has
// this routine; glibc does not, so the library carries its own with the same calling convention.
#pragma once

#include <cstddef>

// Fills len bytes at b with the 16 bytes at pattern16 repeated from the start: byte i of the range is
// byte i % 16 of the pattern, also for a len that is not a multiple of 16 (the last copy is cut short).
// Nothing is written for len 0; b and pattern16 need no alignment and must not overlap.
extern "C" void memset_pattern16(void* b, const void* pattern16, size_t len);
