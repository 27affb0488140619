// Command line of cadeno-host.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cadeno_host {

enum class ClockKind { kFrames, kWall };

struct HostOptions {
  std::string library;  // empty: liblumeroid_cadeno.so next to the program
  std::string filter = "lumeroid_cadeno";
  std::string input;   // file or "-"; empty with synthetic
  std::string output;  // file or "-"
  bool synthetic = false;
  int32_t syntheticWidth = 0;
  int32_t syntheticHeight = 0;
  int64_t syntheticFrames = 0;
  // Properties in command-line order: --mode and --configs are "mode" and "configs".
  std::vector<std::pair<std::string, std::string>> properties;
  ClockKind clock = ClockKind::kFrames;
  std::string reportPath;
  bool quiet = false;
  bool help = false;
};

// Parses argv[1..argc-1]. On failure returns false with a message naming the bad option.
bool parseOptions(int argc, const char* const* argv, HostOptions* options, std::string* error);

// "WIDTHxHEIGHT:FRAMES" with an even size that host frames can hold and at least one frame.
bool parseSyntheticSpec(const std::string& text, int32_t* width, int32_t* height, int64_t* frames,
                        std::string* error);

std::string usageText(const char* program);

}  // namespace cadeno_host
