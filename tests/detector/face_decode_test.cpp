// Decoding of the network's rows, the overlap suppression and the box tracker.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "detector/face_detector.h"
#include "detector/face_tracker.h"
#include "tests/detector/support/fake_net.h"

namespace {

using fake::emptyRows;
using fake::setRow;

std::vector<CandidateBox> decodeRows(const std::vector<float>& rows, int padX = 0, int padY = 0, float s = 1.0f) {
  DetectionDecoder d;
  d.threshold = 0.55f;
  return d.decode(rows.data(), static_cast<int64_t>(rows.size()), padX, padY, s);
}

TEST(DetectionDecoder, MapsCentreAndSizeBackToFramePixels) {
  std::vector<float> rows = emptyRows();
  setRow(&rows, 500, 64.0f, 50.0f, 20.0f, 30.0f, 0.9f, 0.5f);
  const std::vector<CandidateBox> kept = decodeRows(rows, 0, 28, 0.1f);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FLOAT_EQ(kept[0].x1, 540.0f);  // (64 - 10 - 0) / 0.1
  EXPECT_FLOAT_EQ(kept[0].y1, 70.0f);   // (50 - 15 - 28) / 0.1
  EXPECT_FLOAT_EQ(kept[0].x2, 740.0f);
  EXPECT_FLOAT_EQ(kept[0].y2, 370.0f);
  EXPECT_FLOAT_EQ(kept[0].score, 0.45f);  // objectness x face probability
}

TEST(DetectionDecoder, ThresholdIsStrictAndIgnoresNaN) {
  std::vector<float> rows = emptyRows();
  setRow(&rows, 0, 10, 10, 8, 8, 0.55f, 1.0f);  // equal to the threshold: not a candidate
  setRow(&rows, 1, 40, 40, 8, 8, std::numeric_limits<float>::quiet_NaN(), 1.0f);
  setRow(&rows, 2, 80, 80, 8, 8, 0.9f, std::numeric_limits<float>::quiet_NaN());  // score no number
  setRow(&rows, 3, 110, 110, 8, 8, 0.56f, 1.0f);
  const std::vector<CandidateBox> kept = decodeRows(rows);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FLOAT_EQ(kept[0].x1, 106.0f);
}

TEST(DetectionDecoder, SuppressionKeepsAtMostThreeBestFirst) {
  std::vector<float> rows = emptyRows();
  setRow(&rows, 10, 30, 30, 20, 20, 0.8f, 1.0f);
  setRow(&rows, 20, 30, 30, 20, 20, 0.9f, 1.0f);  // same box, better: keeps, suppresses the 0.8 one
  const std::vector<CandidateBox> one = decodeRows(rows);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FLOAT_EQ(one[0].score, 0.9f);

  // Four well separated faces: the three best, in score order.
  rows = emptyRows();
  const float scores[] = {0.7f, 0.95f, 0.6f, 0.85f};
  for (int i = 0; i < 4; ++i) setRow(&rows, 100 * i, 16.0f + 32 * i, 64, 12, 12, scores[i], 1.0f);
  const std::vector<CandidateBox> three = decodeRows(rows);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_FLOAT_EQ(three[0].score, 0.95f);
  EXPECT_FLOAT_EQ(three[1].score, 0.85f);
  EXPECT_FLOAT_EQ(three[2].score, 0.7f);
}

TEST(DetectionDecoder, OverlapCountsPixelsInclusively) {
  // Boxes of width 0 count one pixel wide. Rows 0..9 and 2..11 on one column: areas 10 and 10,
  // intersection 8, IoU 8 / 12 > 0.4: suppressed. Rows 0..9 and 5..14: 5 / 15 = 0.33: both kept.
  for (auto [second, keptCount] : {std::pair{6.5f, 1u}, std::pair{9.5f, 2u}}) {
    std::vector<float> rows = emptyRows();
    setRow(&rows, 0, 10, 4.5f, 0, 9, 0.9f, 1.0f);
    setRow(&rows, 1, 10, second, 0, 9, 0.8f, 1.0f);
    EXPECT_EQ(decodeRows(rows).size(), keptCount) << second;
  }
  // 10 x 10 pixel boxes (width 9 edge to edge) side by side: offsets 6 and 5 overlap by 40 / 160 and
  // 50 / 150, at most 0.4, and both stay; offset 4 overlaps by 60 / 140 = 0.43 and is suppressed.
  for (auto [offset, keptCount] : {std::pair{6.0f, 2u}, std::pair{5.0f, 2u}, std::pair{4.0f, 1u}}) {
    std::vector<float> rows = emptyRows();
    setRow(&rows, 0, 20.0f, 20.0f, 9, 9, 0.9f, 1.0f);
    setRow(&rows, 1, 20.0f + offset, 20.0f, 9, 9, 0.8f, 1.0f);
    EXPECT_EQ(decodeRows(rows).size(), keptCount) << offset;
  }
}

TEST(DetectionDecoder, ShortOutputGivesNoBoxes) {
  std::vector<float> rows = emptyRows(1007);
  setRow(&rows, 0, 30, 30, 20, 20, 0.9f, 1.0f);
  EXPECT_TRUE(decodeRows(rows).empty());
  DetectionDecoder d;
  d.threshold = 0.55f;
  EXPECT_TRUE(d.decode(nullptr, 16128, 0, 0, 1.0f).empty());
}

// --- tracker ---

FaceBox box(int x1, int y1, int x2, int y2, float s = 0.9f) { return {x1, y1, x2, y2, s}; }

std::vector<FaceTrack> oneTrack(const FaceBox& b) {
  std::vector<FaceTrack> tracks;
  spawnTracks(&tracks, {b});
  return tracks;
}

TEST(FaceTracker, FirstFrameSpawnsAVisibleTrackPerDetection) {
  std::vector<FaceTrack> tracks;
  std::vector<FaceBox> unmatched;
  const std::vector<FaceBox> dets = {box(0, 0, 10, 10), box(50, 50, 70, 70, 0.7f)};
  associateDetections(dets, &unmatched, &tracks);
  EXPECT_EQ(unmatched.size(), 2u);
  updateTrackVisibility(dets, &tracks);
  spawnTracks(&tracks, unmatched);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_TRUE(tracks[1].visible);
  EXPECT_EQ(tracks[1].misses, 0);
  EXPECT_EQ(tracks[1].box, (std::vector<int32_t>{50, 50, 70, 70}));
  EXPECT_EQ(tracks[1].previousBox, tracks[1].box);
  EXPECT_EQ(tracks[1].derivative, std::vector<float>(4, 0.0f));
  EXPECT_FLOAT_EQ(tracks[1].score, 0.7f);
}

TEST(FaceTracker, HoldSmoothOrJumpByOverlap) {
  const float a = trackAlpha(0.35f);
  // IoU 1 (at least 0.8): the reported box stays; the filter state follows the detection.
  {
    std::vector<FaceTrack> t = oneTrack(box(100, 100, 200, 200));
    std::vector<FaceBox> unmatched;
    associateDetections({box(100, 100, 200, 200, 0.5f)}, &unmatched, &t);
    EXPECT_TRUE(unmatched.empty());
    EXPECT_EQ(t[0].box, (std::vector<int32_t>{100, 100, 200, 200}));
    EXPECT_FLOAT_EQ(t[0].score, 0.5f);
    // 0.81: the box still holds, the previous box and the derivative move.
    associateDetections({box(100, 100, 200, 210)}, &unmatched, &t);  // 10000 / 11000 = 0.909
    EXPECT_EQ(t[0].box[3], 200);
    EXPECT_EQ(t[0].previousBox[3], 210);
    EXPECT_FLOAT_EQ(t[0].derivative[3], a * 10.0f);
  }
  // IoU 0.6: each coordinate moves part of the way, about 0.61 of it at rest.
  {
    std::vector<FaceTrack> t = oneTrack(box(0, 0, 100, 100));
    std::vector<FaceBox> unmatched;
    associateDetections({box(25, 0, 125, 100)}, &unmatched, &t);  // 75 x 100 / (20000 - 7500) = 0.6
    const float d = a * 25.0f;
    const float b = trackAlpha(0.25f + 0.05f * d);
    EXPECT_EQ(t[0].box[0], static_cast<int32_t>(b * 25.0f));
    EXPECT_EQ(t[0].box[2], static_cast<int32_t>(b * 125.0f + (1.0f - b) * 100.0f));
    EXPECT_EQ(t[0].box[1], 0);
    EXPECT_EQ(t[0].previousBox, t[0].box);
    EXPECT_FLOAT_EQ(t[0].derivative[0], d);
    EXPECT_NEAR(trackAlpha(0.25f), 0.611f, 0.001f);
    EXPECT_GT(t[0].box[0], 15);  // more than the 0.61 at rest: the change itself speeds the filter up
    EXPECT_LT(t[0].box[0], 25);
  }
  // IoU 0.3: the track jumps and its derivatives reset.
  {
    std::vector<FaceTrack> t = oneTrack(box(0, 0, 100, 100));
    t[0].derivative = {1, 2, 3, 4};
    std::vector<FaceBox> unmatched;
    associateDetections({box(0, 54, 100, 154, 0.4f)}, &unmatched, &t);  // 4600 / 15400 = 0.299
    EXPECT_EQ(t[0].box, (std::vector<int32_t>{0, 54, 100, 154}));
    EXPECT_EQ(t[0].previousBox, t[0].box);
    EXPECT_EQ(t[0].derivative, std::vector<float>(4, 0.0f));
    EXPECT_FLOAT_EQ(t[0].score, 0.4f);
  }
  // Below 0.1: a new face.
  {
    std::vector<FaceTrack> t = oneTrack(box(0, 0, 100, 100));
    std::vector<FaceBox> unmatched;
    associateDetections({box(95, 95, 195, 195)}, &unmatched, &t);
    EXPECT_EQ(unmatched.size(), 1u);
    EXPECT_EQ(t[0].box, (std::vector<int32_t>{0, 0, 100, 100}));
  }
}

TEST(FaceTracker, EqualOverlapsUpdateTheEarlierTrack) {
  std::vector<FaceTrack> t = oneTrack(box(0, 0, 100, 100));
  spawnTracks(&t, {box(0, 0, 100, 100)});
  std::vector<FaceBox> unmatched;
  associateDetections({box(0, 0, 100, 100, 0.3f)}, &unmatched, &t);
  EXPECT_FLOAT_EQ(t[0].score, 0.3f);
  EXPECT_FLOAT_EQ(t[1].score, 0.9f);
}

TEST(FaceTracker, ZeroAreaBoxesNeverOverlap) {
  const int32_t a[4] = {5, 5, 5, 9};
  EXPECT_TRUE(std::isnan(trackIoU(a, a)));
  std::vector<FaceTrack> t = oneTrack(box(5, 5, 5, 9));
  std::vector<FaceBox> unmatched;
  associateDetections({box(5, 5, 5, 9)}, &unmatched, &t);
  EXPECT_EQ(unmatched.size(), 1u);
  updateTrackVisibility({box(5, 5, 5, 9)}, &t);
  EXPECT_FALSE(t[0].visible);
}

TEST(FaceTracker, VanishedFaceIsHiddenAtOnceAndRemovedOnItsTenthMiss) {
  std::vector<FaceTrack> t = oneTrack(box(0, 0, 100, 100));
  spawnTracks(&t, {box(300, 300, 400, 400)});
  for (int frame = 1; frame <= 9; ++frame) {
    // The second face stays; the first has vanished.
    updateTrackVisibility({box(300, 300, 400, 400)}, &t);
    ASSERT_EQ(t.size(), 2u) << frame;
    EXPECT_FALSE(t[0].visible);
    EXPECT_EQ(t[0].misses, frame);
    EXPECT_TRUE(t[1].visible);
  }
  updateTrackVisibility({box(300, 300, 400, 400)}, &t);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].box[0], 300);  // the successor of the removed track was examined too
  EXPECT_TRUE(t[0].visible);
  // A hidden track that gets its overlap back is shown again with its misses reset.
  updateTrackVisibility({}, &t);
  EXPECT_FALSE(t[0].visible);
  updateTrackVisibility({box(300, 300, 400, 410)}, &t);  // 0.909
  EXPECT_TRUE(t[0].visible);
  EXPECT_EQ(t[0].misses, 0);
}

}  // namespace
