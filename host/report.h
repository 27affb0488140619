// The lines of cadeno-host's --report file: one per frame ("frame N", "rc R", then each report and log
// line of that frame, tab-separated), and "setup" lines for what came before the first frame.
#pragma once

#include <string>
#include <vector>

#include "host/host_events.h"

namespace cadeno_host {

// Log texts come from the extension: tabs, line ends, backslashes and other control bytes are escaped
// (\t, \n, \r, \\, \xNN) so that each line of the report stays one line with its fields intact.
std::string escapeReportText(const std::string& text);

// head (e.g. "frame 3\trc 0"), then "\treport ID VALUE" or "\tlog LEVEL TEXT" per event, and "\n".
std::string formatReportLine(const std::string& head, const std::vector<halvora::HostEvent>& events);

}  // namespace cadeno_host
