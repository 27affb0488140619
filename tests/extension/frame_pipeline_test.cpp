// The per-frame path, driven through the in-test host: results and reports, keyframe windows,
// face-driven modes (with a stand-in detector), the cost budget, scratch-frame failures, and windows
// and frames that must never take the filter outside the host's buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extension/plane_kernels.h"
#include "extension/video_filter.h"
#include "tests/extension/support/fake_host.h"

namespace {

using cadeno::CadenoVideoFilter;
using halvora::Ref;

constexpr int32_t kW = 80;
constexpr int32_t kH = 60;
// Start of the test clock: not 0 (which means "cycle not started") and away from the 5-second marks
// at which the cost line is logged.
constexpr uint64_t kT0 = 100100;

void paint(fake::Frame& f) {
  const halvora::I420Layout l = halvora::i420Layout(f.width, f.height);
  uint8_t* d = f.data();
  for (int32_t y = 0; y < f.height; ++y) {
    for (int32_t x = 0; x < f.width; ++x) d[y * f.width + x] = static_cast<uint8_t>(16 + 2 * x + y);
  }
  for (int32_t y = 0; y < l.chromaHeight; ++y) {
    for (int32_t x = 0; x < l.chromaWidth; ++x) {
      d[l.uOffset + y * l.chromaWidth + x] = static_cast<uint8_t>(64 + x + y);
      d[l.vOffset + y * l.chromaWidth + x] = static_cast<uint8_t>(200 - x - y);
    }
  }
}

// The three planes of picture cropped to the window (in luma pixels) and resampled bilinearly.
std::vector<uint8_t> cropped(const std::vector<uint8_t>& picture, int32_t w, int32_t h, float x0, float y0,
                             float cw, float ch) {
  const halvora::I420Layout l = halvora::i420Layout(w, h);
  std::vector<uint8_t> out(picture.size());
  cadeno::resamplePlane(picture.data(), w, h, out.data(), w, h, 1, x0, y0, cw, ch);
  for (uint64_t off : {l.uOffset, l.vOffset}) {
    cadeno::resamplePlane(picture.data() + off, l.chromaWidth, l.chromaHeight, out.data() + off,
                          l.chromaWidth, l.chromaHeight, 1, x0 / 2, y0 / 2, cw / 2, ch / 2);
  }
  return out;
}

int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 1000;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() : filter(fake::makeFilter()) {
    fake::globals().nowMs = kT0;
    // The cost is wall-clock time, which under an emulator (and more so under the sanitizers) can
    // pass the 30 ms budget and lower the quality mid-test; tests of the budget set it themselves.
    filter->budgetMs = 1e9f;
  }

  void start() {
    filter->start(Ref<halvora::FilterControl>(&control));
    control.clear();
  }
  // A fake detector that returns these boxes from now on.
  fake::FaceAdapter* useFaces(std::vector<FaceBox> boxes) {
    auto* a = new fake::FaceAdapter();
    a->boxes = std::move(boxes);
    filter->adapter.reset(a);
    return a;
  }
  int32_t run(fake::Frame& frame, uint64_t now) {
    fake::globals().nowMs = now;
    Ref<halvora::VideoFrame> in(&frame);
    Ref<halvora::VideoFrame> out;
    const int32_t r = filter->processFrame(in, out);
    EXPECT_EQ(out.get(), &frame);
    return r;
  }
  // A freshly painted frame run at time now; returns the result code.
  int32_t runPainted(fake::Frame& frame, uint64_t now) {
    paint(frame);
    return run(frame, now);
  }

  fake::FilterControl control;
  Ref<CadenoVideoFilter> filter;
};

TEST_F(PipelineTest, NoFrameModeOffAndNotStartedLeaveEverythingAlone) {
  fake::Frame frame(kW, kH);
  paint(frame);
  const std::vector<uint8_t> before = frame.contents();
  fake::Frame other(kW, kH);
  Ref<halvora::VideoFrame> out(&other);
  // No input frame: 2, out untouched.
  EXPECT_EQ(filter->processFrame(Ref<halvora::VideoFrame>(), out), cadeno::kProcessNoFrame);
  EXPECT_EQ(out.get(), &other);
  // Mode 0 before and after start: 1, out = in.
  EXPECT_EQ(run(frame, kT0), cadeno::kProcessModeOff);
  start();
  EXPECT_EQ(run(frame, kT0), cadeno::kProcessModeOff);
  EXPECT_TRUE(control.reports.empty());
  EXPECT_EQ(frame.contents(), before);
  EXPECT_EQ(frame.count, 0);  // every reference taken was dropped
}

TEST_F(PipelineTest, ProcessFrameBeforeStartIsRefused) {
  filter->setMode(4);
  fake::Frame frame(kW, kH);
  paint(frame);
  const std::vector<uint8_t> before = frame.contents();
  EXPECT_EQ(run(frame, kT0 + 500), cadeno::kProcessNotStarted);
  EXPECT_EQ(frame.contents(), before);
  EXPECT_EQ(filter->cycleStartMs, 0u);
}

TEST_F(PipelineTest, UnusableFramesAreLeftUntouchedWithoutReports) {
  start();
  filter->setMode(4);
  struct Case {
    bool nullData;
    int32_t w, h;
  };
  for (const Case& c : {Case{true, kW, kH}, Case{false, 1, kH}, Case{false, kW, 1}, Case{false, 0, 0},
                        Case{false, -2, kH}, Case{false, 32770, 2}, Case{false, 2, 32770},
                        Case{false, 65536, 65536}}) {
    fake::Frame frame(kW, kH);
    paint(frame);
    const std::vector<uint8_t> before = frame.contents();
    frame.nullData = c.nullData;
    frame.reportedWidth = c.w;
    frame.reportedHeight = c.h;
    EXPECT_EQ(run(frame, kT0 + 500), cadeno::kProcessBadFrame) << c.w << "x" << c.h;
    EXPECT_EQ(frame.contents(), before);
    EXPECT_TRUE(frame.guardsIntact());
  }
  EXPECT_TRUE(control.reports.empty());
  EXPECT_EQ(control.factory.creates, 0);
}

TEST_F(PipelineTest, HeartbeatZoomPeaksAndReturnsToTheWholeFrame) {
  start();
  filter->setProperty("mode", "1");
  control.clear();
  fake::Frame frame(kW, kH);
  struct Step {
    uint64_t e;
    float zoom;
  };
  for (const Step& s : {Step{0, 1.0f}, Step{175, 1.08f}, Step{525, 1.06f}, Step{700, 1.0f}}) {
    paint(frame);
    const std::vector<uint8_t> before = frame.contents();
    EXPECT_EQ(run(frame, kT0 + s.e), cadeno::kProcessDone);
    if (s.zoom == 1.0f) {
      EXPECT_EQ(frame.contents(), before) << "E " << s.e;  // whole window, whole positions
    } else {
      const float size = 1.0f / s.zoom;
      const float origin = (1.0f - size) / 2;
      const auto want = cropped(before, kW, kH, origin * kW, origin * kH, size * kW, size * kH);
      EXPECT_LE(maxDifference(frame.contents(), want), 1) << "E " << s.e;
      EXPECT_NE(frame.contents(), before);
    }
    EXPECT_TRUE(frame.guardsIntact());
  }
  ASSERT_EQ(control.reports.size(), 8u);
  for (size_t i = 0; i < control.reports.size(); i += 2) {
    EXPECT_EQ(control.reports[i].id, 992);
    EXPECT_EQ(control.reports[i].value, 1);
    EXPECT_EQ(control.reports[i + 1].id, 993);
    EXPECT_GE(control.reports[i + 1].value, 0);
  }
  // One scratch frame for the whole run, made from the frame's description.
  EXPECT_EQ(control.factory.creates, 1);
  EXPECT_TRUE(control.factory.argumentsAsExpected);
  EXPECT_TRUE(frame.presetsSeen);
}

// The window of the tracks at cycle time e, written from the formulas with their precisions (double
// where they say so, float elsewhere) for frames that follow each other within one cycle: the current
// key is then the first whose duration reaches e minus the durations before it.
float refEase(float u) { return static_cast<float>(0.5 - 0.5 * std::cos(3.14159265358979323846 * static_cast<double>(u))); }

struct RefWindow {
  float x0, y0, cw, ch;
};

RefWindow refTrackWindow(const CadenoVideoFilter& f, uint64_t e, int32_t w, int32_t h) {
  float ox = 0.0f;
  float oy = 0.0f;
  float size = 1.0f;
  if (!f.moveKeys.empty()) {
    uint64_t base = 0;
    size_t k = 0;
    while (f.moveKeys[k].durationMs < static_cast<float>(e - base)) base += static_cast<uint64_t>(f.moveKeys[k++].durationMs);
    const cadeno::MoveKey& key = f.moveKeys[k];
    const float xf = static_cast<float>(e - base);
    const float u = static_cast<double>(key.durationMs) / 2 > static_cast<double>(xf)
                        ? 2.0f * xf / key.durationMs
                        : 1.0f - 2.0f * (xf - key.durationMs / 2.0f) / key.durationMs;
    const float eu = refEase(u);
    ox = static_cast<float>((0.5 - 0.5 * static_cast<double>(key.size)) + static_cast<double>(key.dx * eu));
    oy = static_cast<float>((0.5 - 0.5 * static_cast<double>(key.size)) + static_cast<double>(key.dy * eu));
    size = key.size;
  }
  float zoom = 1.0f;
  if (!f.zoomKeys.empty()) {
    uint64_t base = 0;
    size_t k = 0;
    while (f.zoomKeys[k].durationMs < static_cast<float>(e - base)) base += static_cast<uint64_t>(f.zoomKeys[k++].durationMs);
    const cadeno::ZoomKey& key = f.zoomKeys[k];
    const float xf = static_cast<float>(e - base);
    zoom = static_cast<double>(key.durationMs) / 2 > static_cast<double>(xf)
               ? (key.peak - 1.0f) * refEase(2.0f * xf / key.durationMs) + 1.0f
               : key.peak - (key.peak - 1.0f) * refEase(2.0f * (xf - key.durationMs / 2.0f) / key.durationMs);
  }
  const float zoomed = size / zoom;
  ox = static_cast<float>(static_cast<double>(ox) + (static_cast<double>(size) - static_cast<double>(zoomed)) / 2);
  oy = static_cast<float>(static_cast<double>(oy) + (static_cast<double>(size) - static_cast<double>(zoomed)) / 2);
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  return {fw * ox > 0.0f ? fw * ox : 0.0f, fh * oy > 0.0f ? fh * oy : 0.0f, zoomed * fw, zoomed * fh};
}

// Every animated mode through one cycle, frame after frame, byte for byte against the resampling of
// the reference window.
TEST_F(PipelineTest, TrackWindowsFollowTheirFormulasExactly) {
  start();
  // Steps of 25 ms reach the keys' midpoints and ends (175, 350, 500, 975, ...).
  constexpr int32_t w = 160;
  constexpr int32_t h = 90;
  for (int32_t m : {1, 2, 3, 4, 5}) {
    filter->setMode(m);
    fake::Frame frame(w, h);
    const uint64_t t0 = kT0 + 100000 * static_cast<uint64_t>(m);
    for (uint64_t e = 0; e < filter->cycleMs; e += 25) {
      paint(frame);
      const std::vector<uint8_t> before = frame.contents();
      EXPECT_EQ(run(frame, t0 + e), cadeno::kProcessDone);
      const RefWindow r = refTrackWindow(*filter, e, w, h);
      ASSERT_TRUE(frame.contents() == cropped(before, w, h, r.x0, r.y0, r.cw, r.ch)) << "mode " << m << " E " << e;
    }
  }
}

TEST_F(PipelineTest, VerticalSwayMovesTheWindow) {
  start();
  filter->setMode(4);
  fake::Frame frame(kW, kH);
  runPainted(frame, kT0);  // starts the cycle
  struct Step {
    uint64_t e;
    float x, y;
  };
  // Halfway through the first key the window of size 0.8 is lowest; at its end it is centred again.
  for (const Step& s : {Step{500, 0.1f, 0.2f}, Step{1000, 0.1f, 0.1f}}) {
    paint(frame);
    const std::vector<uint8_t> before = frame.contents();
    EXPECT_EQ(run(frame, kT0 + s.e), cadeno::kProcessDone);
    const auto want = cropped(before, kW, kH, s.x * kW, s.y * kH, 0.8f * kW, 0.8f * kH);
    EXPECT_LE(maxDifference(frame.contents(), want), 1) << "E " << s.e;
  }
}

TEST_F(PipelineTest, PauseLongerThanACycleAdvancesTheCycleOnce) {
  start();
  filter->setMode(4);
  fake::Frame frame(kW, kH);
  runPainted(frame, kT0);
  runPainted(frame, kT0 + 500);
  runPainted(frame, kT0 + 30000);
  EXPECT_EQ(filter->cycleStartMs, kT0 + 4800);
  // E lies far beyond the base now: the track restarted at its first key.
  EXPECT_EQ(filter->moveIndex, 0);
  EXPECT_EQ(filter->moveBaseMs, 30000u - 4800u);
}

// A clock that steps back before the cycle's start (a host clock reset) restarts the cycle there, and
// the tracks with it: half a second later the sway window is that of E = 500 again. (Had the unsigned
// difference wrapped, the start would run ahead one cycle per frame and the window stay frozen.)
TEST_F(PipelineTest, ClockSteppingBackRestartsTheCycle) {
  start();
  filter->setMode(4);
  constexpr int32_t w = 160;
  constexpr int32_t h = 90;
  fake::Frame frame(w, h);
  runPainted(frame, kT0);
  runPainted(frame, kT0 + 2500);  // inside the third key
  EXPECT_EQ(filter->moveIndex, 2);
  const uint64_t back = kT0 - 1000;
  runPainted(frame, back);
  EXPECT_EQ(filter->cycleStartMs, back);
  for (uint64_t e : {500u, 1000u, 2500u}) {
    paint(frame);
    const std::vector<uint8_t> before = frame.contents();
    EXPECT_EQ(run(frame, back + e), cadeno::kProcessDone);
    EXPECT_EQ(filter->cycleStartMs, back) << "E " << e;
    const RefWindow r = refTrackWindow(*filter, e, w, h);
    EXPECT_TRUE(frame.contents() == cropped(before, w, h, r.x0, r.y0, r.cw, r.ch)) << "E " << e;
  }
}

// After a pause of 15 s in mode 1 the cycle start advances once (E = 13300) and the zoom track walks
// through seven whole cycles of its three keys (23 steps) to the third key, which began at 12600:
// its peak is 1, so the frame comes back unchanged.
TEST_F(PipelineTest, PauseOfManyKeysStepsThroughAllOfThem) {
  start();
  filter->setMode(1);
  fake::Frame frame(kW, kH);
  runPainted(frame, kT0);
  paint(frame);
  const std::vector<uint8_t> before = frame.contents();
  EXPECT_EQ(run(frame, kT0 + 15000), cadeno::kProcessDone);
  EXPECT_EQ(filter->cycleStartMs, kT0 + 1700);
  EXPECT_EQ(filter->zoomIndex, 2);
  EXPECT_EQ(filter->zoomBaseMs, 12600u);
  EXPECT_EQ(frame.contents(), before);
}

TEST_F(PipelineTest, KeepTracksRepeatsThePreviousKeys) {
  start();
  fake::Frame a(kW, kH);
  filter->setMode(1);
  runPainted(a, kT0);
  runPainted(a, kT0 + 175);
  const std::vector<uint8_t> heartbeat = a.contents();
  filter->setMode(8);
  fake::Frame b(kW, kH);
  runPainted(b, kT0 + 1000);
  runPainted(b, kT0 + 1175);
  EXPECT_EQ(b.contents(), heartbeat);
  EXPECT_EQ(filter->cycleMs, 0u);
}

TEST_F(PipelineTest, FaceLockPutsTheFaceAtTheTarget) {
  start();
  fake::FaceAdapter* faces = useFaces({{30, 14, 50, 34, 0.9f}});  // centre (40, 24) = (0.5, 0.4)
  filter->setMode(6);
  fake::Frame frame(kW, kH);
  paint(frame);
  const std::vector<uint8_t> before = frame.contents();
  EXPECT_EQ(run(frame, kT0), cadeno::kProcessDone);
  EXPECT_EQ(faces->calls, 1);
  EXPECT_NEAR(filter->centreX, 0.5f, 1e-6f);
  EXPECT_NEAR(filter->centreY, 0.4f, 1e-6f);
  EXPECT_FLOAT_EQ(filter->faceWidth, 20.0f);
  EXPECT_FLOAT_EQ(filter->faceHeight, 20.0f);
  // S = 0.6 / 0.65: the window's top at 0.4 - 0.35 S, its bottom at the bottom of the frame.
  const float s = 0.6f / 0.65f;
  const auto want = cropped(before, kW, kH, (0.5f - 0.5f * s) * kW, (0.4f - 0.35f * s) * kH, s * kW, s * kH);
  EXPECT_LE(maxDifference(frame.contents(), want), 1);
  EXPECT_NEAR((0.4f - 0.35f * s + s), 1.0f, 1e-6f);
  ASSERT_EQ(control.reports.size(), 2u);
  EXPECT_EQ(control.reports[0].value, 6);
}

// Face-lock windows end at the frame's edge by construction, and rounding can put them a few ulps
// past it: they are resampled as computed (the resamplers clamp the neighbour past the edge), byte for
// byte, not shifted back. Centres across the range, on a frame with an odd size too.
TEST_F(PipelineTest, FaceLockWindowsAtTheEdgeAreUsedAsComputed) {
  start();
  filter->setMode(6);  // no faces: the centre drifts toward the target (0.5, 0.35)
  for (const auto& size : {std::pair<int32_t, int32_t>{80, 60}, {321, 181}}) {
    fake::Frame frame(size.first, size.second);
    const float fw = static_cast<float>(size.first);
    const float fh = static_cast<float>(size.second);
    for (int i = 0; i < 48; ++i) {
      filter->centreX = 0.2f + 0.0125f * static_cast<float>(i);
      filter->centreY = 0.8f - 0.0125f * static_cast<float>(i);
      paint(frame);
      const std::vector<uint8_t> before = frame.contents();
      EXPECT_EQ(run(frame, kT0 + 40 * i), cadeno::kProcessDone);
      const float cx = filter->centreX;
      const float cy = filter->centreY;
      const float sy = cy >= 0.35f ? (1.0f - cy) / (1.0f - 0.35f) : cy / 0.35f;
      const float sx = cx >= 0.5f ? (1.0f - cx) / (1.0f - 0.5f) : cx / 0.5f;
      const float s = sx < sy ? sx : sy;
      const float ox = fw * (cx - 0.5f * s);
      const float oy = fh * (cy - 0.35f * s);
      const auto want = cropped(before, size.first, size.second, ox > 0 ? ox : 0, oy > 0 ? oy : 0, s * fw, s * fh);
      ASSERT_EQ(frame.contents(), want) << size.first << "x" << size.second << " centre " << cx << ", " << cy;
    }
  }
}

TEST_F(PipelineTest, HorizontalFaceLockKeepsTheVerticalPlace) {
  start();
  useFaces({{30, 14, 50, 34, 0.9f}});
  filter->setMode(7);
  fake::Frame frame(kW, kH);
  paint(frame);
  const std::vector<uint8_t> before = frame.contents();
  EXPECT_EQ(run(frame, kT0), cadeno::kProcessDone);
  EXPECT_FLOAT_EQ(filter->targetX, 0.5f);  // a new filter's target
  EXPECT_FLOAT_EQ(filter->targetY, filter->centreY);
  EXPECT_EQ(frame.contents(), before);  // the centre is at the target: the whole frame

  // After frames in mode 6 the horizontal target is the lock rate, and mode 7 keeps it.
  filter->setProperty("configs", "{\"lock_x_rate\": 0.3}");
  filter->setMode(6);
  runPainted(frame, kT0 + 40);
  filter->setMode(7);
  runPainted(frame, kT0 + 80);
  EXPECT_FLOAT_EQ(filter->targetX, 0.3f);
}

TEST_F(PipelineTest, WithoutFacesTheCentreDriftsTowardTheTarget) {
  start();
  filter->setMode(6);  // the real adapter: no detector yet, so no faces
  fake::Frame frame(kW, kH);
  runPainted(frame, kT0);
  EXPECT_FLOAT_EQ(filter->centreY, static_cast<float>(0.2 * 0.35f + 0.8 * 0.4f));
  for (int i = 1; i < 60; ++i) runPainted(frame, kT0 + 33 * i);
  EXPECT_NEAR(filter->centreY, 0.35f, 1e-4f);
  EXPECT_TRUE(frame.guardsIntact());
}

// Mode 2 run at times e (cycle-relative) with the given boxes; returns the last frame.
std::vector<uint8_t> runBulgeMode(const std::vector<FaceBox>& boxes, std::vector<uint64_t> times,
                                  int32_t warpQuality = 1) {
  fake::FilterControl control;
  Ref<CadenoVideoFilter> filter = fake::makeFilter();
  filter->start(Ref<halvora::FilterControl>(&control));
  filter->setMode(2);
  filter->warpQuality = warpQuality;
  filter->budgetMs = 1e9f;  // keep the quality whatever the emulator's speed
  auto* a = new fake::FaceAdapter();
  a->boxes = boxes;
  filter->adapter.reset(a);
  fake::Frame frame(kW, kH);
  for (uint64_t e : times) {
    paint(frame);
    fake::globals().nowMs = kT0 + e;
    Ref<halvora::VideoFrame> in(&frame);
    Ref<halvora::VideoFrame> out;
    EXPECT_EQ(filter->processFrame(in, out), cadeno::kProcessDone);
  }
  EXPECT_TRUE(frame.guardsIntact());
  return frame.contents();
}

TEST_F(PipelineTest, FaceSwellingRunsOnlyInsideItsKeys) {
  const std::vector<FaceBox> face = {{28, 12, 52, 36, 0.9f}};
  const std::vector<FaceBox> noArea = {{40, 24, 40, 36, 0.9f}};  // width 0: nothing to warp
  const std::vector<FaceBox> mirrored = {{52, 36, 28, 12, 0.9f}};  // corners swapped: same swelling
  const std::vector<FaceBox> none;
  // Inside the first key (1675 + 250) and in the second key's tail that wraps into the next cycle
  // (4500 + 100): the swelling changes the picture.
  for (const std::vector<uint64_t>& times : {std::vector<uint64_t>{0, 1925},
                                             std::vector<uint64_t>{0, 4400, 4600}}) {
    const auto plain = runBulgeMode(none, times);
    EXPECT_NE(runBulgeMode(face, times), plain) << times.back();
    EXPECT_NE(runBulgeMode(face, times, 0), plain) << times.back();  // plain zoom blend
    EXPECT_EQ(runBulgeMode(noArea, times), plain) << times.back();
    EXPECT_EQ(runBulgeMode(noArea, times, 0), plain) << times.back();
    EXPECT_EQ(runBulgeMode(mirrored, times), runBulgeMode(face, times)) << times.back();
  }
  // Between the keys (600 ms into the cycle, after the wrapped tail): no swelling.
  EXPECT_EQ(runBulgeMode(face, {0, 600}), runBulgeMode(none, {0, 600}));
  // Without a face the zoom and move tracks still run.
  fake::Frame frame(kW, kH);
  paint(frame);
  EXPECT_NE(runBulgeMode(none, {0, 1925}), frame.contents());
}

TEST_F(PipelineTest, OverBudgetFramesLowerQualityOneStepEach) {
  start();
  filter->setMode(3);
  filter->budgetMs = -1.0f;  // every frame is over budget
  fake::Frame frame(kW, kH);
  const std::string overrun = "CadenoVideoFilter costtime has exceeded limit: ";
  runPainted(frame, kT0);
  EXPECT_EQ(filter->warpQuality, 0);
  EXPECT_EQ(filter->resampleQuality, 1);
  EXPECT_EQ(control.countLogs(overrun), 1);
  runPainted(frame, kT0 + 40);
  EXPECT_EQ(filter->resampleQuality, 0);
  EXPECT_EQ(control.countLogs(overrun), 2);
  runPainted(frame, kT0 + 80);
  EXPECT_EQ(control.countLogs(overrun), 2);
  EXPECT_EQ(control.reports.size(), 6u);
  ASSERT_FALSE(control.logs.empty());
  EXPECT_EQ(control.logs[0].substr(control.logs[0].size() - 3), " ms");
  // With the nearest resampler the zoomed window is still inside the frame.
  EXPECT_TRUE(frame.guardsIntact());
}

TEST_F(PipelineTest, CostLineEveryFiveSeconds) {
  start();
  filter->setMode(3);
  fake::Frame frame(kW, kH);
  const std::string line = "CadenoVideoFilter costtime: ";
  for (const uint64_t now : {105000ull, 105029ull, 105030ull, 109999ull, 110010ull}) runPainted(frame, now);
  EXPECT_EQ(control.countLogs(line), 3);  // 105000, 105029, 110010
}

TEST_F(PipelineTest, ModeChangedToOffBetweenFramesReturnsOneWithoutReports) {
  start();
  filter->setMode(4);
  fake::Frame frame(kW, kH);
  runPainted(frame, kT0);
  control.clear();
  filter->setProperty("mode", "0");
  EXPECT_EQ(runPainted(frame, kT0 + 40), cadeno::kProcessModeOff);
  EXPECT_TRUE(control.reports.empty());
}

TEST_F(PipelineTest, ScratchFrameFailuresLeaveTheFrameAndAreRetried) {
  struct Failure {
    const char* what;
    void (*make)(fake::FilterControl&);
  };
  const Failure failures[] = {
      {"empty factory", [](fake::FilterControl& c) { c.emptyFactory = true; }},
      {"empty frame", [](fake::FilterControl& c) { c.factory.returnEmpty = true; }},
      {"frame without buffer", [](fake::FilterControl& c) { c.factory.frameNullData = true; }},
      {"frame of another size", [](fake::FilterControl& c) { c.factory.sizeError = 2; }},
  };
  for (const Failure& f : failures) {
    fake::FilterControl control;
    Ref<CadenoVideoFilter> filter = fake::makeFilter();
    filter->start(Ref<halvora::FilterControl>(&control));
    filter->setMode(4);
    f.make(control);
    fake::Frame frame(kW, kH);
    paint(frame);
    const std::vector<uint8_t> before = frame.contents();
    fake::globals().nowMs = kT0 + 500;
    Ref<halvora::VideoFrame> in(&frame);
    Ref<halvora::VideoFrame> out;
    EXPECT_EQ(filter->processFrame(in, out), cadeno::kProcessNoScratchFrame) << f.what;
    EXPECT_EQ(frame.contents(), before) << f.what;
    EXPECT_EQ(control.reports.size(), 2u) << f.what;
    EXPECT_FALSE(filter->scratchFrame) << f.what;
    EXPECT_EQ(filter->scratchDesc.width, 0) << f.what;
    // The host recovers: the next frame gets its scratch frame.
    control.emptyFactory = false;
    control.factory.returnEmpty = false;
    control.factory.frameNullData = false;
    control.factory.sizeError = 0;
    fake::globals().nowMs = kT0 + 540;
    EXPECT_EQ(filter->processFrame(in, out), cadeno::kProcessDone) << f.what;
    EXPECT_NE(frame.contents(), before) << f.what;
    EXPECT_EQ(filter->scratchDesc.width, kW);
    filter = nullptr;
  }
}

// The swelling of mode 2 runs at E = 0 (the second key's tail wraps into the cycle). When its scratch
// frame is refused and the crop's request right after succeeds, the frame is still left untouched, as
// its result says.
TEST_F(PipelineTest, SwellingWithoutScratchFrameLeavesTheWholeFrame) {
  start();
  useFaces({{28, 12, 52, 36, 0.9f}});
  filter->setMode(2);
  control.factory.emptyCreates = 1;
  fake::Frame frame(kW, kH);
  paint(frame);
  const std::vector<uint8_t> before = frame.contents();
  EXPECT_EQ(run(frame, kT0), cadeno::kProcessNoScratchFrame);
  EXPECT_EQ(frame.contents(), before);
  EXPECT_EQ(control.reports.size(), 2u);
  EXPECT_EQ(runPainted(frame, kT0 + 40), cadeno::kProcessDone);
  EXPECT_NE(frame.contents(), before);
}

TEST_F(PipelineTest, ScratchFrameIsRemadeWhenTheSizeChanges) {
  start();
  filter->setMode(5);
  fake::Frame small(32, 24);
  fake::Frame big(kW, kH);
  runPainted(small, kT0);
  runPainted(small, kT0 + 40);
  EXPECT_EQ(control.factory.creates, 1);
  runPainted(big, kT0 + 80);
  EXPECT_EQ(control.factory.creates, 2);
  EXPECT_EQ(filter->scratchDesc.width, kW);
  EXPECT_EQ(control.factory.made[0]->count, 0);  // the old scratch frame was released
  EXPECT_EQ(control.factory.made[1]->count, 1);
}

// Unbounded settings: zoom peaks of 0, below 1, negative or huge, and lock rates outside 0..1. The
// window is bounded to the frame (a non-finite or empty one becomes the whole frame).
TEST_F(PipelineTest, WildSettingsNeverLeaveTheFrame) {
  struct Case {
    int32_t mode;
    const char* configs;
    uint64_t e;
    bool unchanged;  // the bounded window is the whole frame
  };
  const Case cases[] = {
      {1, "{\"heart_scale1\": 0}", 175, true},        // zoom 0: division by zero
      {1, "{\"heart_scale1\": 0.5}", 175, true},      // window twice the frame
      {1, "{\"heart_scale1\": -3}", 175, true},       // negative window
      {1, "{\"heart_scale1\": 1e39}", 175, true},     // infinite zoom (float overflow)
      {1, "{\"heart_scale1\": 1e30}", 175, false},    // a window of almost nothing
      {3, "{\"front_back_scale1\": 0.2}", 975, true},
      {6, "{\"lock_x_rate\": 1, \"lock_y_rate\": 1}", 0, false},
      {6, "{\"lock_x_rate\": 0, \"lock_y_rate\": 0}", 0, false},
      {6, "{\"lock_x_rate\": -5, \"lock_y_rate\": 7}", 0, false},
      {6, "{\"lock_x_rate\": 1e30, \"lock_y_rate\": -1e30}", 0, false},
  };
  for (const Case& c : cases) {
    for (int32_t quality : {1, 0}) {
      fake::FilterControl control;
      Ref<CadenoVideoFilter> filter = fake::makeFilter();
      filter->start(Ref<halvora::FilterControl>(&control));
      filter->resampleQuality = quality;
      filter->budgetMs = 1e9f;
      filter->setProperty("configs", c.configs);
      filter->setMode(c.mode);
      fake::Frame frame(kW, kH);
      paint(frame);
      fake::globals().nowMs = kT0;
      Ref<halvora::VideoFrame> in(&frame);
      Ref<halvora::VideoFrame> out;
      filter->processFrame(in, out);
      paint(frame);
      const std::vector<uint8_t> before = frame.contents();
      fake::globals().nowMs = kT0 + c.e;
      EXPECT_EQ(filter->processFrame(in, out), cadeno::kProcessDone) << c.configs;
      EXPECT_TRUE(frame.guardsIntact()) << c.configs;
      if (c.unchanged) {
        EXPECT_EQ(frame.contents(), before) << c.configs << " quality " << quality;
      }
    }
  }
}

// Odd and tiny frames: chroma planes of (w/2) x (h/2), nothing past the host's layout is touched.
TEST_F(PipelineTest, OddAndTinyFramesStayInsideTheirBuffers) {
  start();
  useFaces({{0, 0, 3, 3, 0.9f}});
  for (int32_t m : {1, 2, 4, 6, 99}) {
    for (const auto& size : {std::pair<int32_t, int32_t>{7, 5}, {2, 2}, {3, 3}, {15, 9}, {17, 31}}) {
      filter->setMode(m);
      fake::Frame frame(size.first, size.second);
      for (uint64_t e : {0, 500, 1925}) {
        paint(frame);
        EXPECT_EQ(run(frame, kT0 + e), cadeno::kProcessDone) << size.first << "x" << size.second;
        EXPECT_TRUE(frame.guardsIntact()) << "mode " << m << " " << size.first << "x" << size.second;
      }
    }
  }
}

// Each axis moves a fifth of the way toward its target, in double precision; a target above 0.8 (in
// double) counts as the single-precision 0.8, one below 0.2 as the single-precision 0.2.
TEST_F(PipelineTest, SmoothCentreClampsTheTargetPerAxis) {
  struct Case {
    float state, target, want;
  };
  const Case cases[] = {
      {0.5f, 0.6f, static_cast<float>(0.2 * static_cast<double>(0.6f) + 0.8 * 0.5)},
      {0.5f, 0.9f, static_cast<float>(0.2 * static_cast<double>(0.8f) + 0.8 * 0.5)},
      {0.5f, 1e30f, static_cast<float>(0.2 * static_cast<double>(0.8f) + 0.8 * 0.5)},
      {0.5f, 0.1f, static_cast<float>(0.2 * static_cast<double>(0.2f) + 0.8 * 0.5)},
      {0.3f, -7.0f, static_cast<float>(0.2 * static_cast<double>(0.2f) + 0.8 * static_cast<double>(0.3f))},
      {0.7f, 0.8f, static_cast<float>(0.2 * static_cast<double>(0.8f) + 0.8 * static_cast<double>(0.7f))},
      {0.7f, 0.2f, static_cast<float>(0.2 * static_cast<double>(0.2f) + 0.8 * static_cast<double>(0.7f))},
  };
  for (const Case& c : cases) {
    float x = c.state;
    float y = 0.5f;
    filter->smoothCentre(&x, &y, c.target, 0.5f);
    EXPECT_EQ(x, c.want) << c.state << " toward " << c.target;
    EXPECT_EQ(y, 0.5f);
    // The y axis follows the same rule on its own.
    x = 0.5f;
    y = c.state;
    filter->smoothCentre(&x, &y, 0.5f, c.target);
    EXPECT_EQ(y, c.want) << c.state << " toward " << c.target;
  }
  // Far targets hold the centre inside the clamp range.
  float x = 0.5f;
  float y = 0.5f;
  for (int i = 0; i < 200; ++i) filter->smoothCentre(&x, &y, 50.0f, -50.0f);
  EXPECT_LE(x, 0.8f);
  EXPECT_GE(y, 0.2f);
  EXPECT_NEAR(x, 0.8f, 1e-6f);
  EXPECT_NEAR(y, 0.2f, 1e-6f);
}

TEST_F(PipelineTest, UnknownModesResampleTheWholeFrameOntoItself) {
  start();
  filter->setProperty("mode", "99");
  fake::Frame frame(kW, kH);
  paint(frame);
  const std::vector<uint8_t> before = frame.contents();
  EXPECT_EQ(run(frame, kT0 + 300), cadeno::kProcessDone);
  EXPECT_EQ(frame.contents(), before);
  ASSERT_EQ(control.reports.size(), 2u);
  EXPECT_EQ(control.reports[0].value, 99);
}

}  // namespace
