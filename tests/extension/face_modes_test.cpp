// The face-driven modes with the real detector, on a clip composed here: a portrait (one of the
// detector's committed test frames) moving slowly across a plain grey background. Mode 6 keeps the
// face at the configured place of the window, mode 7 at the configured horizontal place, and mode 2
// swells the face region (and nothing else) while its swelling key runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "detector/face_detector.h"
#include "extension/face_detector_adapter.h"
#include "extension/plane_kernels.h"
#include "extension/video_filter.h"
#include "layers/builtin/builtin_layers.h"
#include "tests/extension/support/fake_host.h"

namespace {

using halvora::Ref;

constexpr int32_t kW = 320;
constexpr int32_t kH = 240;
constexpr uint64_t kT0 = 100100;
constexpr int32_t kFaceSide = 128;

// The layer registrations run at load time from their own object, which only a reference keeps in
// the test program.
void (*volatile keepRegistrations)() = &face_roi::registerBuiltinLayers;

std::vector<uint8_t> readFace() {
  std::ifstream in(CADENO_FACE_FRAME, std::ios::binary);
  std::string header, tag;
  std::getline(in, header);
  std::getline(in, tag);
  std::vector<uint8_t> face(kFaceSide * kFaceSide * 3 / 2);
  in.read(reinterpret_cast<char*>(face.data()), static_cast<std::streamsize>(face.size()));
  return in ? face : std::vector<uint8_t>();
}

// The clip's frame with the portrait's top-left corner at (x, y) (both even).
void compose(fake::Frame& f, const std::vector<uint8_t>& face, int32_t x, int32_t y) {
  const halvora::I420Layout l = halvora::i420Layout(kW, kH);
  uint8_t* d = f.data();
  std::memset(d, 120, l.ySize);
  std::memset(d + l.uOffset, 128, l.chromaSize * 2);
  for (int32_t r = 0; r < kFaceSide; ++r) std::memcpy(d + (y + r) * kW + x, face.data() + r * kFaceSide, kFaceSide);
  const int32_t c = kFaceSide / 2;
  for (int32_t r = 0; r < c; ++r) {
    std::memcpy(d + l.uOffset + (y / 2 + r) * (kW / 2) + x / 2, face.data() + kFaceSide * kFaceSide + r * c, c);
    std::memcpy(d + l.vOffset + (y / 2 + r) * (kW / 2) + x / 2, face.data() + kFaceSide * kFaceSide * 5 / 4 + r * c, c);
  }
}

// The best face of a frame, by a fresh detector; false when none.
bool faceOf(fake::Frame& f, FaceBox* box) {
  FaceDetector detector;
  if (!detector.init(0.55f)) return false;
  const halvora::I420Layout l = halvora::i420Layout(kW, kH);
  const uint8_t* d = f.data();
  const std::vector<FaceBox> boxes = detector.detect({d, d + l.uOffset, d + l.vOffset, kW, kH, kW, kW / 2});
  if (boxes.empty()) return false;
  *box = boxes.front();
  return true;
}

float centreX(const FaceBox& b) { return (b.x1 + b.x2) / 2.0f / kW; }
float centreY(const FaceBox& b) { return (b.y1 + b.y2) / 2.0f / kH; }

class FaceModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    face = readFace();
    ASSERT_FALSE(face.empty()) << CADENO_FACE_FRAME;
  }

  Ref<cadeno::CadenoVideoFilter> startFilter(int mode, const char* configs) {
    Ref<cadeno::CadenoVideoFilter> filter = fake::makeFilter();
    filter->budgetMs = 1e9f;  // wall-clock cost under the emulator must not lower the quality
    filter->start(Ref<halvora::FilterControl>(&control));
    if (configs) {
      EXPECT_EQ(filter->setProperty("configs", configs), 0);
    }
    EXPECT_EQ(filter->setProperty("mode", std::to_string(mode).c_str()), 0);
    return filter;
  }

  void process(Ref<cadeno::CadenoVideoFilter>& filter, fake::Frame& frame, uint64_t now) {
    fake::globals().nowMs = now;
    Ref<halvora::VideoFrame> in(&frame);
    Ref<halvora::VideoFrame> out;
    ASSERT_EQ(filter->processFrame(in, out), cadeno::kProcessDone);
  }

  fake::FilterControl control;
  std::vector<uint8_t> face;
};

TEST_F(FaceModesTest, FaceLockKeepsTheFaceAtTheConfiguredPlace) {
  struct Case {
    int mode;
    float lockX, lockY;
  };
  for (const Case& c : {Case{6, 0.5f, 0.5f}, Case{6, 0.6f, 0.55f}, Case{7, 0.5f, 0.5f}}) {
    char configs[96];
    std::snprintf(configs, sizeof configs, "{\"lock_x_rate\": %.2f, \"lock_y_rate\": %.2f}", c.lockX, c.lockY);
    Ref<cadeno::CadenoVideoFilter> filter = startFilter(c.mode, configs);
    fake::Frame frame(kW, kH);
    FaceBox in{}, out{};
    // The face drifts right by 2 pixels every other frame from the left edge; the window follows it.
    for (int k = 0; k < 40; ++k) {
      compose(frame, face, 2 * (k / 2), 40);
      if (k == 39) {
        ASSERT_TRUE(faceOf(frame, &in)) << "no face in the clip";
      }
      process(filter, frame, kT0 + 33 * k);
    }
    ASSERT_TRUE(faceOf(frame, &out)) << "mode " << c.mode << ": no face in the output";
    EXPECT_NEAR(centreX(out), c.lockX, 0.06f) << "mode " << c.mode << " input at " << centreX(in);
    if (c.mode == 6) {
      EXPECT_NEAR(centreY(out), c.lockY, 0.06f) << "input at " << centreY(in);
    } else {
      EXPECT_NEAR(centreY(out), centreY(in), 0.06f);  // mode 7 keeps the vertical place
    }
    // The input face was elsewhere: the lock moved it.
    EXPECT_GT(std::fabs(centreX(in) - c.lockX), 0.08f);
  }
}

TEST_F(FaceModesTest, SwellingChangesOnlyTheFaceRegionWhileItsKeyRuns) {
  // Two filters on the same frames at the same times, one finding the face (the real detector) and
  // one told there is none: their windows are the same, so what differs is the swelling. A third,
  // also told there is none, is given the frame swollen here by the plane warp, at the face centre
  // and size the first filter tracks and with its key's magnification: its output must be the first
  // filter's, byte for byte.
  Ref<cadeno::CadenoVideoFilter> swelling = startFilter(2, nullptr);
  Ref<cadeno::CadenoVideoFilter> plain = startFilter(2, nullptr);
  Ref<cadeno::CadenoVideoFilter> reference = startFilter(2, nullptr);
  plain->adapter.reset(new fake::FaceAdapter());
  reference->adapter.reset(new fake::FaceAdapter());
  const int32_t faceX = 96, faceY = 56;
  // Cycle times: 0 (the tail of the cycle's second swelling, which runs into the next cycle), 1000 ms
  // (no swelling key), then 1975 ms (the first key at its strongest).
  for (uint64_t e : {uint64_t{0}, uint64_t{1000}, uint64_t{1975}}) {
    fake::Frame a(kW, kH), b(kW, kH), r(kW, kH);
    compose(a, face, faceX, faceY);
    compose(b, face, faceX, faceY);
    compose(r, face, faceX, faceY);
    process(swelling, a, kT0 + e);
    process(plain, b, kT0 + e);
    if (e == 1975) {
      // The first key, 300 ms into its 500: its strength and magnification on the key's own curve.
      ASSERT_FALSE(swelling->bulgeKeys.empty());
      const cadeno::BulgeKey& key = swelling->bulgeKeys.front();
      const float p = (static_cast<float>(e) - key.startMs) / key.durationMs;
      const float u = (0.0 <= p && p <= 0.6) ? static_cast<float>(p / 0.6) : static_cast<float>((1.0 - p) / 0.4);
      const float strength = 0.6f * cadeno::easeCurve(u);
      const float scale = key.fromScale + (key.toScale - key.fromScale) * cadeno::easeCurve(p);
      // A magnification, near full strength, around the portrait's face.
      EXPECT_GT(scale, 1.5f);
      EXPECT_GT(strength, 0.5f);
      EXPECT_GT(swelling->faceWidth, 0.3f * kFaceSide);
      EXPECT_GT(swelling->faceHeight, 0.3f * kFaceSide);
      const halvora::I420Layout l = halvora::i420Layout(kW, kH);
      uint8_t* d = r.data();
      std::vector<uint8_t> scratch(l.ySize);
      const float cx = swelling->centreX, cy = swelling->centreY;
      const float fw = swelling->faceWidth, fh = swelling->faceHeight;
      const int32_t q = swelling->warpQuality;
      cadeno::warpPlane(d, scratch.data(), kW, kW, kH, q, cx, cy, static_cast<float>(1.2 * double{fw}),
                        static_cast<float>(1.2 * double{fh}), scale, strength);
      for (uint64_t offset : {l.uOffset, l.vOffset}) {
        cadeno::warpPlane(d + offset, scratch.data(), kW / 2, kW / 2, kH / 2, q, cx, cy,
                          static_cast<float>(0.6 * double{fw}), static_cast<float>(0.6 * double{fh}), scale,
                          strength);
      }
    }
    process(reference, r, kT0 + e);
    const std::vector<uint8_t> ca = a.contents(), cb = b.contents();
    int differingFace = 0, differingOutside = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        if (ca[y * kW + x] == cb[y * kW + x]) continue;
        const bool nearFace = x >= faceX - 96 && x < faceX + kFaceSide + 96 && y >= faceY - 96 &&
                              y < faceY + kFaceSide + 96;
        (nearFace ? differingFace : differingOutside) += 1;
      }
    if (e == 1000) {
      EXPECT_EQ(differingFace, 0) << "cycle time " << e;
    } else {
      EXPECT_GT(differingFace, 2000) << "the face region was not swollen at " << e;
    }
    if (e == 1975) {
      EXPECT_TRUE(r.contents() == ca) << "the swelling is not the warp at the face";
    }
    EXPECT_EQ(differingOutside, 0) << "cycle time " << e;
  }
}

TEST_F(FaceModesTest, AdapterReadsOddSizedHostFramesWithinTheirBuffer) {
  // The host's layout floors the chroma sizes of odd frames; the adapter's view must stay inside the
  // buffer (the frame's guard zones, and the address sanitizer, would tell).
  FaceDetectorAdapter adapter;
  ASSERT_TRUE(adapter.init());
  for (auto [w, h] : {std::pair{321, 241}, std::pair{129, 130}, std::pair{130, 129}, std::pair{3, 5}}) {
    fake::Frame frame(w, h);
    std::memset(frame.data(), 120, frame.bytes());
    halvora::FrameDesc d{};
    frame.fillFrameDesc(&d);
    std::vector<FaceBox> out;
    EXPECT_TRUE(adapter.detect(&d, &out)) << w << "x" << h;
    EXPECT_LE(out.size(), FaceDetectorAdapter::kMaxFaces);
    EXPECT_TRUE(frame.guardsIntact()) << w << "x" << h;
  }
  // A face frame in an odd-sized host frame is still found.
  fake::Frame frame(kW + 1, kH + 1);
  const halvora::I420Layout l = halvora::i420Layout(kW + 1, kH + 1);
  std::memset(frame.data(), 120, l.ySize);
  std::memset(frame.data() + l.uOffset, 128, l.bytes - l.uOffset);
  for (int32_t r = 0; r < kFaceSide; ++r) std::memcpy(frame.data() + (40 + r) * (kW + 1) + 60, face.data() + r * kFaceSide, kFaceSide);
  halvora::FrameDesc d{};
  frame.fillFrameDesc(&d);
  std::vector<FaceBox> out;
  EXPECT_TRUE(adapter.detect(&d, &out));
  EXPECT_FALSE(out.empty());
}

}  // namespace
