// The detector end to end on a stand-in network: the letterbox it builds, what the input tensor says of
// it, boxes back in frame pixels, the failure paths, and frames of odd size read within their planes.
#include <gtest/gtest.h>

#include <libyuv/convert_argb.h>

#include <cmath>
#include <limits>
#include <vector>

#include "detector/face_detector.h"
#include "runtime/tensor.h"
#include "tests/detector/support/fake_net.h"

namespace {

using fake::emptyRows;
using fake::script;
using fake::setRow;

// A frame in the host's layout: chroma planes of (w/2) x (h/2), exactly as large as they are, each in
// its own allocation so that a read past any plane is caught by the address sanitizer.
struct Frame {
  int w, h;
  std::vector<uint8_t> y, u, v;
  Frame(int width, int height, uint8_t luma, uint8_t chroma = 128)
      : w(width), h(height), y(static_cast<size_t>(width) * height, luma),
        u(static_cast<size_t>(width / 2) * (height / 2), chroma), v(u) {}
  I420Frame view() const { return {y.data(), u.data(), v.data(), w, h, w, w / 2}; }
};

class FaceDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override { script() = fake::NetScript(); script().rows = emptyRows(); }
  void TearDown() override { script() = fake::NetScript(); }
};

TEST_F(FaceDetectorTest, LetterboxPlaces) {
  struct Case {
    int w, h, nw, nh, padX, padY;
  };
  for (const Case& c : {Case{1280, 720, 128, 72, 0, 28}, Case{720, 1280, 72, 128, 28, 0},
                        Case{160, 656, 31, 127, 48, 0}, Case{64, 64, 128, 128, 0, 0}}) {
    const LetterboxPlace p = letterboxPlace(c.w, c.h);
    EXPECT_EQ(p.nw, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(p.nh, c.nh) << c.w << "x" << c.h;
    EXPECT_EQ(p.padX, c.padX) << c.w << "x" << c.h;
    EXPECT_EQ(p.padY, c.padY) << c.w << "x" << c.h;
  }
  EXPECT_FLOAT_EQ(letterboxPlace(1280, 720).scale, 0.1f);
  EXPECT_FLOAT_EQ(letterboxPlace(64, 64).scale, 2.0f);
}

TEST_F(FaceDetectorTest, LetterboxHoldsThePictureAtItsPlaceAndFillsTheRest) {
  // A flat frame converts to one colour; the letterbox must hold it exactly in the placed rectangle.
  uint8_t colour[3];
  const uint8_t y = 200, uv = 90;
  libyuv::I420ToRAW(&y, 1, &uv, 1, &uv, 1, colour, 3, 1, 1);
  ASSERT_NE(colour[0], kLetterboxFill);
  struct Case {
    int w, h;
  };
  for (const Case& c : {Case{1280, 720}, Case{720, 1280}, Case{160, 656}, Case{64, 64}}) {
    FaceDetector detector(fake::makeFakeNet);
    ASSERT_TRUE(detector.init(0.55f));
    Frame f(c.w, c.h, y, uv);
    detector.detect(f.view());
    const LetterboxPlace p = letterboxPlace(c.w, c.h);
    const std::vector<uint8_t>& in = script().lastInput;
    ASSERT_EQ(in.size(), 49152u);
    for (int row = 0; row < 128; ++row) {
      for (int col = 0; col < 128; ++col) {
        const bool inside = row >= p.padY && row < p.padY + p.nh && col >= p.padX && col < p.padX + p.nw;
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(in[(row * 128 + col) * 3 + k], inside ? colour[k] : kLetterboxFill)
              << c.w << "x" << c.h << " at " << col << "," << row;
        }
      }
    }
  }
}

TEST_F(FaceDetectorTest, InputTensorBorrowsTheLetterboxAndSaysHowLargeItIs) {
  for (bool half : {false, true}) {
    script().half = half;
    FaceDetector detector(fake::makeFakeNet);
    ASSERT_TRUE(detector.init(0.55f));
    Frame f(320, 240, 100);
    detector.detect(f.view());
    detector.detect(f.view());
    face_roi::Tensor& t = detector.impl->net->tensors["input"];
    EXPECT_EQ(t.buffers[face_roi::kDataU8], detector.impl->letterbox);
    EXPECT_TRUE(t.external[face_roi::kDataU8]);
    EXPECT_FALSE(t.ownsBuffer(face_roi::kDataU8));
    EXPECT_EQ(t.bufferCounts[face_roi::kDataU8], 49152u);
    EXPECT_EQ(t.paddedCount, 0u);
    EXPECT_EQ(t.dims[0], 1);
    EXPECT_EQ(t.dims[1], 128);
    EXPECT_EQ(t.dims[2], 128);
    EXPECT_EQ(t.dims[3], 3);
    EXPECT_EQ(t.size, 49152);
    EXPECT_FLOAT_EQ(t.scale[0], 1.0f / 255.0f);
    // The normalised copy in the run precision: byte / 255.
    const std::vector<float>& n = script().lastNormalised;
    for (size_t i = 0; i < 49152; i += 997) {
      EXPECT_NEAR(n[i], script().lastInput[i] / 255.0f, half ? 1e-3f : 1e-7f) << i;
    }
    EXPECT_EQ(script().runs, 2);
    script().runs = 0;
  }
}

TEST_F(FaceDetectorTest, BoxesComeBackInFramePixelsClampedToTheFrame) {
  setRow(&script().rows, 300, 64.0f, 64.0f, 20.0f, 20.0f, 0.9f, 1.0f);   // (540, 260) to (740, 460)
  setRow(&script().rows, 301, 2.0f, 30.0f, 20.0f, 10.0f, 0.8f, 0.9f);    // past the left and top edges
  setRow(&script().rows, 302, 126.0f, 99.0f, 20.0f, 10.0f, 0.8f, 0.8f);  // past the right and bottom
  FaceDetector detector(fake::makeFakeNet);
  ASSERT_TRUE(detector.init(0.55f));
  Frame f(1280, 720, 100);
  const std::vector<FaceBox> boxes = detector.detect(f.view());
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].x1, 540);
  EXPECT_EQ(boxes[0].y1, 260);
  EXPECT_EQ(boxes[0].x2, 740);
  EXPECT_EQ(boxes[0].y2, 460);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.9f);
  EXPECT_EQ(boxes[1].x1, 0);
  EXPECT_EQ(boxes[1].y1, 0);  // (30 - 5 - 28) / 0.1 = -30
  EXPECT_EQ(boxes[2].x2, 1279);
  EXPECT_EQ(boxes[2].y2, 719);
  EXPECT_GT(boxes[1].score, boxes[2].score);
}

TEST_F(FaceDetectorTest, HugeAndInfiniteCoordinatesAreClampedBeforeConversion) {
  const float inf = std::numeric_limits<float>::infinity();
  setRow(&script().rows, 0, 64.0f, 64.0f, inf, 1e30f, 0.9f, 1.0f);
  FaceDetector detector(fake::makeFakeNet);
  ASSERT_TRUE(detector.init(0.55f));
  Frame f(640, 480, 100);
  const std::vector<FaceBox> boxes = detector.detect(f.view());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].x1, 0);
  EXPECT_EQ(boxes[0].y1, 0);
  EXPECT_EQ(boxes[0].x2, 639);
  EXPECT_EQ(boxes[0].y2, 479);
}

TEST_F(FaceDetectorTest, TracksFromLargerFramesAreReportedWithinTheFrame) {
  // A track left from frames of 141 x 141 reaches to 140; the frame is now 128 x 128 (letterbox scale
  // 1, no padding) and shows the same face cut at the edge: (100 - 40, 100 - 40) to (140, 140), clamped
  // to (60, 60, 127, 127). IoU 4489 / 6400 = 0.70 smooths the track to between 127 and 140, and it
  // stays visible (the overlap with the detection is above 0.55); the report must not leave the frame.
  setRow(&script().rows, 0, 100.0f, 100.0f, 80.0f, 80.0f, 0.9f, 1.0f);
  FaceDetector detector(fake::makeFakeNet);
  ASSERT_TRUE(detector.init(0.55f));
  const int32_t old[4] = {60, 60, 140, 140};
  detector.impl->tracks.emplace_back(old, 4, 0.8f);
  Frame f(128, 128, 100);
  const std::vector<FaceBox> boxes = detector.detect(f.view());
  ASSERT_EQ(detector.impl->tracks.size(), 1u);
  EXPECT_GT(detector.impl->tracks[0].box[2], 127);  // the track itself keeps its smoothed value
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].x1, detector.impl->tracks[0].box[0]);
  EXPECT_EQ(boxes[0].x2, 127);
  EXPECT_EQ(boxes[0].y2, 127);
}

TEST_F(FaceDetectorTest, NeverMoreThanThreeBestFirstAcrossFrames) {
  const float scores[] = {0.6f, 0.9f, 0.7f, 0.8f};
  for (int i = 0; i < 4; ++i) setRow(&script().rows, 200 * i, 16.0f + 32 * i, 64.0f, 14, 14, scores[i], 1.0f);
  FaceDetector detector(fake::makeFakeNet);
  ASSERT_TRUE(detector.init(0.55f));
  Frame f(128, 128, 100);
  const std::vector<FaceBox> first = detector.detect(f.view());
  ASSERT_EQ(first.size(), 3u);
  EXPECT_FLOAT_EQ(first[0].score, 0.9f);
  EXPECT_FLOAT_EQ(first[1].score, 0.8f);
  EXPECT_FLOAT_EQ(first[2].score, 0.7f);
  // Tracks persist; with no detections they are hidden at once.
  script().rows = emptyRows();
  EXPECT_TRUE(detector.detect(f.view()).empty());
  EXPECT_EQ(detector.impl->tracks.size(), 3u);
  EXPECT_EQ(detector.impl->tracks[0].misses, 1);
}

TEST_F(FaceDetectorTest, FailedPreparationRunOrShortOutputGivesNoBoxes) {
  setRow(&script().rows, 0, 64.0f, 64.0f, 20.0f, 20.0f, 0.9f, 1.0f);
  Frame f(256, 256, 100);
  {
    script().prepareFails = true;
    FaceDetector detector(fake::makeFakeNet);
    ASSERT_TRUE(detector.init(0.55f));
    EXPECT_TRUE(detector.detect(f.view()).empty());
    EXPECT_TRUE(detector.detect(f.view()).empty());  // prepare says true the second time: still nothing
    script().prepareFails = false;
  }
  {
    FaceDetector detector(fake::makeFakeNet);
    ASSERT_TRUE(detector.init(0.55f));
    ASSERT_EQ(detector.detect(f.view()).size(), 1u);
    script().runFails = true;
    EXPECT_TRUE(detector.detect(f.view()).empty());
    EXPECT_EQ(detector.impl->tracks[0].misses, 0);  // no run, no frame: the tracks did not age
    script().runFails = false;
  }
  {
    script().rows.resize(1007 * 16);
    FaceDetector detector(fake::makeFakeNet);
    ASSERT_TRUE(detector.init(0.55f));
    EXPECT_TRUE(detector.detect(f.view()).empty());
  }
}

TEST_F(FaceDetectorTest, InputChecksPrintTheirLines) {
  Frame f(64, 48, 100);
  struct Case {
    const char* line;
    float threshold;
    I420Frame frame;
  };
  I420Frame narrow = f.view();
  narrow.yStride = 63;
  I420Frame noChroma = f.view();
  noChroma.u = nullptr;
  I420Frame empty = f.view();
  empty.width = 0;
  for (const Case& c : {Case{"threshold not set, pls check\n", 0.0f, f.view()},
                        Case{"stride should be larger than input w, pls check\n", 0.55f, narrow},
                        Case{"input is invalid or initialization failed, pls check\n", 0.55f, noChroma},
                        Case{"input is invalid or initialization failed, pls check\n", 0.55f, empty}}) {
    FaceDetector detector(fake::makeFakeNet);
    ASSERT_TRUE(detector.init(c.threshold));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(detector.detect(c.frame).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  EXPECT_EQ(script().runs, 0);
}

TEST_F(FaceDetectorTest, NetworkThatCannotBeBuiltIsReported) {
  FaceDetector detector([]() -> face_roi::Net* { return nullptr; });
  testing::internal::CaptureStdout();
  EXPECT_FALSE(detector.init(0.55f));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error occur in face detection net creation!\n");
  Frame f(64, 48, 100);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(detector.detect(f.view()).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "input is invalid or initialization failed, pls check\n");
}

TEST_F(FaceDetectorTest, WorkBuffersThatCannotBeAllocatedMeanNotReady) {
  // An input side so large that the R,G,B buffer (side x side x 3 bytes) cannot be had.
  FaceDetector detector(fake::makeFakeNet);
  detector.impl->modelWidth = detector.impl->modelHeight = 1 << 22;
  EXPECT_FALSE(detector.init(0.55f));
  EXPECT_EQ(detector.impl->scaledRgb, nullptr);
  Frame f(64, 48, 100);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(detector.detect(f.view()).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "pls init before execute\n");
  // With the buffers there, init answers true; the network made first is kept.
  face_roi::Net* net = detector.impl->net;
  detector.impl->modelWidth = detector.impl->modelHeight = 128;
  EXPECT_TRUE(detector.init(0.55f));
  EXPECT_EQ(detector.impl->net, net);
  EXPECT_EQ(script().runs, 0);
}

TEST_F(FaceDetectorTest, OddSizedFramesAreReadWithinTheirPlanes) {
  // Chroma planes of (w/2) x (h/2) for odd sizes; a scaled size with odd sides (31 x 127, 127 x ...)
  // needs chroma rows of (nw + 1) / 2 bytes. Any read or write outside a plane fails under the
  // address sanitizer.
  setRow(&script().rows, 0, 64.0f, 64.0f, 20.0f, 20.0f, 0.9f, 1.0f);
  for (auto [w, h] : {std::pair{33, 17}, std::pair{161, 657}, std::pair{1281, 721}, std::pair{3, 3},
                      std::pair{255, 129}, std::pair{2, 3}}) {
    FaceDetector detector(fake::makeFakeNet);
    ASSERT_TRUE(detector.init(0.55f));
    Frame f(w, h, 150);
    const std::vector<FaceBox> boxes = detector.detect(f.view());
    ASSERT_EQ(boxes.size(), 1u) << w << "x" << h;
    EXPECT_LE(boxes[0].x2, w - 1);
    EXPECT_LE(boxes[0].y2, h - 1);
  }
}

}  // namespace
