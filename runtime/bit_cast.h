// Reinterpretation of an object's bits as another type of the same size (C++17 has no std::bit_cast).
// memcpy is the defined way to do it, and compilers turn it into a plain register move.
//
// Not for __fp16: an out-of-line copy made in a half-precision source could move the value with a
// half-precision instruction and be shared, through the linker, with code built for processors
// without it. The half helpers of the layers keep their own copies with internal linkage.
#pragma once

#include <cstring>
#include <type_traits>

namespace face_roi {

template <typename To, typename From>
inline To bitCast(const From& from) {
  static_assert(sizeof(To) == sizeof(From), "bitCast needs types of one size");
  static_assert(std::is_trivially_copyable<To>::value && std::is_trivially_copyable<From>::value,
                "bitCast needs trivially copyable types");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

}  // namespace face_roi
