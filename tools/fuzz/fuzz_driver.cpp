// cadeno-fuzz: an in-process fuzz driver, run by hand (not by CI). It feeds mutated input to the three
// places where outside text enters the system:
//   y4m      the y4m reader of cadeno-host (stream header, frame headers, frame data),
//   options  cadeno-host's command-line parser,
//   filter   the filter's "mode" and "configs" properties (and any other key), with frames of several
//            sizes between the changes and a clock that jumps forward and back,
// and checks what each must guarantee beyond not crashing. Build it with the aarch64-asan preset, so
// that AddressSanitizer and UBSan turn every out-of-bounds access, leak (native ARM64) or undefined
// operation into an abort:
//
//   build/aarch64-asan/tools/fuzz/cadeno-fuzz --runs=1000000 --seed=1
//
// The mutator is a small one of its own (no coverage feedback): inputs start from seeds written for
// each target, and one that ends in an outcome not seen before (an error message with its numbers
// taken out, a sequence of processFrame results) joins the corpus that later inputs mutate.
#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/halvora.h"
#include "host/options.h"
#include "host/y4m.h"

namespace {

using halvora::FrameDesc;
using halvora::HostVideoFrame;
using halvora::Ref;
using halvora::VideoFilter;
using halvora::VideoFrame;

constexpr char kProviderName[] = "zelmo_video_filters_lumeroid_cadeno";
constexpr size_t kMaxInputBytes = 4096;
constexpr size_t kMaxCorpus = 4096;
// Frames larger than this are not read by the y4m target (their headers still are).
constexpr uint64_t kMaxFuzzFrameBytes = 1u << 20;

[[noreturn]] void violation(const char* target, const std::string& what, const std::string& input) {
  std::fprintf(stderr, "cadeno-fuzz: %s: %s\ninput (%zu bytes):\n", target, what.c_str(), input.size());
  std::fwrite(input.data(), 1, input.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// xorshift64*: fixed sequences from a seed.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 2654435761u + 0x9E3779B97F4A7C15ull) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

// Text with every run of digits replaced by '#' and nothing from the first quote on (messages quote the
// input): outcomes that differ only in a number or in the text they quote are one.
std::string signature(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size() && text[i] != '"' && out.size() < 200; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (!digit) {
      out += text[i];
    } else if (out.empty() || out.back() != '#') {
      out += '#';
    }
  }
  return out;
}

const char* const kTokens[] = {
    // y4m
    "YUV4MPEG2 ", " W", " H", " F", " I", " A", " C", " X", "FRAME", "FRAME\n", "\n", " ", "420jpeg",
    "420", "444", "mono", "30:1", "0:0", "1:0", "2147483647", "2147483648", "32768", "32769", "-1",
    "4294967296",
    // options
    "--mode", "--configs", "--property", "--synthetic", "--clock", "--report", "--library", "--filter",
    "--", "-", "-q", "--help", "=", "x", ":", "wall", "frames", "in.y4m", "out.y4m", "64x48:2",
    // properties
    "{", "}", "[", "]", "\"", ",", ":", "\"lock_x_rate\"", "\"lock_y_rate\"", "\"front_back_scale1\"",
    "\"front_back_scale2\"", "\"heart_scale1\"", "\"heart_scale2\"", "\"HEART_SCALE1\"", "1e38", "-1e38",
    "1e400", "0", "0.0", "-0", "nan", "NaN", "Infinity", "null", "true", "\"1.5\"", "0.5", "1", "2", "6",
    "7", "8", "99", "-2147483648", "\xff", "\xc3\xa9", "\t"};

class Mutator {
 public:
  explicit Mutator(Random* r) : r_(r) {}

  std::string mutate(std::string s, const std::vector<std::string>& corpus) {
    const size_t steps = 1 + r_->below(4);
    for (size_t k = 0; k < steps; ++k) {
      switch (r_->below(9)) {
        case 0:  // flip a bit
          if (!s.empty()) s[r_->below(s.size())] ^= static_cast<char>(1u << r_->below(8));
          break;
        case 1:  // a random byte
          if (!s.empty()) s[r_->below(s.size())] = static_cast<char>(r_->below(256));
          break;
        case 2:  // insert a byte
          s.insert(s.begin() + static_cast<ptrdiff_t>(r_->below(s.size() + 1)), static_cast<char>(r_->below(256)));
          break;
        case 3: {  // delete a range
          if (s.empty()) break;
          const size_t at = r_->below(s.size());
          s.erase(at, 1 + r_->below(std::min<size_t>(16, s.size() - at)));
          break;
        }
        case 4: {  // duplicate a range
          if (s.empty()) break;
          const size_t at = r_->below(s.size());
          const std::string piece = s.substr(at, 1 + r_->below(32));
          s.insert(r_->below(s.size() + 1), piece);
          break;
        }
        case 5:
        case 6: {  // a dictionary token, inserted or written over
          const std::string t = kTokens[r_->below(sizeof kTokens / sizeof kTokens[0])];
          const size_t at = r_->below(s.size() + 1);
          if (r_->below(2) == 0 || at + t.size() > s.size()) {
            s.insert(at, t);
          } else {
            s.replace(at, t.size(), t);
          }
          break;
        }
        case 7: {  // splice with another corpus entry
          if (corpus.empty()) break;
          const std::string& o = corpus[r_->below(corpus.size())];
          const size_t cut = r_->below(s.size() + 1);
          const size_t from = r_->below(o.size() + 1);
          s = s.substr(0, cut) + o.substr(from);
          break;
        }
        default:  // a number made bigger, smaller or negative
          for (size_t at = r_->below(s.size() + 1); at < s.size(); ++at) {
            if (s[at] >= '0' && s[at] <= '9') {
              static const char* const kNumbers[] = {"0", "-1", "65536", "2147483647", "18446744073709551615",
                                                     "1e-45", "3.4e38", "999999999999"};
              s.replace(at, 1, kNumbers[r_->below(sizeof kNumbers / sizeof kNumbers[0])]);
              break;
            }
          }
          break;
      }
    }
    if (s.size() > kMaxInputBytes) s.resize(kMaxInputBytes);
    return s;
  }

 private:
  Random* r_;
};

// ---- targets ------------------------------------------------------------------------------------

// The y4m reader over the input as a stream. What it must guarantee: a header it accepts describes a
// frame the host can hold, and formats back to a header that parses to the same fields.
std::string runY4m(const std::string& input) {
  FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
  if (in == nullptr) return "fmemopen failed";
  cadeno_host::Y4mReader reader(in);
  std::string error;
  std::string outcome;
  if (!reader.readHeader(&error)) {
    outcome = "header: " + error;
  } else {
    const cadeno_host::Y4mHeader& h = reader.header();
    std::string why;
    if (!cadeno_host::checkFrameSize(h.width, h.height, &why)) violation("y4m", "accepted size " + why, input);
    if (reader.frameSize() != cadeno_host::frameBytes(h.width, h.height)) violation("y4m", "frame size", input);
    std::string line = cadeno_host::formatY4mHeader(h);
    line.pop_back();
    cadeno_host::Y4mHeader again;
    if (!cadeno_host::parseY4mHeader(line, &again, &why) || again.width != h.width ||
        again.height != h.height || again.rateNum != h.rateNum || again.rateDen != h.rateDen ||
        again.interlace != h.interlace || again.aspect != h.aspect || again.colourSpace != h.colourSpace ||
        again.extensions != h.extensions) {
      violation("y4m", "the formatted header does not read back: " + line, input);
    }
    outcome = "frames";
    if (reader.frameSize() <= kMaxFuzzFrameBytes) {
      std::vector<uint8_t> frame(reader.frameSize());
      for (int n = 0; n < 4; ++n) {
        const cadeno_host::Y4mRead r = reader.readFrame(frame.data(), &error);
        if (r == cadeno_host::Y4mRead::kEnd) {
          outcome += " end";
          break;
        }
        if (r == cadeno_host::Y4mRead::kError) {
          outcome += " error: " + error;
          break;
        }
        outcome += " frame";
      }
    } else {
      const cadeno_host::Y4mRead r = reader.readFrameHeader(&error);
      outcome += r == cadeno_host::Y4mRead::kFrame ? " large frame" : " large: " + error;
    }
  }
  std::fclose(in);
  return outcome;
}

// The option parser over the input's lines as arguments. What it must guarantee: an accepted command
// line names its streams, never an empty file name.
std::string runOptions(const std::string& input) {
  std::vector<std::string> args{"cadeno-host"};
  size_t start = 0;
  while (start <= input.size() && args.size() < 40) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  cadeno_host::HostOptions options;
  std::string error;
  if (!cadeno_host::parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) {
    if (error.empty()) violation("options", "refused without a message", input);
    return "refused: " + error;
  }
  if (options.help) return "help";
  if (options.output.empty() || (!options.synthetic && options.input.empty())) {
    violation("options", "accepted an empty file name", input);
  }
  if (options.synthetic && (options.syntheticFrames < 1 || options.syntheticWidth < 2 || options.syntheticHeight < 2)) {
    violation("options", "accepted a synthetic clip it cannot make", input);
  }
  return "accepted " + std::to_string(options.properties.size() > 0);
}

// Frame sizes the filter script picks from: the smallest usable, odd ones, one too small (refused).
struct Size {
  int32_t w, h;
};
const Size kFrameSizes[] = {{2, 2}, {4, 2}, {16, 12}, {17, 9}, {31, 17}, {64, 48}, {80, 60}, {1, 1}, {3, 64}};

class FilterTarget {
 public:
  bool load(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);  // never closed
    if (handle == nullptr) {
      std::fprintf(stderr, "cadeno-fuzz: cannot load %s: %s\n", library, dlerror());
      return false;
    }
    entry_ = halvora::findProviderEntry(kProviderName);
    if (entry_ == nullptr) {
      std::fprintf(stderr, "cadeno-fuzz: %s registered no provider entry\n", library);
      return false;
    }
    halvora::hostExtensionControl().setEvents(events_);
    for (const Size& s : kFrameSizes) frames_.push_back(HostVideoFrame::create(s.w, s.h));
    return true;
  }

  // The input as a script of lines: "m..." sets "mode", "c..." sets "configs", "pKEY=VALUE" any
  // property, "fN D" hands a frame of size N after moving the clock by D milliseconds (forward or
  // back); after every property change one more frame follows at the same time.
  std::string run(const std::string& input) {
    entry_();
    Ref<halvora::VideoFilterProvider> provider = halvora::hostExtensionControl().provider(kProviderName);
    if (!provider) violation("filter", "no provider", input);
    provider->setExtensionControl(&halvora::hostExtensionControl());
    Ref<VideoFilter> filter = provider->createVideoFilter("lumeroid_cadeno");
    if (!filter) violation("filter", "no filter", input);
    const Ref<halvora::HostFilterControl> control = halvora::HostFilterControl::make(events_);
    if (filter->start(Ref<halvora::FilterControl>(control.get())) != 0) violation("filter", "start", input);
    clock_ = 100000;
    halvora::useFrameClock(clock_);
    std::string outcome;
    size_t start = 0;
    size_t frameIndex = 2;
    while (start < input.size()) {
      size_t end = input.find('\n', start);
      if (end == std::string::npos) end = input.size();
      const std::string line = input.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      const std::string rest = line.substr(1);
      int32_t rc = 0;
      switch (line[0]) {
        case 'm': rc = filter->setProperty("mode", rest.c_str()); break;
        case 'c': rc = filter->setProperty("configs", rest.c_str()); break;
        case 'p': {
          const size_t eq = rest.find('=');
          const std::string key = rest.substr(0, eq);
          rc = filter->setProperty(key.c_str(), eq == std::string::npos ? "" : rest.c_str() + eq + 1);
          break;
        }
        case 'f': {
          frameIndex = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % (sizeof kFrameSizes / sizeof kFrameSizes[0]);
          const long long delta = rest.size() > 1 ? std::strtoll(rest.c_str() + 1, nullptr, 10) : 33;
          clock_ += static_cast<uint64_t>(delta);
          outcome += frame(filter, frameIndex, input);
          continue;
        }
        default: continue;
      }
      if (rc != 0 && rc != -1) violation("filter", "setProperty returned " + std::to_string(rc), input);
      outcome += rc == 0 ? 's' : 'r';
      outcome += frame(filter, frameIndex, input);
    }
    filter = nullptr;
    provider = nullptr;
    halvora::hostExtensionControl().dropProviders();
    events_->take();
    return outcome;
  }

 private:
  // One frame through processFrame: the result must be one the filter documents, and the frame handed
  // back the one handed in.
  std::string frame(const Ref<VideoFilter>& filter, size_t index, const std::string& input) {
    halvora::useFrameClock(clock_);
    Ref<HostVideoFrame>& f = frames_[index];
    for (uint64_t i = 0; i < f->bytes(); ++i) f->data()[i] = static_cast<uint8_t>(i * 7 + clock_);
    const Ref<VideoFrame> in(f.get());
    Ref<VideoFrame> out;
    const int32_t rc = filter->processFrame(in, out);
    if (rc < 0 || rc > 5 || rc == 2 || rc == 3) violation("filter", "processFrame returned " + std::to_string(rc), input);
    if (out.get() != in.get()) violation("filter", "another frame handed back", input);
    return std::to_string(rc);
  }

  ProviderEntryCallback entry_ = nullptr;
  std::shared_ptr<halvora::EventLog> events_ = std::make_shared<halvora::EventLog>();
  std::vector<Ref<HostVideoFrame>> frames_;
  uint64_t clock_ = 0;
};

// ---- seeds --------------------------------------------------------------------------------------

std::vector<std::string> y4mSeeds() {
  const std::string frame16x12 = "FRAME\n" + std::string(16 * 12 * 3 / 2, '\x80');
  return {"YUV4MPEG2 W16 H12 F30:1 Ip A1:1 C420jpeg\n" + frame16x12 + frame16x12,
          "YUV4MPEG2 W16 H12\n" + frame16x12,
          "YUV4MPEG2 W2 H2 F25:1 C420mpeg2 XYSCSS=420JPEG\nFRAME\n\x10\x10\x10\x10\x80\x80",
          "YUV4MPEG2 W32768 H32768 F30:1\nFRAME\n",
          "YUV4MPEG2 W640 H480 F30000:1001 It A10:11 C420paldv\n"};
}

std::vector<std::string> optionSeeds() {
  return {"--mode\n1\nin.y4m\nout.y4m",
          "--configs={\"heart_scale1\": 1.2}\n--mode=3\n--synthetic\n64x48:3\n-",
          "--report\n-\n--clock\nwall\n-q\n-\n-",
          "--property\nmode=7abc\n--library\n./lib.so\n--filter\nlumeroid_cadeno\nin\nout",
          "--synthetic=2x2:1\n--\n-x.y4m",
          "-h"};
}

std::vector<std::string> filterSeeds() {
  return {"m1\nf\x02 33\nf\x02 175\nc{\"heart_scale1\": 2.0}\nm1\nf\x05 500\nf\x05 -2000",
          "c{\"front_back_scale1\": 0.5, \"front_back_scale2\": -1}\nm2\nf\x03 40\nm6\nf\x04 -5000\n"
          "c{\"lock_x_rate\": 1e38, \"lock_y_rate\": -0.0}\nf\x02 10\nm7\nf\x06 20",
          "m8\nf\x00 1\nm4\nf\x05 20000\nm5\nf\x01 4800\nf\x01 -1\nm99\nf\x07 1\nm0\nf\x02 1",
          "c{\"HEART_SCALE1\": 1e400, \"heart_scale2\": \"x\"}\nm1\nf\x06 100\nf\x08 100\npother=1\nm-3\nf\x02 5",
          "m3\nc[1,2]\nf\x04 1950\nf\x04 1\nm2147483648\nm 7abc\nf\x03 9999999999"};
}

struct Tally {
  uint64_t runs = 0;
  std::set<std::string> outcomes;
  std::vector<std::string> corpus;
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t runs = 1000000;
  uint64_t seed = 1;
  std::string only;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--runs=", 0) == 0) {
      runs = std::strtoull(a.c_str() + 7, nullptr, 10);
    } else if (a.rfind("--seed=", 0) == 0) {
      seed = std::strtoull(a.c_str() + 7, nullptr, 10);
    } else if (a.rfind("--target=", 0) == 0) {
      only = a.substr(9);
    } else if (a.rfind("--library=", 0) == 0) {
      library = a.substr(10);
    } else {
      std::fprintf(stderr,
                   "usage: cadeno-fuzz [--runs=N] [--seed=S] [--target=y4m|options|filter] [--library=PATH]\n");
      return 2;
    }
  }
  if (library.empty()) library = CADENO_EXTENSION_PATH;
  FilterTarget filter;
  if ((only.empty() || only == "filter") && !filter.load(library.c_str())) return 1;

  Random random(seed);
  Mutator mutator(&random);
  const char* const names[3] = {"y4m", "options", "filter"};
  Tally tallies[3];
  tallies[0].corpus = y4mSeeds();
  tallies[1].corpus = optionSeeds();
  tallies[2].corpus = filterSeeds();
  std::vector<int> targets;
  for (int t = 0; t < 3; ++t) {
    if (only.empty() || only == names[t]) targets.push_back(t);
  }
  if (targets.empty()) {
    std::fprintf(stderr, "cadeno-fuzz: unknown target %s\n", only.c_str());
    return 2;
  }
  for (uint64_t n = 0; n < runs; ++n) {
    const int t = targets[n % targets.size()];
    Tally& tally = tallies[t];
    const std::string& base = tally.corpus[random.below(tally.corpus.size())];
    // Seeds themselves first, then mutations.
    const std::string input = n < 16 ? base : mutator.mutate(base, tally.corpus);
    const std::string outcome = t == 0 ? runY4m(input) : t == 1 ? runOptions(input) : filter.run(input);
    ++tally.runs;
    if (tally.outcomes.insert(signature(outcome)).second && tally.corpus.size() < kMaxCorpus) {
      tally.corpus.push_back(input);
    }
    if ((n + 1) % 100000 == 0) {
      std::fprintf(stderr, "cadeno-fuzz: %" PRIu64 " inputs\n", n + 1);
    }
  }
  for (int t : targets) {
    std::printf("%-8s %10" PRIu64 " inputs, %6zu distinct outcomes, corpus %zu\n", names[t], tallies[t].runs,
                tallies[t].outcomes.size(), tallies[t].corpus.size());
  }
  std::printf("cadeno-fuzz: %" PRIu64 " inputs, no violation\n", runs);
  return 0;
}
