/*
 * Builds the text of report lines: formatReportLine appends one tab-separated field per event to
 * the caller's head, sending log texts through escapeReportText so that they cannot break the
 * layout.
 */
#include "host/report.h"

#include <cstdio>

namespace cadeno_host {

std::string escapeReportText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test, so
    // UTF-8 text would be escaped.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string formatReportLine(const std::string& head, const std::vector<halvora::HostEvent>& events) {
  std::string line = head;
  for (const halvora::HostEvent& e : events) {
    if (e.kind == halvora::HostEvent::Kind::kReport) {
      line += "\treport " + std::to_string(e.id) + " " + std::to_string(e.value);
    } else {
      line += "\tlog " + std::to_string(e.level) + " " + escapeReportText(e.text);
    }
  }
  line += '\n';
  return line;
}

}  // namespace cadeno_host
