// The box tracker: one FaceTrack per face seen in recent frames, updated from each frame's detections
// (keep, One Euro smoothing, or jump, by overlap), hidden and finally dropped when no detection supports
// it. Box coordinates are int32 frame pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "detector/face_box.h"

struct FaceTrack {
  FaceTrack(const int32_t* values, int32_t count, float score);

  std::vector<int32_t> box;          // the reported box {x1, y1, x2, y2}
  int32_t misses = 0;                // consecutive frames without a supporting detection
  bool visible = true;               // the track is reported
  float score;                       // score of the last matched detection
  float minCutoff = 0.25f;           // One Euro minimum cutoff
  float derivativeCutoff = 0.35f;    // cutoff of the derivative filter
  float beta = 0.05f;                // One Euro speed coefficient
  int32_t count;                     // values per box
  std::vector<int32_t> previousBox;  // last value per coordinate fed to the filter
  std::vector<float> derivative;     // filtered change per coordinate and frame
};

// One Euro smoothing factor for a sampling period of one frame: f / (f + 1), f = c x 2 pi.
float trackAlpha(float cutoff);
// Overlap without the one-pixel convention; NaN for two boxes of zero area (never counts as overlap).
float trackIoU(const int32_t a[4], const int32_t b[4]);

// Matches each detection to the track it overlaps most and updates that track: at least 0.8 hold the
// box (the filter state follows), at least 0.5 smooth, at least 0.1 jump; below, the detection goes to
// unmatched. Returns true.
bool associateDetections(const std::vector<FaceBox>& detections, std::vector<FaceBox>* unmatched,
                         std::vector<FaceTrack>* tracks);
// Hides a track that no detection overlaps by 0.55 and removes it on its tenth such frame in a row;
// shows it again (misses reset) otherwise. Returns true.
bool updateTrackVisibility(const std::vector<FaceBox>& detections, std::vector<FaceTrack>* tracks);
// A new visible track per unmatched detection. Returns true.
bool spawnTracks(std::vector<FaceTrack>* tracks, const std::vector<FaceBox>& unmatched);
