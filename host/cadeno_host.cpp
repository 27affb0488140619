// cadeno-host: drives a video-filter extension the way the host SDK does. It loads the extension
// library, obtains the provider through the entry the library registered at load time, creates and
// starts the filter, sets its properties, and hands it every frame of a y4m stream (or of the
// built-in moving test picture), writing the processed frames out as y4m.
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/halvora.h"
#include "host/options.h"
#include "host/report.h"
#include "host/synthetic.h"
#include "host/y4m.h"

namespace cadeno_host {
namespace {

using halvora::FilterEntry;
using halvora::FrameDesc;
using halvora::HostVideoFrame;
using halvora::Ref;
using halvora::VideoFilter;
using halvora::VideoFilterProvider;
using halvora::VideoFrame;

constexpr char kProgram[] = "cadeno-host";
constexpr char kProviderName[] = "zelmo_video_filters_lumeroid_cadeno";
constexpr char kDefaultLibrary[] = "liblumeroid_cadeno.so";
// The frame clock's time of the first frame. Above 0, because the filter reads a cycle start of 0 as
// "not started yet".
constexpr uint64_t kFrameClockStartMs = 1;
// Room for the provider's filter list; the provider writes its entries without knowing our capacity.
constexpr int32_t kFilterEntryRoom = 64;
// Streams that give no frame rate are timed as 30 frames per second.
constexpr int32_t kDefaultRateNum = 30;
constexpr int32_t kDefaultRateDen = 1;

int fail(const std::string& message) {
  std::fprintf(stderr, "%s: error: %s\n", kProgram, message.c_str());
  return 1;
}

void warn(const std::string& message) {
  std::fprintf(stderr, "%s: warning: %s\n", kProgram, message.c_str());
}

std::string programDirectory(const char* argv0) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : (argv0 ? argv0 : "");
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Time of frame n on the frame clock: the start plus n frame durations of num/den frames per second,
// rounded down to whole milliseconds. 128-bit, so that no clip length or rate can overflow it.
uint64_t frameTimeMs(int64_t n, int32_t rateNum, int32_t rateDen) {
  const unsigned __int128 ms =
      static_cast<unsigned __int128>(n) * 1000u * static_cast<uint32_t>(rateDen) /
      static_cast<uint32_t>(rateNum);
  const unsigned __int128 t = ms + kFrameClockStartMs;
  return t > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(t);
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The folder part of path, resolved, and its last component: two spellings of one file that does not
// exist yet ("out.y4m", "./out.y4m") come out equal.
std::string resolvedPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char buffer[PATH_MAX];
  if (realpath(dir.c_str(), buffer) == nullptr) return path;
  return std::string(buffer) + "/" + name;
}

// Whether two file names (not "-") name one file, existing or about to be made.
bool samePath(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  return a == b || sameFile(a, b) || resolvedPath(a) == resolvedPath(b);
}

class Progress {
 public:
  explicit Progress(bool quiet) : quiet_(quiet), tty_(isatty(STDERR_FILENO) == 1) {}

  void frameDone(int64_t frames) {
    if (quiet_) return;
    const Clock::time_point now = Clock::now();
    if (now - lastShown_ < std::chrono::seconds(1)) return;
    lastShown_ = now;
    show(frames, tty_ ? "\r" : "", tty_ ? "" : "\n");
  }

  void finish(int64_t frames) {
    if (quiet_) return;
    show(frames, tty_ ? "\r" : "", "\n");
  }

 private:
  using Clock = std::chrono::steady_clock;

  void show(int64_t frames, const char* lead, const char* end) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double fps = seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
    std::fprintf(stderr, "%s%s: %" PRId64 " frames, %.1f frames/s%s", lead, kProgram, frames, fps, end);
    std::fflush(stderr);
  }

  bool quiet_;
  bool tty_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastShown_ = Clock::now();
};

// Owns the FILE of one side of the stream; standard input and output are not closed here.
struct Stream {
  FILE* file = nullptr;
  bool standard = false;
  ~Stream() {
    if (file != nullptr && !standard) std::fclose(file);
  }
};

class HostRun {
 public:
  explicit HostRun(const HostOptions& options) : o_(options) {}
  ~HostRun() { teardown(); }

  int run(const char* argv0);

 private:
  bool openInput(std::string* error);
  bool loadFilter(const char* argv0, std::string* error);
  bool startFilter(std::string* error);
  bool openOutputs(std::string* error);
  bool makeFrame(std::string* error);
  bool processAll(std::string* error);
  bool writeReport(const std::string& head, std::string* error);
  bool closeReport(std::string* error);
  void teardown();
  bool knownRate() const { return header_.rateNum > 0 && header_.rateDen > 0; }
  int32_t rateNum() const { return knownRate() ? header_.rateNum : kDefaultRateNum; }
  int32_t rateDen() const { return knownRate() ? header_.rateDen : kDefaultRateDen; }

  const HostOptions& o_;
  std::shared_ptr<halvora::EventLog> events_ = std::make_shared<halvora::EventLog>();
  Stream input_;
  Stream output_;
  Stream report_;
  Y4mHeader header_;
  std::unique_ptr<Y4mReader> reader_;
  std::unique_ptr<Y4mWriter> writer_;
  Ref<VideoFilterProvider> provider_;
  Ref<VideoFilter> filter_;
  Ref<halvora::HostFilterControl> control_;
  Ref<HostVideoFrame> frame_;
  int64_t frames_ = 0;
  bool tornDown_ = false;
};

int HostRun::run(const char* argv0) {
  std::string error;
  // The engine writes its diagnostic lines to standard output. When the video goes there, they must not
  // land inside it: the video keeps the real standard output, everything else printed to it goes to
  // standard error.
  if (o_.output == "-") {
    if (isatty(STDOUT_FILENO) == 1) return fail("refusing to write video to a terminal: redirect the output");
    std::fflush(stdout);
    const int videoFd = dup(STDOUT_FILENO);
    if (videoFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      return fail(std::string("cannot set up standard output: ") + std::strerror(errno));
    }
    output_.file = fdopen(videoFd, "wb");
    output_.standard = false;  // our own descriptor: closed, and so flushed, at the end
    if (output_.file == nullptr) return fail(std::string("cannot open standard output: ") + std::strerror(errno));
  }
  if (!openInput(&error)) return fail(error);
  // The frame clock stands at the first frame's time from the start, so that nothing the extension
  // does while it is set up reads the real clock.
  if (o_.clock == ClockKind::kFrames) {
    halvora::useFrameClock(frameTimeMs(0, rateNum(), rateDen()));
  } else {
    halvora::useWallClock();
  }
  if (!loadFilter(argv0, &error) || !startFilter(&error) || !openOutputs(&error)) {
    return fail(error);
  }
  if (!processAll(&error)) return fail(error);
  if (!closeReport(&error)) return fail(error);
  teardown();
  return 0;
}

// The report's buffered lines reach the file only here: a full disk shows at this point, and then the
// run has failed.
bool HostRun::closeReport(std::string* error) {
  if (report_.file == nullptr) return true;
  const bool flushed = std::fflush(report_.file) == 0 && std::ferror(report_.file) == 0;
  const int why = errno;
  bool closed = true;
  if (!report_.standard) closed = std::fclose(report_.file) == 0;
  report_.file = nullptr;
  if (!flushed || !closed) {
    *error = "cannot write report file " + o_.reportPath + ": " + std::strerror(flushed ? errno : why);
    return false;
  }
  return true;
}

bool HostRun::openInput(std::string* error) {
  if (o_.synthetic) {
    header_ = makeY4mHeader(o_.syntheticWidth, o_.syntheticHeight, kSyntheticRateNum,
                            kSyntheticRateDen);
    return true;
  }
  if (o_.input == "-") {
    input_.file = stdin;
    input_.standard = true;
  } else {
    input_.file = std::fopen(o_.input.c_str(), "rb");
    if (input_.file == nullptr) {
      *error = "cannot open input " + o_.input + ": " + std::strerror(errno);
      return false;
    }
  }
  reader_.reset(new Y4mReader(input_.file));
  std::string why;
  if (!reader_->readHeader(&why)) {
    *error = (o_.input == "-" ? std::string("standard input") : o_.input) + ": " + why;
    return false;
  }
  header_ = reader_->header();
  return true;
}

bool HostRun::loadFilter(const char* argv0, std::string* error) {
  std::string path = o_.library.empty() ? programDirectory(argv0) + "/" + kDefaultLibrary : o_.library;
  // A bare file name would make dlopen search the system's library folders instead.
  if (path.find('/') == std::string::npos) path = "./" + path;
  dlerror();
  // Never closed: the provider's and the filter's code live in it until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = "cannot load the extension library " + path + ": " + (why ? why : "unknown reason");
    return false;
  }
  const ProviderEntryCallback entry = halvora::findProviderEntry(kProviderName);
  if (entry == nullptr) {
    *error = "the library " + path + " registered no provider entry \"" + kProviderName + "\"";
    return false;
  }
  halvora::HostExtensionControl& control = halvora::hostExtensionControl();
  control.setEvents(events_);
  entry();
  int32_t version[3] = {0, 0, 0};
  if (!halvora::declaredProviderVersion(kProviderName, version)) {
    *error = std::string("the provider entry of \"") + kProviderName + "\" declared no interface version";
    return false;
  }
  if (version[0] != halvora::kProviderVersion[0]) {
    *error = "the provider declares interface version " + std::to_string(version[0]) + "." +
             std::to_string(version[1]) + "." + std::to_string(version[2]) + "; this host speaks " +
             std::to_string(halvora::kProviderVersion[0]) + ".x";
    return false;
  }
  provider_ = control.provider(kProviderName);
  if (!provider_) {
    *error = std::string("the provider entry registered no provider \"") + kProviderName + "\"";
    return false;
  }
  provider_->setExtensionControl(&control);

  std::vector<FilterEntry> entries(kFilterEntryRoom, FilterEntry{0, nullptr});
  int32_t count = -1;
  provider_->enumerateFilters(entries.data(), &count);
  if (count < 0 || count > kFilterEntryRoom) {
    *error = "the provider reported " + std::to_string(count) + " filters";
    return false;
  }
  std::string offered;
  bool found = false;
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].name == nullptr) continue;
    if (entries[i].kind == 1) {
      offered += (offered.empty() ? "" : ", ") + std::string(entries[i].name);
      found = found || o_.filter == entries[i].name;
    }
  }
  if (!found) {
    *error = "no filter named \"" + o_.filter + "\": the library offers " +
             (offered.empty() ? std::string("none") : offered);
    return false;
  }
  filter_ = provider_->createVideoFilter(o_.filter.c_str());
  if (!filter_) {
    *error = "the provider would not create the filter \"" + o_.filter + "\"";
    return false;
  }
  return true;
}

bool HostRun::startFilter(std::string* error) {
  control_ = halvora::HostFilterControl::make(events_);
  const int32_t started = filter_->start(Ref<halvora::FilterControl>(control_.get()));
  if (started != 0) {
    *error = "the filter's start returned " + std::to_string(started);
    return false;
  }
  for (const auto& property : o_.properties) {
    const int32_t rc = filter_->setProperty(property.first.c_str(), property.second.c_str());
    if (rc != 0) {
      *error = "the filter refused property " + property.first + "=" + property.second +
               " (setProperty returned " + std::to_string(rc) + ")";
      return false;
    }
  }
  return true;
}

bool HostRun::openOutputs(std::string* error) {
  if (!o_.reportPath.empty()) {
    // Opening the report truncates it: it must not be the video read or written.
    if (!o_.synthetic && samePath(o_.reportPath, o_.input)) {
      *error = "the report file " + o_.reportPath + " is the input file";
      return false;
    }
    if (samePath(o_.reportPath, o_.output)) {
      *error = "the report file " + o_.reportPath + " is the output file";
      return false;
    }
    if (o_.reportPath == "-") {
      report_.file = stderr;
      report_.standard = true;
    } else {
      report_.file = std::fopen(o_.reportPath.c_str(), "w");
    }
    if (report_.file == nullptr) {
      *error = "cannot open report file " + o_.reportPath + ": " + std::strerror(errno);
      return false;
    }
  }
  if (output_.file == nullptr) {
    if (!o_.synthetic && o_.input != "-" && sameFile(o_.input, o_.output)) {
      *error = "the output " + o_.output + " is the input file";
      return false;
    }
    output_.file = std::fopen(o_.output.c_str(), "wb");
    if (output_.file == nullptr) {
      *error = "cannot open output " + o_.output + ": " + std::strerror(errno);
      return false;
    }
  }
  writer_.reset(new Y4mWriter(output_.file));
  std::string why;
  if (!writer_->writeHeader(header_, &why)) {
    *error = o_.output + ": " + why;
    return false;
  }
  // Everything the library, the provider and the filter said before the first frame.
  return writeReport("setup", error);
}

bool HostRun::writeReport(const std::string& head, std::string* error) {
  const std::vector<halvora::HostEvent> events = events_->take();
  if (report_.file == nullptr) return true;
  const std::string line = formatReportLine(head, events);
  if (std::fwrite(line.data(), 1, line.size(), report_.file) != line.size()) {
    *error = "cannot write report file " + o_.reportPath + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The one frame every picture of the stream passes through, made when the first picture comes: a
// header alone (which may declare 32768 x 32768) commits no memory. A frame read from the stream is not
// filled first, so that its memory is committed only as its bytes arrive.
bool HostRun::makeFrame(std::string* error) {
  if (frame_) return true;
  const int32_t w = header_.width;
  const int32_t h = header_.height;
  frame_ = o_.synthetic ? HostVideoFrame::create(w, h) : HostVideoFrame::createUnfilled(w, h);
  if (!frame_) {
    *error = "cannot allocate a " + std::to_string(w) + "x" + std::to_string(h) + " frame";
    return false;
  }
  // The reader and the writer move frameBytes(w, h) bytes, the frame holds i420Layout(w, h).bytes: for
  // the even sizes the stream header allows they are the same picture.
  if (frame_->bytes() != frameBytes(w, h)) {
    *error = "frame layout mismatch for " + std::to_string(w) + "x" + std::to_string(h);
    return false;
  }
  return true;
}

bool HostRun::processAll(std::string* error) {
  const int32_t w = header_.width;
  const int32_t h = header_.height;
  Progress progress(o_.quiet);
  std::string why;
  const std::string inputName = o_.input == "-" ? std::string("standard input") : o_.input;
  for (int64_t n = 0;; ++n) {
    if (o_.synthetic) {
      if (n == o_.syntheticFrames) break;
      if (!makeFrame(error)) return false;
      drawSyntheticFrame(w, h, n, frame_->data());
    } else {
      Y4mRead r = reader_->readFrameHeader(&why);
      if (r == Y4mRead::kEnd) break;
      if (r == Y4mRead::kFrame) {
        if (!makeFrame(error)) return false;
        r = reader_->readFrameData(frame_->data(), &why);
      }
      if (r == Y4mRead::kError) {
        *error = inputName + ": " + why;
        progress.finish(frames_);
        return false;
      }
    }
    const Ref<VideoFrame> in(frame_.get());
    if (o_.clock == ClockKind::kFrames) halvora::useFrameClock(frameTimeMs(n, rateNum(), rateDen()));

    Ref<VideoFrame> out;
    const int32_t rc = filter_->processFrame(in, out);
    const uint8_t* result = frame_->data();
    if (out) {
      FrameDesc d{};
      std::memcpy(d.presets, halvora::kFrameDescPresets, sizeof d.presets);
      out->fillFrameDesc(&d);
      if (d.data == nullptr || d.width != w || d.height != h) {
        *error = "frame " + std::to_string(n) + ": the filter handed back a frame of " +
                 std::to_string(d.width) + "x" + std::to_string(d.height) +
                 (d.data == nullptr ? " without a buffer" : "") + " for a " + std::to_string(w) + "x" +
                 std::to_string(h) + " frame";
        return false;
      }
      result = d.data;
    }
    if (!writer_->writeFrame(result, &why)) {
      *error = o_.output + ": " + why;
      return false;
    }
    if (!writeReport("frame " + std::to_string(n) + "\trc " + std::to_string(rc), error)) return false;
    ++frames_;
    progress.frameDone(frames_);
  }
  progress.finish(frames_);
  if (!writer_->finish(&why)) {
    *error = o_.output + ": " + why;
    return false;
  }
  return true;
}

void HostRun::teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  if (frame_ && frame_->fillsWithoutPresets() > 0) {
    warn("the filter asked for the frame description " + std::to_string(frame_->fillsWithoutPresets()) +
         " times without presetting the words at offset 108 to 2, 2, 2, 0");
  }
  frame_ = nullptr;
  filter_ = nullptr;
  provider_ = nullptr;
  halvora::hostExtensionControl().dropProviders();
  control_ = nullptr;
  if (report_.file != nullptr && std::fflush(report_.file) != 0) {
    warn("cannot write report file " + o_.reportPath + ": " + std::strerror(errno));
  }
  if (output_.file != nullptr) {
    const bool flushed = std::fflush(output_.file) == 0;
    if (!flushed) warn("write error on " + o_.output + ": " + std::strerror(errno));
    if (!output_.standard) std::fclose(output_.file);
    output_.file = nullptr;
  }
  const int64_t kept = halvora::liveHostObjects();
  if (kept != 0) {
    warn("the extension still holds " + std::to_string(kept) +
         " host objects (controls, factories or frames) after the filter was released");
  }
}

}  // namespace
}  // namespace cadeno_host

int main(int argc, char** argv) {
  // A reader that goes away (ffmpeg closing the pipe) is a write error to report, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  cadeno_host::HostOptions options;
  std::string error;
  if (!cadeno_host::parseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "cadeno-host: %s\nTry 'cadeno-host --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(cadeno_host::usageText(argv[0]).c_str(), stdout);
    return 0;
  }
  cadeno_host::HostRun run(options);
  return run.run(argc > 0 ? argv[0] : nullptr);
}
