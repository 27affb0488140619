// What the filter sent to the host: log lines and numeric reports, in the order they came. Shared by
// the host library (which records them) and cadeno-host (which writes them into its report).
#pragma once

#include <cstdint>
#include <string>

namespace halvora {

struct HostEvent {
  enum class Kind { kLog, kReport };
  Kind kind = Kind::kLog;
  int32_t level = 0;  // log level
  int32_t id = 0;     // report id (992 mode, 993 cost in ms)
  int32_t value = 0;  // report value
  std::string text;   // log text
};

}  // namespace halvora
