// The detector adapter as the filter relies on it: what it refuses, and what it gives for a frame with
// no face (the embedded network runs behind it).
#include "extension/face_detector_adapter.h"

#include <gtest/gtest.h>

#include <vector>

#include "layers/builtin/builtin_layers.h"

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

}  // namespace
