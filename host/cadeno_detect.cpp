// cadeno-detect: runs the face detector the way the filter does (the adapter on a host I420 frame) on
// PNG or JPEG pictures and y4m streams, and prints the faces of every frame as one JSON object a line.
// A still picture gets a fresh detector; the frames of one stream share one, so its tracker carries
// from frame to frame as in the filter. With --draw, each frame is written as PNG with its boxes.
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "detector/face_detector.h"
#include "extension/face_detector_adapter.h"
#include "host/still_image.h"
#include "host/y4m.h"
#include "layers/builtin/builtin_layers.h"

namespace cadeno_host {
namespace {

constexpr char kProgram[] = "cadeno-detect";

// The layer registrations run at load from an object nothing else refers to: keep it in the link.
void (*volatile keepLayerRegistrations)() = &face_roi::registerBuiltinLayers;

int fail(const std::string& message) {
  std::fprintf(stderr, "%s: error: %s\n", kProgram, message.c_str());
  return 1;
}

void usage(FILE* out) {
  std::fprintf(out,
               "usage: %s [--draw DIR] [--threshold T] INPUT...\n"
               "  INPUT        a PNG or JPEG picture, or a y4m stream ('-' reads a y4m stream from standard input)\n"
               "  --draw DIR   write every frame with its boxes as PNG into DIR\n"
               "  --threshold T  objectness a network row must exceed to become a face (0 < T <= 1; default %g)\n"
               "Prints one JSON object a line: {\"input\": NAME, \"frame\": N, \"faces\": [{\"x1\": .., \"y1\": ..,\n"
               "\"x2\": .., \"y2\": .., \"score\": ..}, ...]}, at most three faces, best first.\n",
               kProgram, static_cast<double>(FaceDetectorAdapter::kDetectionThreshold));
}

// The filter's adapter with a chosen threshold (the filter itself always uses kDetectionThreshold).
class DetectAdapter : public FaceDetectorAdapter {
 public:
  bool initWithThreshold(float threshold) {
    detector = std::make_shared<FaceDetector>();
    return detector->init(threshold);
  }
};

struct Options {
  std::string drawDir;
  float threshold = FaceDetectorAdapter::kDetectionThreshold;
  std::vector<std::string> inputs;
};

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Where the JSON lines go: the standard output the program was started with. The detector and its
// engine print their own diagnostic lines ("fp 16 is 1", the input checks) on standard output; those
// are sent to standard error instead, so that the output stays one JSON object a line.
FILE* jsonOut = stdout;

void keepStandardOutputForJson() {
  std::fflush(stdout);
  const int fd = dup(STDOUT_FILENO);
  FILE* json = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (json == nullptr) {
    if (fd >= 0) close(fd);
    return;  // the diagnostics then stay mixed in, as without the split
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fclose(json);
    return;
  }
  jsonOut = json;
}

void printFaces(const std::string& name, int64_t frame, const std::vector<FaceBox>& faces) {
  std::string line = "{\"input\": " + jsonString(name) + ", \"frame\": " + std::to_string(frame) + ", \"faces\": [";
  for (size_t i = 0; i < faces.size(); ++i) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s{\"x1\": %d, \"y1\": %d, \"x2\": %d, \"y2\": %d, \"score\": %.4f}",
                  i ? ", " : "", faces[i].x1, faces[i].y1, faces[i].x2, faces[i].y2,
                  static_cast<double>(faces[i].score));
    line += buf;
  }
  line += "]}\n";
  std::fputs(line.c_str(), jsonOut);
  std::fflush(jsonOut);
}

// A two-pixel green outline, inside the picture.
void drawBoxes(RgbImage* image, const std::vector<FaceBox>& faces) {
  auto put = [image](int x, int y) {
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
    uint8_t* p = image->pixels.data() + (static_cast<size_t>(y) * image->width + x) * 3;
    p[0] = 0;
    p[1] = 255;
    p[2] = 0;
  };
  for (const FaceBox& b : faces) {
    for (int t = 0; t < 2; ++t) {
      for (int x = b.x1; x <= b.x2; ++x) {
        put(x, b.y1 + t);
        put(x, b.y2 - t);
      }
      for (int y = b.y1; y <= b.y2; ++y) {
        put(b.x1 + t, y);
        put(b.x2 - t, y);
      }
    }
  }
}

std::string stemOf(const std::string& input) {
  if (input == "-") return "stdin";
  const size_t slash = input.rfind('/');
  std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base;
}

class Runner {
 public:
  explicit Runner(const Options& o) : options_(o) {}

  // One host frame (I420, the host's layout) through the adapter; prints and draws it.
  bool frame(DetectAdapter* adapter, const std::string& name, int64_t n, uint8_t* data, int32_t w, int32_t h,
             RgbImage* picture, std::string* error) {
    halvora::FrameDesc desc{};
    desc.data = data;
    desc.width = w;
    desc.height = h;
    std::vector<FaceBox> faces;
    if (!adapter->detect(&desc, &faces)) {
      *error = name + ": frame " + std::to_string(n) + " of " + std::to_string(w) + "x" + std::to_string(h) +
               " is not a frame the detector takes (2 to 32768 pixels a side)";
      return false;
    }
    printFaces(name, n, faces);
    if (options_.drawDir.empty()) return true;
    drawBoxes(picture, faces);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%05lld.png", static_cast<long long>(n));
    return writePng(options_.drawDir + "/" + stemOf(name) + suffix, *picture, error);
  }

  bool still(const std::string& path, StillKind kind, std::string* error) {
    RgbImage picture;
    if (!readStill(path, kind, &picture, error)) return false;
    const int32_t w = picture.width, h = picture.height;
    if (w < 2 || h < 2) {
      *error = path + ": picture size " + std::to_string(w) + "x" + std::to_string(h) +
               " is below the detector's 2x2";
      return false;
    }
    // The host's layout: chroma planes of (w/2) x (h/2). libyuv writes chroma of half the size rounded
    // up, so it converts into planes of its own and the host planes take their first w/2 columns and
    // h/2 rows.
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const halvora::I420Layout layout = halvora::i420Layout(w, h);
    std::vector<uint8_t> frame, u, v;
    try {
      frame.resize(layout.bytes);
      u.resize(static_cast<size_t>(cw) * ch);
      v.resize(static_cast<size_t>(cw) * ch);
    } catch (const std::bad_alloc&) {
      *error = path + ": not enough memory for the frame";
      return false;
    }
    libyuv::RAWToI420(picture.pixels.data(), 3 * w, frame.data(), w, u.data(), cw, v.data(), cw, w, h);
    for (int32_t r = 0; r < layout.chromaHeight; ++r) {
      std::memcpy(frame.data() + layout.uOffset + static_cast<size_t>(r) * layout.chromaWidth,
                  u.data() + static_cast<size_t>(r) * cw, static_cast<size_t>(layout.chromaWidth));
      std::memcpy(frame.data() + layout.vOffset + static_cast<size_t>(r) * layout.chromaWidth,
                  v.data() + static_cast<size_t>(r) * cw, static_cast<size_t>(layout.chromaWidth));
    }
    DetectAdapter adapter;
    if (!ready(&adapter, error)) return false;
    return this->frame(&adapter, path, 0, frame.data(), w, h, &picture, error);
  }

  bool stream(const std::string& name, FILE* in, std::string* error) {
    Y4mReader reader(in);
    if (!reader.readHeader(error)) {
      *error = name + ": " + *error;
      return false;
    }
    const int32_t w = reader.header().width, h = reader.header().height;
    // A header may announce frames up to 32768 x 32768 (1.5 GiB, and three times that to draw): a
    // size memory cannot hold ends the stream with a message.
    std::vector<uint8_t> frame;
    RgbImage picture;
    picture.width = w;
    picture.height = h;
    try {
      frame.resize(reader.frameSize());
      if (!options_.drawDir.empty()) picture.pixels.resize(static_cast<size_t>(w) * h * 3);
    } catch (const std::bad_alloc&) {
      *error = name + ": not enough memory for frames of " + std::to_string(w) + "x" + std::to_string(h);
      return false;
    }
    DetectAdapter adapter;
    if (!ready(&adapter, error)) return false;
    for (int64_t n = 0;; ++n) {
      const Y4mRead got = reader.readFrame(frame.data(), error);
      if (got == Y4mRead::kEnd) return true;
      if (got == Y4mRead::kError) {
        *error = name + ": " + *error;
        return false;
      }
      if (!options_.drawDir.empty()) {
        // y4m frames are of even size here, so host and libyuv chroma planes agree.
        const halvora::I420Layout layout = halvora::i420Layout(w, h);
        libyuv::I420ToRAW(frame.data(), w, frame.data() + layout.uOffset, layout.chromaWidth,
                          frame.data() + layout.vOffset, layout.chromaWidth, picture.pixels.data(), 3 * w, w, h);
      }
      if (!this->frame(&adapter, name, n, frame.data(), w, h, &picture, error)) return false;
    }
  }

 private:
  bool ready(DetectAdapter* adapter, std::string* error) {
    if (adapter->initWithThreshold(options_.threshold)) return true;
    *error = "the face detector is not ready: its network could not be built";
    return false;
  }

  const Options& options_;
};

bool parseThreshold(const char* text, float* out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !(v > 0.0) || v > 1.0) return false;
  // The detector takes a threshold of 0 as not set: a value that rounds to 0 in single precision is
  // refused here rather than giving no faces on every frame.
  const float f = static_cast<float>(v);
  if (!(f > 0.0f)) return false;
  *out = f;
  return true;
}

int run(int argc, char** argv) {
  Options options;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!optionsDone && (a == "--help" || a == "-h")) {
      usage(stdout);
      return 0;
    }
    if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && (a == "--draw" || a == "--threshold")) {
      if (i + 1 >= argc) {
        usage(stderr);
        return fail(a + " needs a value");
      }
      const char* value = argv[++i];
      if (a == "--draw") {
        options.drawDir = value;
        if (options.drawDir.empty()) return fail("--draw needs a folder");
      } else if (!parseThreshold(value, &options.threshold)) {
        return fail(std::string("--threshold ") + value + ": not a number above 0 and at most 1");
      }
    } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
      usage(stderr);
      return fail("unknown option " + a);
    } else {
      options.inputs.push_back(a);
    }
  }
  if (options.inputs.empty()) {
    usage(stderr);
    return fail("no input given");
  }
  if (!options.drawDir.empty()) {
    struct stat st;
    if (stat(options.drawDir.c_str(), &st) != 0 && mkdir(options.drawDir.c_str(), 0777) != 0) {
      return fail(options.drawDir + ": cannot create the folder: " + std::strerror(errno));
    }
    if (stat(options.drawDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail(options.drawDir + ": not a folder");
    }
  }

  keepStandardOutputForJson();
  Runner runner(options);
  for (const std::string& input : options.inputs) {
    std::string error;
    if (input == "-") {
      if (!runner.stream("-", stdin, &error)) return fail(error);
      continue;
    }
    FILE* in = std::fopen(input.c_str(), "rb");
    if (in == nullptr) return fail(input + ": cannot open: " + std::strerror(errno));
    uint8_t head[16];
    const size_t n = std::fread(head, 1, sizeof head, in);
    const StillKind kind = sniffKind(head, n);
    bool ok;
    if (kind == StillKind::kY4m) {
      ok = std::fseek(in, 0, SEEK_SET) == 0 && runner.stream(input, in, &error);
      if (!ok && error.empty()) error = input + ": cannot read from the start";
      std::fclose(in);
    } else {
      std::fclose(in);
      if (kind == StillKind::kUnknown) return fail(input + ": not a PNG or JPEG picture nor a y4m stream");
      ok = runner.still(input, kind, &error);
    }
    if (!ok) return fail(error);
  }
  return 0;
}

}  // namespace
}  // namespace cadeno_host

int main(int argc, char** argv) { return cadeno_host::run(argc, argv); }
