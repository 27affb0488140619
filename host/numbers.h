// Strict decimal integer parsing for the stand-in host's options and stream headers: the whole text
// must be the number, so "12x", "", " 7" and values outside the type's range are refused.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace cadeno_host {

// Optional sign, then at least one digit, nothing else; false on overflow.
inline bool parseInt64(const std::string& text, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  // Accumulate as a negative number so that the most negative value is representable.
  int64_t acc = 0;
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    if (acc < (lowest + digit) / 10) return false;
    acc = acc * 10 - digit;
  }
  if (!negative) {
    if (acc == lowest) return false;
    acc = -acc;
  }
  *value = acc;
  return true;
}

inline bool parseInt32(const std::string& text, int32_t* value) {
  int64_t v = 0;
  if (!parseInt64(text, &v)) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// Digits only (no sign), within int32.
inline bool parseNonNegativeInt32(const std::string& text, int32_t* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  return parseInt32(text, value);
}

}  // namespace cadeno_host
