/*
 * Checks that a report line holds a prefix and its events as tab-separated fields, closed by a
 * single newline.
 */
#include "host/report.h"

#include <gtest/gtest.h>

namespace cadeno_host {
namespace {

using halvora::HostEvent;

HostEvent report(int id, int value) {
  HostEvent e;
  e.kind = HostEvent::Kind::kReport;
  e.id = id;
  e.value = value;
  return e;
}

HostEvent log(const std::string& text) {
  HostEvent e;
  e.kind = HostEvent::Kind::kLog;
  e.level = 1;
  e.text = text;
  return e;
}

TEST(HostReport, OneLinePerFrameWithEveryEventInOrder) {
  EXPECT_EQ(formatReportLine("frame 7\trc 0", {report(992, 1), log("cost: 1.5 ms"), report(993, -2)}),
            "frame 7\trc 0\treport 992 1\tlog 1 cost: 1.5 ms\treport 993 -2\n");
  // With no events the prefix stands alone, without a trailing tab.
  EXPECT_EQ(formatReportLine("frame 0\trc 1", {}), "frame 0\trc 1\n");
}

TEST(HostReport, LogTextCannotBreakTheLineOrItsFields) {
  // The '\x01' is added separately because "\x01f" in one literal would read the f as another hex
  // digit.
  const std::string text = std::string("a\tb\nc\rd\\e") + '\x01' + "f\x7f";
  EXPECT_EQ(escapeReportText(text), "a\\tb\\nc\\rd\\\\e\\x01f\\x7f");
  const std::string line = formatReportLine("setup", {log(text)});
  // The first newline found is also the last character, so the text added none.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line, "setup\tlog 1 a\\tb\\nc\\rd\\\\e\\x01f\\x7f\n");
}

}  // namespace
}  // namespace cadeno_host
