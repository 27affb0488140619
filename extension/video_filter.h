// The video filter "lumeroid_cadeno": animated zoom, sway, face-lock and face-swelling effects rendered
// into the host's I420 frames in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extension/face_detector_adapter.h"
#include "extension/host_api.h"

namespace cadeno {

// The animation the "mode" property chooses. Any other value is accepted and animates nothing: the
// whole frame is resampled onto itself.
enum CadenoMode : int32_t {
  kModeOff = 0,                  // frames are not touched
  kModeHeartbeat = 1,            // zoom pulses (heart scales)
  kModeFrontBackBulge = 2,       // zoom pulses (front/back scales), nodding moves, face swelling
  kModeFrontBack = 3,            // zoom pulses (front/back scales)
  kModeSwayVertical = 4,         // vertical window sway
  kModeSwayHorizontal = 5,       // horizontal window sway
  kModeFaceLock = 6,             // crop window that keeps the face at (lockXRate, lockYRate)
  kModeFaceLockHorizontal = 7,   // the same for the horizontal place only
  kModeKeepTracks = 8,           // keeps the previous tracks, restarts their timing, no cycle length
};

// Results of processFrame.
constexpr int32_t kProcessDone = 0;
constexpr int32_t kProcessModeOff = 1;    // mode 0: nothing to do
constexpr int32_t kProcessNoFrame = 2;    // empty input reference
// The frame is left untouched and nothing is reported:
constexpr int32_t kProcessNotStarted = 3;  // no FilterControl yet (start not called)
constexpr int32_t kProcessBadFrame = 4;    // null buffer, or a side below 2 or above 32768 pixels
// The host gave no usable scratch frame (empty factory or frame, null buffer, wrong size): the frame is
// left untouched; mode and cost are still reported.
constexpr int32_t kProcessNoScratchFrame = 5;

// Keyframes. Zoom: the factor rises from 1 to peak and falls back to 1 over durationMs.
struct ZoomKey {
  float durationMs;
  float peak;
};
// Crop window of size `size` (fraction of the frame) swaying by (dx, dy) and back over durationMs.
struct MoveKey {
  float durationMs;
  float dx;
  float dy;
  float size;
};
// Face swelling starting startMs into the cycle, lasting durationMs, magnification fromScale to toScale.
struct BulgeKey {
  float startMs;
  float durationMs;
  float fromScale;
  float toScale;
};

// e(u) = 0.5 - 0.5 cos(pi u), in double precision from the single-precision u: the easing of every
// keyframe curve.
float easeCurve(float u);

// Longest "setProperty" value logged in full; longer values are cut at this length.
constexpr size_t kMaxLoggedValueBytes = 256;

// The filter. Abstract until wrapped in RefCountedObject (the provider creates it that way). Its state
// is public so that the host-side behaviour can be inspected; the host sees only halvora::VideoFilter.
class CadenoVideoFilter : public halvora::VideoFilter {
 public:
  // Builds the face detector adapter and initialises it; a detector that fails to build leaves a
  // working filter that never sees faces.
  CadenoVideoFilter();
  ~CadenoVideoFilter() override;
  CadenoVideoFilter(const CadenoVideoFilter&) = delete;
  CadenoVideoFilter& operator=(const CadenoVideoFilter&) = delete;

  // The host's filter interface (positions 5 to 20).
  int32_t fixedReplyA() override { return 1; }
  void ignoredCallA() override {}
  int32_t fixedReplyB() override { return 1; }
  int32_t setProperty(const char* key, const char* value) override;
  int32_t fixedReplyC() override { return 0; }
  int32_t fixedReplyD() override { return 1; }
  void ignoredCallB() override {}
  int32_t fixedReplyE() override { return 1; }
  int32_t fixedReplyF() override { return 1; }
  void fixedPairReplyA(uint32_t* a, bool* b) override;
  int32_t start(const halvora::Ref<halvora::FilterControl>& control) override;
  int32_t fixedReplyG() override { return 0; }
  void fixedPairReplyB(uint32_t* a, uint32_t* b) override;
  int32_t fixedReplyH() override { return 1; }
  int32_t processFrame(const halvora::Ref<halvora::VideoFrame>& in,
                       halvora::Ref<halvora::VideoFrame>& out) override;
  int32_t fixedReplyI() override { return 0; }

  // Selects mode m and restarts its animation at the beginning of the cycle; fills the tracks of modes
  // 1 to 5 from the current scale settings; mode 8 keeps the tracks.
  void setMode(int32_t m);
  // Moves the smoothed centre 20% of the way toward the target, clamped to 0.2 to 0.8 per axis.
  void smoothCentre(float* x, float* y, float tx, float ty);
  // Makes sure scratchFrame is a host frame of w x h (created from d through the control's frame
  // factory, reused while the size stays). False when the host gives no usable frame; the previous
  // scratch frame and its description then stay as they were.
  bool ensureScratchFrame(int32_t w, int32_t h, const halvora::FrameDesc* d);

  // --- state ---
  halvora::Ref<halvora::FilterControl> control;
  std::unique_ptr<FaceDetectorAdapter> adapter;
  halvora::Ref<halvora::RefCountedInterface> reservedRef;  // never set; released at destruction
  halvora::Ref<halvora::VideoFrame> scratchFrame;
  halvora::FrameDesc scratchDesc;
  // Smoothed face centre, fractions of the frame.
  float centreX = 0.5f;
  float centreY = 0.4f;
  // Where the face centre is to stand inside the crop window, fractions of the window.
  float targetX = 0.5f;
  float targetY = 0.35f;
  // Size of the last detected face box in pixels.
  float faceWidth = 0.2f;
  float faceHeight = 0.2f;
  // "configs" settings.
  float lockXRate = 0.5f;
  float lockYRate = 0.35f;
  float frontBackScale1 = 1.2f;
  float frontBackScale2 = 1.5f;
  float heartScale1 = 1.08f;
  float heartScale2 = 1.06f;
  // Animation timing on the vupo_time_ms clock; cycleStartMs 0 means not started.
  uint64_t cycleMs = 0;
  uint64_t cycleStartMs = 0;
  uint64_t zoomBaseMs = 0;
  uint64_t moveBaseMs = 0;
  int32_t moveIndex = 0;
  int32_t zoomIndex = 0;
  std::vector<ZoomKey> zoomKeys;
  std::vector<MoveKey> moveKeys;
  std::vector<BulgeKey> bulgeKeys;
  int32_t mode = kModeOff;
  // Quality steps the cost budget lowers, each once: 1 bulge warp / 0 plain zoom blend, then
  // 1 bilinear / 0 nearest resampling.
  int32_t warpQuality = 1;
  int32_t resampleQuality = 1;
  float budgetMs = 30.0f;
  // Faces of the current frame (kept to avoid an allocation per frame).
  std::vector<FaceBox> faces;

 private:
  // The planes of a frame (or of the scratch frame) in the host's I420 layout.
  struct FramePlanes {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int32_t w = 0;
    int32_t h = 0;
    halvora::I420Layout layout{};
  };
  // Origin and size of the move track's window (fractions of the frame) and the zoom track's factor.
  struct TrackWindow {
    float originX = 0.0f;
    float originY = 0.0f;
    float size = 1.0f;
    float zoom = 1.0f;
  };
  // The crop window in luma pixels.
  struct CropWindow {
    float x0, y0, cw, ch;
  };

  // The steps of processFrame, in their order.
  static FramePlanes framePlanes(const halvora::FrameDesc& d);
  bool faceStep(const halvora::FrameDesc* d, const FramePlanes& frame);
  uint64_t advanceCycle(uint64_t now);
  bool swellFace(const FramePlanes& frame, bool faceFound, uint64_t e, const halvora::FrameDesc* d);
  TrackWindow trackWindow(uint64_t e);
  CropWindow cropWindow(const TrackWindow& t, int32_t w, int32_t h) const;
  void resampleIntoScratch(const FramePlanes& frame, const CropWindow& c);
  void copyScratchBack(const FramePlanes& frame);
  void applyBudget(float cost);
  void reportFrame(float cost, uint64_t now);

  void log(const std::string& text) const;
};

}  // namespace cadeno
