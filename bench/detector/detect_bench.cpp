// One detection on a 1280 x 720 frame, whole and by step: scale (the I420 frame to 128 x 72), convert
// (to R,G,B), letterbox (fill and copy), network (normalise, run, read the output), decode (rows to
// suppressed boxes) and tracker (the three tracker steps). The frame shows a face: a committed portrait
// enlarged 4 times onto a textured background, so that decoding and tracking have boxes to work on.
//
// Google Benchmark by default; --reps/--case/--list for guest instruction counts
// (bench/support/fixed_reps.h, scripts/insn-figure). Cases: detect, scale, convert, letterbox, network,
// decode, tracker.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/fixed_reps.h"
#include "detector/face_detector.h"
#include "detector/face_tracker.h"
#include "detector/image/convert_image.h"
#include "detector/image/scale.h"
#include "layers/builtin/builtin_layers.h"

namespace {

// The layer registrations run at load from an object nothing else refers to: keep it in the link.
void (*volatile keepLayerRegistrations)() = &face_roi::registerBuiltinLayers;

constexpr int32_t kW = 1280;
constexpr int32_t kH = 720;

struct Bench {
  Bench() : frame(static_cast<size_t>(kW) * kH * 3 / 2), scaled(128 * 128 * 3 / 2), rgb(128 * 72 * 3),
            letterbox(kLetterboxBytes) {
    paint();
    ready = detector.init(0.55f);
    if (!ready) return;
    // One detection gives the network its input and the output rows the decode case reads.
    const uint8_t* y = frame.data();
    boxes = detector.detect({y, y + kW * kH, y + kW * kH * 5 / 4, kW, kH, kW, kW / 2});
    scaleStep();
    convertStep();
    letterboxStep();
    networkStep();
    rows.assign(out, out + kFaceNetOutputCount);
  }

  void paint() {
    uint8_t* y = frame.data();
    uint8_t* u = y + kW * kH;
    uint8_t* v = u + kW * kH / 4;
    for (int32_t r = 0; r < kH; ++r)
      for (int32_t c = 0; c < kW; ++c) y[r * kW + c] = static_cast<uint8_t>((c / 3 + r / 2 + (c ^ r) % 17) & 0xFF);
    std::memset(u, 112, kW * kH / 4);
    std::memset(v, 140, kW * kH / 4);
    // The portrait (128 x 128 I420), each pixel 4 x 4, at (384, 104).
    std::ifstream in(CADENO_FACE_FRAME, std::ios::binary);
    std::string header, tag;
    std::getline(in, header);
    std::getline(in, tag);
    std::vector<uint8_t> face(128 * 128 * 3 / 2);
    in.read(reinterpret_cast<char*>(face.data()), static_cast<std::streamsize>(face.size()));
    if (!in) {
      std::fprintf(stderr, "detect_bench: cannot read %s; the frame shows no face\n", CADENO_FACE_FRAME);
      return;
    }
    for (int32_t r = 0; r < 512; ++r)
      for (int32_t c = 0; c < 512; ++c) y[(104 + r) * kW + 384 + c] = face[(r / 4) * 128 + c / 4];
    for (int32_t r = 0; r < 256; ++r)
      for (int32_t c = 0; c < 256; ++c) {
        u[(52 + r) * (kW / 2) + 192 + c] = face[128 * 128 + (r / 4) * 64 + c / 4];
        v[(52 + r) * (kW / 2) + 192 + c] = face[128 * 128 * 5 / 4 + (r / 4) * 64 + c / 4];
      }
  }

  void scaleStep() {
    uint8_t* s = scaled.data();
    scaleI420(frame.data(), kW, frame.data() + kW * kH, kW / 2, frame.data() + kW * kH * 5 / 4, kW / 2, kW, kH, s,
              128, s + 128 * 72, 64, s + 128 * 72 + 64 * 36, 64, 128, 72, kFilterBilinear);
  }
  void convertStep() {
    ImageDesc src{}, dst{};
    src.plane[0] = scaled.data();
    src.plane[1] = scaled.data() + 128 * 72;
    src.plane[2] = scaled.data() + 128 * 72 + 64 * 36;
    src.width[0] = 128;
    src.height[0] = 72;
    src.stride[0] = 128;
    src.stride[1] = src.stride[2] = 64;
    dst.plane[0] = rgb.data();
    dst.stride[0] = 384;
    convertImage(&src, &dst, kConvertI420ToRaw);
  }
  void letterboxStep() {
    std::memset(letterbox.data(), kLetterboxFill, letterbox.size());
    for (int32_t i = 0; i < 72; ++i) std::memcpy(letterbox.data() + (28 + i) * 384, rgb.data() + i * 384, 384);
  }
  void networkStep() {
    int64_t count = 0;
    runFaceNet(detector.impl->net, letterbox.data(), &out, &count);
  }
  void decodeStep() {
    DetectionDecoder d;
    d.threshold = 0.55f;
    kept = d.decode(rows.data(), static_cast<int64_t>(rows.size()), 0, 28, 0.1f);
  }
  void trackerStep() {
    std::vector<FaceBox> unmatched;
    associateDetections(boxes, &unmatched, &tracks);
    updateTrackVisibility(boxes, &tracks);
    spawnTracks(&tracks, unmatched);
  }

  FaceDetector detector;
  bool ready = false;
  std::vector<uint8_t> frame, scaled, rgb, letterbox;
  const float* out = nullptr;
  std::vector<float> rows;
  std::vector<CandidateBox> kept;
  std::vector<FaceBox> boxes;
  std::vector<FaceTrack> tracks;
};

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  if (!b.ready) {
    std::fprintf(stderr, "detect_bench: MISSING: the embedded network cannot be built, nothing to measure\n");
    return 1;
  }
  std::printf("detect_bench: %zu face(s) on the frame\n", b.boxes.size());
  const uint8_t* y = b.frame.data();
  const I420Frame view = {y, y + kW * kH, y + kW * kH * 5 / 4, kW, kH, kW, kW / 2};
  std::vector<bench::FixedCase> cases = {
      {"detect", 1, [&] { benchmark::DoNotOptimize(b.detector.detect(view)); }},
      {"scale", 1, [&] { b.scaleStep(); }},
      {"convert", 1, [&] { b.convertStep(); }},
      {"letterbox", 1, [&] { b.letterboxStep(); }},
      {"network", 1, [&] { b.networkStep(); }},
      {"decode", 1, [&] { b.decodeStep(); }},
      {"tracker", 1, [&] { b.trackerStep(); }},
  };
  return bench::benchmarkMain(argc, argv, cases);
}
