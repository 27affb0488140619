/*
 * Keeps face boxes steady from frame to frame. A frame's detections first update the tracks they
 * overlap, and those that fit none are set aside. The same detections then decide, against the
 * updated boxes, which tracks stay visible, and the leftovers become new tracks last, so a new
 * track is not tested for visibility in the frame that made it. All state lives in the caller's
 * track vector.
 */
#include "detector/face_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

inline void corners(const FaceBox& b, int32_t out[4]) {
  out[0] = b.x1;
  out[1] = b.y1;
  out[2] = b.x2;
  out[3] = b.y2;
}

}  // namespace

// previousBox starts equal to box and the derivative at zero, so the first matched frame measures
// its change from the box that made the track.
FaceTrack::FaceTrack(const int32_t* values, int32_t n, float s)
    : box(values, values + n), score(s), count(n), previousBox(values, values + n),
      derivative(static_cast<size_t>(n), 0.0f) {}

float trackAlpha(float cutoff) {
  const float f = static_cast<float>(static_cast<double>(cutoff) * 6.283185308);
  return f / (f + 1.0f);
}

float trackIoU(const int32_t a[4], const int32_t b[4]) {
  // int32 arithmetic as the tracker defines it; boxes come clamped to the frame (at most 32768 pixels a
  // side), so no product leaves the range. Wider values are computed in 64 bits rather than wrap.
  const int64_t iw = std::max<int64_t>(0, int64_t{std::min(a[2], b[2])} - std::max(a[0], b[0]));
  const int64_t ih = std::max<int64_t>(0, int64_t{std::min(a[3], b[3])} - std::max(a[1], b[1]));
  const int64_t inter = iw * ih;
  const int64_t areaA = (int64_t{a[2]} - a[0]) * (int64_t{a[3]} - a[1]);
  const int64_t areaB = (int64_t{b[2]} - b[0]) * (int64_t{b[3]} - b[1]);
  return static_cast<float>(inter) / static_cast<float>(areaA + areaB - inter);
}

bool associateDetections(const std::vector<FaceBox>& detections, std::vector<FaceBox>* unmatched,
                         std::vector<FaceTrack>* tracks) {
  unmatched->clear();
  for (const FaceBox& d : detections) {
    int32_t db[4];
    corners(d, db);
    float best = 0.0f;
    // Slot 0 is only a placeholder: index is used only where best is at least 0.1, and by then a
    // real track has set it.
    size_t index = 0;
    for (size_t i = 0; i < tracks->size(); ++i) {
      const float v = trackIoU(db, (*tracks)[i].box.data());
      if (v > best) {  // NaN never wins
        best = v;
        index = i;
      }
    }
    if (static_cast<double>(best) >= 0.8) {
      FaceTrack& t = (*tracks)[index];
      const float a = trackAlpha(t.derivativeCutoff);
      for (int k = 0; k < 4; ++k) {
        // The change is taken before previousBox moves on. box itself stays as it was, so small
        // shifts do not show in the reported position.
        t.derivative[k] = (1.0f - a) * t.derivative[k] + a * static_cast<float>(db[k] - t.previousBox[k]);
        t.previousBox[k] = db[k];
      }
      t.score = d.score;
    } else if (best >= 0.5f) {
      FaceTrack& t = (*tracks)[index];
      const float a = trackAlpha(t.derivativeCutoff);
      for (int k = 0; k < 4; ++k) {
        const float dk = (1.0f - a) * t.derivative[k] + a * static_cast<float>(db[k] - t.previousBox[k]);
        // Faster motion raises the cutoff and so the weight of the new value. From 100 to 110 with
        // no earlier derivative, dk is about 6.87, c 0.594 and b 0.789, giving 107.
        const float c = t.minCutoff + t.beta * std::fabs(dk);
        const float b = trackAlpha(c);
        const float v = b * static_cast<float>(db[k]) + (1.0f - b) * static_cast<float>(t.previousBox[k]);
        // Between two int32 coordinates, so the truncation stays in range.
        t.box[k] = t.previousBox[k] = static_cast<int32_t>(v);
        t.derivative[k] = dk;
      }
      t.score = d.score;
    } else if (static_cast<double>(best) >= 0.1) {
      FaceTrack& t = (*tracks)[index];
      for (int k = 0; k < 4; ++k) {
        t.box[k] = t.previousBox[k] = db[k];
        t.derivative[k] = 0.0f;
      }
      t.score = d.score;
    } else {
      unmatched->push_back(d);
    }
  }
  return true;
}

bool updateTrackVisibility(const std::vector<FaceBox>& detections, std::vector<FaceTrack>* tracks) {
  for (size_t i = 0; i < tracks->size();) {
    FaceTrack& t = (*tracks)[i];
    float m = 0.0f;
    for (const FaceBox& d : detections) {
      int32_t db[4];
      corners(d, db);
      m = std::max(m, trackIoU(db, t.box.data()));  // a NaN overlap leaves m as it was
    }
    if (static_cast<double>(m) < 0.55) {
      t.visible = false;
      const int32_t before = t.misses++;
      if (before >= 9) {
        tracks->erase(tracks->begin() + static_cast<ptrdiff_t>(i));
        // The erase moved the next track into slot i, so i must not advance.
        continue;
      }
    } else {
      t.misses = 0;
      t.visible = true;
    }
    ++i;
  }
  return true;
}

bool spawnTracks(std::vector<FaceTrack>* tracks, const std::vector<FaceBox>& unmatched) {
  for (const FaceBox& d : unmatched) {
    int32_t db[4];
    corners(d, db);
    tracks->emplace_back(db, 4, d.score);
  }
  return true;
}
