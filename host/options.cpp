/*
 * Turns the argument vector into a HostOptions value or into one error message. parseOptions fills
 * a local copy, gives each option that takes a value its own check, and sorts the positional
 * arguments into input and output only after the loop, when it is known whether --synthetic was
 * given. Both parsers write to the caller's results just before returning true, so a failed call
 * leaves them as they were. The mode, configs and property options end up in one list that keeps
 * their order.
 */
#include "host/options.h"

#include <cjson/cJSON.h>

#include "host/numbers.h"
#include "host/y4m.h"

namespace cadeno_host {
namespace {

// Returns false so that a caller can report and leave in one statement; with a null error pointer
// the message is dropped.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Checks that text is one JSON object, the only shape the filter's "configs" reads; the filter itself
// would take anything else silently and change nothing.
bool checkConfigsJson(const std::string& text, std::string* error) {
  cJSON* root = cJSON_ParseWithLength(text.c_str(), text.size());
  const bool ok = root != nullptr && cJSON_IsObject(root);
  // The type test has to come before this, since root is gone afterwards. cJSON_Delete accepts
  // null, so a failed parse needs no branch of its own.
  cJSON_Delete(root);
  if (!ok) return fail(error, "--configs: \"" + text + "\" is not a JSON object");
  return true;
}

}  // namespace

// Splits at the first 'x' and the first ':'. For "640x360:90" these are at 3 and 7, so the width
// is "640", the height is the 3 characters from 4, "360", and the count is the rest from 8, "90".
bool parseSyntheticSpec(const std::string& text, int32_t* width, int32_t* height, int64_t* frames,
                        std::string* error) {
  const std::string what = "--synthetic: \"" + text + "\" is not WIDTHxHEIGHT:FRAMES";
  const size_t x = text.find('x');
  const size_t colon = text.find(':');
  // A colon before the x, as in "10:4x4", must be refused here: the length colon - x - 1 below is
  // unsigned and would wrap around.
  if (x == std::string::npos || colon == std::string::npos || colon < x) return fail(error, what);
  int32_t w = 0;
  int32_t h = 0;
  int64_t n = 0;
  if (!parseNonNegativeInt32(text.substr(0, x), &w) ||
      !parseNonNegativeInt32(text.substr(x + 1, colon - x - 1), &h)) {
    return fail(error, what);
  }
  const std::string count = text.substr(colon + 1);
  // parseInt64 accepts a sign, so the test of the first character is what keeps "+5" out.
  if (count.empty() || count[0] < '0' || count[0] > '9' || !parseInt64(count, &n)) {
    return fail(error, what);
  }
  if (n < 1) return fail(error, "--synthetic: the clip needs at least one frame");
  // The size message goes into its own string so that the option's name can be put in front of it.
  std::string sizeError;
  if (!checkFrameSize(w, h, &sizeError)) return fail(error, "--synthetic: " + sizeError);
  *width = w;
  *height = h;
  *frames = n;
  return true;
}

bool parseOptions(int argc, const char* const* argv, HostOptions* options, std::string* error) {
  HostOptions o;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is a positional argument. An empty argument is one too, which keeps arg[0] from
    // being read on it; it is refused after the loop as an empty file name.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    // Only the first "--" is swallowed; a later one meets optionsEnded above and becomes a
    // positional argument.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      continue;
    }
    // Options with a value: "--name value" or "--name=value".
    std::string name = arg;
    std::string value;
    bool haveValue = false;
    // The first '=' separates name and value, so "--property=a=b" gives the value "a=b", which is
    // split again into key and value below.
    const size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      haveValue = true;
    }
    static const char* const kWithValue[] = {"--library", "--filter", "--synthetic", "--mode",
                                             "--configs", "--property", "--clock", "--report"};
    // The name is checked before a value is fetched, so an unknown option at the end of the line
    // is reported as unknown, not as lacking a value.
    bool known = false;
    for (const char* k : kWithValue) known = known || name == k;
    if (!known) return fail(error, "unknown option " + name);
    if (!haveValue) {
      if (i + 1 >= argc) return fail(error, name + " needs a value");
      // The next argument is taken whatever it looks like, so "--mode -1" and "--report -" work.
      // Advancing i keeps it from being parsed again.
      value = argv[++i];
    }
    if (name == "--library") {
      if (value.empty()) return fail(error, "--library needs a path");
      o.library = value;
    } else if (name == "--filter") {
      if (value.empty()) return fail(error, "--filter needs a name");
      o.filter = value;
    } else if (name == "--synthetic") {
      if (!parseSyntheticSpec(value, &o.syntheticWidth, &o.syntheticHeight, &o.syntheticFrames,
                              error)) {
        return false;
      }
      o.synthetic = true;
    } else if (name == "--mode") {
      int32_t mode = 0;
      // The number serves only as a check; the property keeps the text as typed, so "+3" stays
      // "+3".
      if (!parseInt32(value, &mode)) return fail(error, "--mode: \"" + value + "\" is not an integer");
      o.properties.emplace_back("mode", value);
    } else if (name == "--configs") {
      if (!checkConfigsJson(value, error)) return false;
      o.properties.emplace_back("configs", value);
    } else if (name == "--property") {
      const size_t sep = value.find('=');
      // An empty key is refused, but "KEY=" is accepted and sets an empty value.
      if (sep == std::string::npos || sep == 0) {
        return fail(error, "--property: \"" + value + "\" is not KEY=VALUE");
      }
      o.properties.emplace_back(value.substr(0, sep), value.substr(sep + 1));
    } else if (name == "--clock") {
      if (value == "frames") {
        o.clock = ClockKind::kFrames;
      } else if (value == "wall") {
        o.clock = ClockKind::kWall;
      } else {
        return fail(error, "--clock: \"" + value + "\" is neither frames nor wall");
      }
    } else if (name == "--report") {
      if (value.empty()) return fail(error, "--report needs a file name");
      o.reportPath = value;
    }
  }
  // Help needs no file names, so it returns before they are counted. A bad option anywhere on the
  // line still fails first, because the loop has already run to its end.
  if (o.help) {
    *options = o;
    return true;
  }
  if (o.synthetic) {
    if (positional.size() != 1) {
      return fail(error, "with --synthetic give exactly one argument, the output (a file or -)");
    }
    o.output = positional[0];
  } else {
    if (positional.size() != 2) {
      return fail(error, "give the input and the output (files or -), or --synthetic and the output");
    }
    o.input = positional[0];
    o.output = positional[1];
  }
  if (o.output.empty() || (!o.synthetic && o.input.empty())) {
    return fail(error, "empty file name");
  }
  *options = o;
  return true;
}

std::string usageText(const char* program) {
  std::string p = program ? program : "cadeno-host";
  return "usage: " + p + " [options] INPUT OUTPUT\n"
         "       " + p + " [options] --synthetic WIDTHxHEIGHT:FRAMES OUTPUT\n"
         "Runs the lumeroid_cadeno video filter over 8-bit 4:2:0 YUV4MPEG2 video (.y4m).\n"
         "INPUT and OUTPUT are files, or - for standard input and output.\n"
         "\n"
         "  --library PATH        extension library (default: liblumeroid_cadeno.so next to the program)\n"
         "  --filter NAME         filter to create (default: lumeroid_cadeno)\n"
         "  --synthetic WxH:N     generate an N-frame moving test picture at 30 fps instead of reading\n"
         "  --mode N              set the property \"mode\" (0 off, 1 to 8 the animations)\n"
         "  --configs JSON        set the property \"configs\" (a JSON object)\n"
         "  --property KEY=VALUE  set any other property; properties are set in the order given\n"
         "  --clock frames|wall   animation clock: frame times of the video's frame rate (default,\n"
         "                        repeatable output) or the real clock\n"
         "  --report FILE         write one line per frame: number, processFrame result, reports, logs\n"
         "                        (- for standard error; not the input or the output)\n"
         "  -q, --quiet           no progress on standard error\n"
         "  -h, --help            this text\n";
}

}  // namespace cadeno_host
