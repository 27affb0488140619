// The per-frame path of the filter: face step, keyframe tracks, face swelling, crop and resampling,
// cost budget, reports and logs.
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

#include "extension/frame_check.h"
#include "extension/plane_kernels.h"
#include "extension/video_filter.h"

namespace cadeno {

namespace {

constexpr int32_t kLogLevel = 1;
// A track whose current key lies this far behind restarts from its first key instead of stepping.
constexpr uint64_t kTrackRestartMs = 20000;

bool isFaceMode(int32_t m) {
  return m == kModeFrontBackBulge || m == kModeFaceLock || m == kModeFaceLockHorizontal;
}

// Steps a track to the key that covers E and returns it, with xf = E - base as float. The tracks
// restart at each cycle boundary: when the cycle start advances, E drops below the base, the unsigned
// difference wraps to a huge value and the base and index reset.
template <class Key>
const Key& currentKey(const std::vector<Key>& keys, uint64_t e, uint64_t* base, int32_t* index,
                      float* xfOut) {
  const uint32_t last = static_cast<uint32_t>(keys.size() - 1);
  // After a pause E - base may span many cycles of keys, and the stepping walks through all of them:
  // with positive durations every step below the restart distance shortens E - base by at least 1 ms,
  // so no real track needs more steps than this. The bound only keeps a malformed track (a duration of
  // 0 or below) from looping for ever.
  const uint64_t maxSteps = kTrackRestartMs + 2;
  for (uint64_t step = 0;; ++step) {
    const uint64_t x = e - *base;
    if (static_cast<uint32_t>(*index) > last) *index = 0;
    const float xf = static_cast<float>(x);
    const Key& key = keys[static_cast<size_t>(*index)];
    if (key.durationMs >= xf || step >= maxSteps) {
      *xfOut = xf;
      return key;
    }
    if (x < kTrackRestartMs) {
      *base = e - static_cast<uint64_t>(std::trunc(xf - key.durationMs));
      *index += 1;
    } else {
      *base = e;
      *index = 0;
    }
  }
}

// Milliseconds as int32, truncated toward zero (a cost never comes near the limits).
int32_t truncatedMs(float cost) {
  if (!(cost > 0.0f)) return 0;
  if (cost >= 2147483520.0f) return INT32_MAX;
  return static_cast<int32_t>(cost);
}

}  // namespace

void CadenoVideoFilter::smoothCentre(float* x, float* y, float tx, float ty) {
  auto smooth = [](float* state, float target) {
    double t = target;
    if (t > 0.8) t = 0.8f;
    if (t < 0.2) t = 0.2f;
    *state = static_cast<float>(0.2 * t + 0.8 * static_cast<double>(*state));
  };
  smooth(x, tx);
  smooth(y, ty);
}

bool CadenoVideoFilter::ensureScratchFrame(int32_t w, int32_t h, const halvora::FrameDesc* d) {
  if (scratchFrame && scratchDesc.width == w && scratchDesc.height == h) return true;
  if (!control || d == nullptr) return false;
  // The new description is committed only once the host has delivered a frame of the size asked for.
  halvora::FrameDesc pending;
  std::memcpy(&pending, d, sizeof(pending));
  pending.data = nullptr;
  pending.dataWord = 0;
  halvora::Ref<halvora::VideoFrame> frame;
  {
    const halvora::Ref<halvora::FrameFactory> factory = control->getFrameFactory();
    if (!factory) return false;
    frame = factory->create(&pending, nullptr, 1);
  }
  if (!frame) return false;
  // The preset words keep what d held.
  frame->fillFrameDesc(&pending);
  if (pending.data == nullptr || pending.width != w || pending.height != h) return false;
  scratchFrame = std::move(frame);
  scratchDesc = pending;
  return true;
}

int32_t CadenoVideoFilter::processFrame(const halvora::Ref<halvora::VideoFrame>& in,
                                        halvora::Ref<halvora::VideoFrame>& out) {
  if (!in) return kProcessNoFrame;
  out = in;
  if (mode == kModeOff) return kProcessModeOff;
  // Without start there is no frame factory for the scratch frame and no one to report to.
  if (!control) return kProcessNotStarted;

  halvora::FrameDesc d;
  std::memset(&d, 0, sizeof(d));
  std::memcpy(d.presets, halvora::kFrameDescPresets, sizeof(d.presets));
  in->fillFrameDesc(&d);
  if (!isFrameUsable(d)) return kProcessBadFrame;
  const auto t0 = std::chrono::steady_clock::now();

  const FramePlanes frame = framePlanes(d);
  const bool faceFound = isFaceMode(mode) && faceStep(&d, frame);
  const uint64_t now = vupo_time_ms();
  const uint64_t e = advanceCycle(now);

  int32_t result = kProcessDone;
  if (mode != kModeOff) {
    if (!swellFace(frame, faceFound, e, &d)) result = kProcessNoScratchFrame;
    const CropWindow window = cropWindow(trackWindow(e), frame.w, frame.h);
    // A frame whose swelling found no scratch frame is left untouched altogether, as its result says,
    // even when the host delivers one now.
    if (result == kProcessDone && ensureScratchFrame(frame.w, frame.h, &d)) {
      resampleIntoScratch(frame, window);
      copyScratchBack(frame);
    } else {
      result = kProcessNoScratchFrame;
    }
  }

  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
  const float cost = static_cast<float>(ns) / 1e6f;
  applyBudget(cost);
  reportFrame(cost, now);
  return result;
}

CadenoVideoFilter::FramePlanes CadenoVideoFilter::framePlanes(const halvora::FrameDesc& d) {
  FramePlanes f;
  f.w = d.width;
  f.h = d.height;
  f.layout = halvora::i420Layout(f.w, f.h);
  f.y = d.data;
  f.u = d.data + f.layout.uOffset;
  f.v = d.data + f.layout.vOffset;
  return f;
}

// Face step: the adapter's detector finds at most three faces, best first; without a face modes 2, 6
// and 7 take their no-face path (centre drifting to the target, no swelling).
bool CadenoVideoFilter::faceStep(const halvora::FrameDesc* d, const FramePlanes& frame) {
  bool faceFound = false;
  faces.clear();
  (void)adapter->detect(d, &faces);
  if (!faces.empty()) {
    const FaceBox& box = faces.front();
    const int32_t cx = static_cast<int32_t>((static_cast<int64_t>(box.x1) + box.x2) / 2);
    const int32_t cy = static_cast<int32_t>((static_cast<int64_t>(box.y1) + box.y2) / 2);
    smoothCentre(&centreX, &centreY, static_cast<float>(cx) / static_cast<float>(frame.w),
                 static_cast<float>(cy) / static_cast<float>(frame.h));
    faceWidth = static_cast<float>(static_cast<int64_t>(box.x2) - box.x1);
    faceHeight = static_cast<float>(static_cast<int64_t>(box.y2) - box.y1);
    faceFound = true;
  } else {
    smoothCentre(&centreX, &centreY, targetX, targetY);
  }
  if (mode == kModeFaceLockHorizontal) {
    targetY = centreY;
  } else {
    targetX = lockXRate;
    targetY = lockYRate;
  }
  return faceFound;
}

// Cycle clock: the start advances by one cycle per frame at most, whatever time has passed. A clock
// that steps back before the cycle's start (a host clock reset, a wall clock set back) restarts the
// cycle there: the unsigned difference would wrap, and the start would run ahead by one cycle on every
// frame, freezing the animation. The tracks then restart too, as their base lies ahead of E.
uint64_t CadenoVideoFilter::advanceCycle(uint64_t now) {
  if (cycleStartMs == 0 || now < cycleStartMs) {
    cycleStartMs = now;
  } else if (now - cycleStartMs > cycleMs) {
    cycleStartMs += cycleMs;
  }
  return now - cycleStartMs;
}

// Face swelling: the frame itself is warped, the scratch frame only holds the unchanged copy. False
// when the swelling was due but the host gave no scratch frame.
bool CadenoVideoFilter::swellFace(const FramePlanes& frame, bool faceFound, uint64_t e,
                                  const halvora::FrameDesc* d) {
  // A box of width or height 0 has no region to swell (its radius would divide by zero).
  const bool faceHasArea = faceWidth != 0.0f && faceHeight != 0.0f;
  if (mode != kModeFrontBackBulge || !faceFound || !faceHasArea || bulgeKeys.empty()) return true;
  const float ef = static_cast<float>(e);
  const BulgeKey* key = nullptr;
  float s = 0.0f;
  for (const BulgeKey& k : bulgeKeys) {
    float sk = ef - k.startMs;
    // A key that starts later in the cycle is the tail of its run in the previous cycle.
    if (k.startMs > ef) sk += static_cast<float>(cycleMs);
    if (sk <= k.durationMs) {
      key = &k;
      s = sk;
      break;
    }
  }
  if (key == nullptr) return true;
  const float p = s / key->durationMs;
  const float u = (0.0 <= p && p <= 0.6) ? static_cast<float>(p / 0.6) : static_cast<float>((1.0 - p) / 0.4);
  const float strength = 0.6f * easeCurve(u);
  const float scale = key->fromScale + (key->toScale - key->fromScale) * easeCurve(p);
  if (!ensureScratchFrame(frame.w, frame.h, d)) return false;
  const FramePlanes scratch = framePlanes(scratchDesc);
  const float rxY = static_cast<float>(1.2 * static_cast<double>(faceWidth));
  const float ryY = static_cast<float>(1.2 * static_cast<double>(faceHeight));
  const float rxC = static_cast<float>(0.6 * static_cast<double>(faceWidth));
  const float ryC = static_cast<float>(0.6 * static_cast<double>(faceHeight));
  const int32_t cw = frame.w >> 1;
  const int32_t chh = frame.h >> 1;
  warpPlane(frame.y, scratch.y, frame.w, frame.w, frame.h, warpQuality, centreX, centreY, rxY, ryY,
            scale, strength);
  warpPlane(frame.u, scratch.u, cw, cw, chh, warpQuality, centreX, centreY, rxC, ryC, scale, strength);
  warpPlane(frame.v, scratch.v, cw, cw, chh, warpQuality, centreX, centreY, rxC, ryC, scale, strength);
  return true;
}

// The move and zoom tracks at cycle time e: the window's origin and size as fractions of the frame.
CadenoVideoFilter::TrackWindow CadenoVideoFilter::trackWindow(uint64_t e) {
  TrackWindow t;
  if (!moveKeys.empty()) {
    float xf = 0.0f;
    const MoveKey& key = currentKey(moveKeys, e, &moveBaseMs, &moveIndex, &xf);
    const float u = static_cast<double>(key.durationMs) / 2 > static_cast<double>(xf)
                        ? 2.0f * xf / key.durationMs
                        : 1.0f - 2.0f * (xf - key.durationMs / 2.0f) / key.durationMs;
    const float eu = easeCurve(u);
    const double centred = 0.5 - 0.5 * static_cast<double>(key.size);
    t.originX = static_cast<float>(centred + static_cast<double>(key.dx * eu));
    t.originY = static_cast<float>(centred + static_cast<double>(key.dy * eu));
    t.size = key.size;
  }
  if (!zoomKeys.empty()) {
    float xf = 0.0f;
    const ZoomKey& key = currentKey(zoomKeys, e, &zoomBaseMs, &zoomIndex, &xf);
    if (static_cast<double>(key.durationMs) / 2 > static_cast<double>(xf)) {
      t.zoom = (key.peak - 1.0f) * easeCurve(2.0f * xf / key.durationMs) + 1.0f;
    } else {
      t.zoom = key.peak - (key.peak - 1.0f) * easeCurve(2.0f * (xf - key.durationMs / 2.0f) / key.durationMs);
    }
  }
  return t;
}

// The crop window in luma pixels: the face-lock window in modes 6 and 7, else the track window zoomed
// about its centre; bounded to the frame.
CadenoVideoFilter::CropWindow CadenoVideoFilter::cropWindow(const TrackWindow& t, int32_t w,
                                                            int32_t h) const {
  float originX = t.originX;
  float originY = t.originY;
  float size = t.size;
  if (mode == kModeFaceLock || mode == kModeFaceLockHorizontal) {
    // The largest window that keeps the face centre at the target inside the frame.
    const float cx = centreX;
    const float cy = centreY;
    const float tx = targetX;
    const float ty = targetY;
    const float sy = cy >= ty ? (1.0f - cy) / (1.0f - ty) : cy / ty;
    const float sx = cx >= tx ? (1.0f - cx) / (1.0f - tx) : cx / tx;
    size = sx < sy ? sx : sy;
    originX = cx - tx * size;
    originY = cy - ty * size;
  } else {
    const float zoomed = size / t.zoom;
    const double half = (static_cast<double>(size) - static_cast<double>(zoomed)) / 2;
    originX = static_cast<float>(static_cast<double>(originX) + half);
    originY = static_cast<float>(static_cast<double>(originY) + half);
    size = zoomed;
  }
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  const float ox = fw * originX;
  const float oy = fh * originY;
  CropWindow c;
  c.x0 = ox > 0.0f ? ox : 0.0f;  // NaN gives 0
  c.y0 = oy > 0.0f ? oy : 0.0f;
  c.cw = size * fw;
  c.ch = size * fh;
  // Unbounded settings (a zoom peak of 0 or below 1, lock rates outside 0..1) can make the window
  // larger than the frame, empty, negative or not finite. Such a window becomes the whole frame; a
  // valid one is clamped into the plane. (The resamplers clamp every sample to the plane as well, so
  // no window makes them leave the host's buffer.)
  if (!std::isfinite(c.x0) || !std::isfinite(c.y0) || !std::isfinite(c.cw) || !std::isfinite(c.ch) ||
      !(c.cw > 0.0f) || !(c.ch > 0.0f)) {
    c.x0 = 0.0f;
    c.y0 = 0.0f;
    c.cw = fw;
    c.ch = fh;
  }
  if (c.cw > fw) c.cw = fw;
  if (c.ch > fh) c.ch = fh;
  // A window that ends at the frame's edge (face lock builds it so, a sway reaches it) can come out a
  // few ulps past it through rounding alone; it is used as computed, since the resamplers clamp the
  // neighbour past the edge. Only a window reaching further than that is moved back inside.
  const float slack = 1.0f / 65536.0f;
  if (c.x0 > fw - c.cw + fw * slack) c.x0 = fw - c.cw;
  if (c.y0 > fh - c.ch + fh * slack) c.y0 = fh - c.ch;
  return c;
}

// The window of each plane resampled to the whole scratch plane (chroma at half the luma window).
void CadenoVideoFilter::resampleIntoScratch(const FramePlanes& frame, const CropWindow& c) {
  const FramePlanes scratch = framePlanes(scratchDesc);
  const int32_t cwid = frame.layout.chromaWidth;
  const int32_t chei = frame.layout.chromaHeight;
  resamplePlane(frame.y, frame.w, frame.h, scratch.y, frame.w, frame.h, resampleQuality, c.x0, c.y0,
                c.cw, c.ch);
  resamplePlane(frame.u, cwid, chei, scratch.u, cwid, chei, resampleQuality, c.x0 / 2.0f, c.y0 / 2.0f,
                c.cw / 2.0f, c.ch / 2.0f);
  resamplePlane(frame.v, cwid, chei, scratch.v, cwid, chei, resampleQuality, c.x0 / 2.0f, c.y0 / 2.0f,
                c.cw / 2.0f, c.ch / 2.0f);
}

void CadenoVideoFilter::copyScratchBack(const FramePlanes& frame) {
  const FramePlanes scratch = framePlanes(scratchDesc);
  std::memcpy(frame.y, scratch.y, frame.layout.ySize);
  std::memcpy(frame.u, scratch.u, frame.layout.chromaSize);
  std::memcpy(frame.v, scratch.v, frame.layout.chromaSize);
}

// Each frame over budget lowers one quality step, the warp first; the lowering is logged.
void CadenoVideoFilter::applyBudget(float cost) {
  if (!(cost > budgetMs)) return;
  bool lowered = false;
  if (warpQuality != 0) {
    warpQuality = 0;
    lowered = true;
  } else if (resampleQuality != 0) {
    resampleQuality = 0;
    lowered = true;
  }
  if (lowered) {
    std::ostringstream line;
    line << "CadenoVideoFilter costtime has exceeded limit: " << cost << " ms";
    log(line.str());
  }
}

// Mode and cost to the host; the cost line about once every five seconds of the clock.
void CadenoVideoFilter::reportFrame(float cost, uint64_t now) {
  control->report(halvora::kReportMode, mode);
  control->report(halvora::kReportCostMs, truncatedMs(cost));
  if (now % 5000 <= 29) {
    std::ostringstream line;
    line << "CadenoVideoFilter costtime: " << cost << " ms";
    log(line.str());
  }
}

}  // namespace cadeno
