// The detector adapter as the filter relies on it: what it refuses, and what it gives for a frame with
// no face (the embedded network runs behind it).
#include "extension/face_detector_adapter.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "detector/face_detector.h"
#include "layers/builtin/builtin_layers.h"
#include "tests/detector/support/fake_net.h"

namespace {

// The layer registrations run at load time from their own object, which only a reference keeps in
// the test program.
void (*volatile keepRegistrations)() = &face_roi::registerBuiltinLayers;

const FaceBox kSentinel = {1, 2, 3, 4, 0.5f};

TEST(FaceDetectorAdapter, RefusesUnusableDescriptionsAndKeepsTheList) {
  FaceDetectorAdapter adapter;
  ASSERT_TRUE(adapter.init());
  std::vector<uint8_t> buffer(64 * 48 * 3 / 2, 128);
  struct Case {
    bool nullData;
    int32_t w, h;
  };
  for (const Case& c : {Case{true, 64, 48}, Case{false, 1, 48}, Case{false, 64, 1}, Case{false, 0, 0},
                        Case{false, -64, 48}, Case{false, 32769, 2}, Case{false, 2, 32769}}) {
    halvora::FrameDesc d{};
    d.data = c.nullData ? nullptr : buffer.data();
    d.width = c.w;
    d.height = c.h;
    std::vector<FaceBox> out = {kSentinel};
    EXPECT_FALSE(adapter.detect(&d, &out)) << c.w << "x" << c.h;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].x2, kSentinel.x2);
  }
  std::vector<FaceBox> out;
  EXPECT_FALSE(adapter.detect(nullptr, &out));
  halvora::FrameDesc d{};
  d.data = buffer.data();
  d.width = 64;
  d.height = 48;
  EXPECT_FALSE(adapter.detect(&d, nullptr));
}

TEST(FaceDetectorAdapter, FrameWithoutFacesGivesAnEmptyList) {
  std::vector<uint8_t> buffer(64 * 48 * 3 / 2, 128);
  halvora::FrameDesc d{};
  d.data = buffer.data();
  d.width = 64;
  d.height = 48;
  FaceDetectorAdapter adapter;
  std::vector<FaceBox> out = {kSentinel, kSentinel};
  EXPECT_TRUE(adapter.detect(&d, &out));  // before init: no detector, no faces
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(adapter.init());
  out = {kSentinel};
  EXPECT_TRUE(adapter.detect(&d, &out));
  EXPECT_TRUE(out.empty());
}

// The adapter over a stand-in network, so that what it hands the detector can be seen.
class ScriptedAdapter : public FaceDetectorAdapter {
 public:
  bool initFake() {
    detector = std::make_shared<FaceDetector>(fake::makeFakeNet);
    return detector->init(kDetectionThreshold);
  }
};

TEST(FaceDetectorAdapter, ReadsTheHostPlanesAtTheirOffsets) {
  // Host frames of even and odd size, the buffer exactly as long as the host layout: Y of w x h, U at
  // w*h and V at w*h + (w*h)/4, both (w/2) x (h/2). Y, U and V hold different values, so a swapped or
  // misplaced plane changes the picture's colour; a read past the buffer fails under the sanitizer.
  const uint8_t kY = 170, kU = 70, kV = 190;
  uint8_t colour[3];
  libyuv::I420ToRAW(&kY, 1, &kU, 1, &kV, 1, colour, 3, 1, 1);
  for (auto [w, h] : {std::pair{64, 48}, std::pair{65, 49}}) {
    fake::script() = fake::NetScript();
    fake::script().rows = fake::emptyRows();
    // One face in the middle of the letterbox: 64 x 48 is scaled by 2 into rows 16 to 111.
    fake::setRow(&fake::script().rows, 7, 64.0f, 64.0f, 32.0f, 32.0f, 0.9f, 1.0f);
    const size_t ySize = static_cast<size_t>(w) * h;
    const size_t cSize = static_cast<size_t>(w / 2) * (h / 2);
    std::vector<uint8_t> buffer(ySize + ySize / 4 + cSize, 0);
    std::fill(buffer.begin(), buffer.begin() + ySize, kY);
    std::fill(buffer.begin() + ySize, buffer.begin() + ySize + cSize, kU);
    std::fill(buffer.begin() + ySize + ySize / 4, buffer.end(), kV);
    halvora::FrameDesc d{};
    d.data = buffer.data();
    d.width = w;
    d.height = h;
    ScriptedAdapter adapter;
    ASSERT_TRUE(adapter.initFake());
    std::vector<FaceBox> out = {kSentinel, kSentinel, kSentinel, kSentinel};
    ASSERT_TRUE(adapter.detect(&d, &out));
    const std::vector<uint8_t>& in = fake::script().lastInput;
    ASSERT_EQ(in.size(), 49152u) << w << "x" << h;
    for (int row = 16; row < 112; ++row) {
      for (int col = 0; col < 128; ++col) {
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(in[(row * 128 + col) * 3 + k], colour[k]) << w << "x" << h << " at " << col << "," << row;
        }
      }
    }
    // The box (48..80 in the letterbox) back in frame pixels: (48 - 0) / 2 = 24, (48 - 16) / 2 = 16,
    // (80 - 0) / 2 = 40, (80 - 16) / 2 = 32.
    ASSERT_EQ(out.size(), 1u) << w << "x" << h;
    EXPECT_EQ(out[0].x1, 24);
    EXPECT_EQ(out[0].y1, 16);
    EXPECT_EQ(out[0].x2, 40);
    EXPECT_EQ(out[0].y2, 32);
    EXPECT_FLOAT_EQ(out[0].score, 0.9f);
  }
  fake::script() = fake::NetScript();
}

}  // namespace
