// Misbehaving stand-ins for an extension library, one behaviour per build (FAKE_BEHAVIOUR), so that
// the end-to-end test can show cadeno-host refusing each with a clear message instead of crashing or
// writing wrong video. A well-behaved path is there too, to show the fake itself works.
#include <cstdio>
#include <cstring>

#include "extension/host_api.h"
#include "extension/ref_counted_object.h"

#define FAKE_WELL_BEHAVED 0
#define FAKE_NO_PROVIDER 1   // the entry registers nothing
#define FAKE_NO_VERSION 2    // the entry declares no interface version
#define FAKE_BAD_VERSION 3   // the entry declares version 2.0.0
#define FAKE_NO_FILTER 4     // createVideoFilter gives an empty reference
#define FAKE_WRONG_FRAME 5   // processFrame hands back a frame of another size
#define FAKE_KEEPS_FRAME 6   // the filter keeps a reference to a host frame for ever

#ifndef FAKE_BEHAVIOUR
#error "FAKE_BEHAVIOUR must be set"
#endif

namespace {

using namespace halvora;

constexpr char kProviderName[] = "zelmo_video_filters_lumeroid_cadeno";
constexpr char kFilterName[] = "lumeroid_cadeno";

#if FAKE_BEHAVIOUR == FAKE_KEEPS_FRAME
// Never released: the leak this behaviour is about.
Ref<VideoFrame>* gKeptFrame = nullptr;
#endif

// Counted by the extension's own wrapper, as the real provider and filter are.
class FakeFilter : public VideoFilter {
 public:
  int32_t fixedReplyA() override { return 1; }
  void ignoredCallA() override {}
  int32_t fixedReplyB() override { return 1; }
  int32_t setProperty(const char* key, const char* value) override {
    if (key == nullptr || value == nullptr || key[0] == '\0') return -1;
    if (control_) control_->log(1, "fake setProperty");
    return 0;
  }
  int32_t fixedReplyC() override { return 0; }
  int32_t fixedReplyD() override { return 1; }
  void ignoredCallB() override {}
  int32_t fixedReplyE() override { return 1; }
  int32_t fixedReplyF() override { return 1; }
  void fixedPairReplyA(uint32_t* a, bool* b) override {
    if (a) *a = 0;
    if (b) *b = false;
  }
  int32_t start(const Ref<FilterControl>& control) override {
    control_ = control;
    return 0;
  }
  int32_t fixedReplyG() override { return 0; }
  void fixedPairReplyB(uint32_t* a, uint32_t* b) override {
    if (a) *a = 0;
    if (b) *b = 1;
  }
  int32_t fixedReplyH() override { return 1; }
  int32_t processFrame(const Ref<VideoFrame>& in, Ref<VideoFrame>& out) override {
    if (!in) return 2;
    out = in;
    // Libraries print diagnostics to standard output (the real engine does): cadeno-host must keep
    // them out of video written there.
    std::printf("fake: frame %d\n", frames_++);
    FrameDesc d;
    std::memset(&d, 0, sizeof d);
    std::memcpy(d.presets, kFrameDescPresets, sizeof d.presets);
    in->fillFrameDesc(&d);
#if FAKE_BEHAVIOUR == FAKE_WRONG_FRAME
    if (control_) {
      Ref<FrameFactory> factory = control_->getFrameFactory();
      FrameDesc half = d;
      half.data = nullptr;
      half.dataWord = 0;
      half.width = d.width / 2;
      if (factory) out = factory->create(&half, nullptr, 1);
    }
#elif FAKE_BEHAVIOUR == FAKE_KEEPS_FRAME
    if (gKeptFrame == nullptr) gKeptFrame = new Ref<VideoFrame>(in);
#endif
    // Negates the luma, so that a well-behaved run is visible in its output.
    if (d.data != nullptr) {
      const I420Layout l = i420Layout(d.width, d.height);
      for (uint64_t i = 0; i < l.ySize; ++i) d.data[i] = static_cast<uint8_t>(255 - d.data[i]);
    }
    if (control_) control_->report(kReportMode, 1);
    return 0;
  }
  int32_t fixedReplyI() override { return 0; }

 private:
  Ref<FilterControl> control_;
  int frames_ = 0;
};

class FakeProvider : public VideoFilterProvider {
 public:
  void setExtensionControl(ExtensionControl* control) override { control_ = control; }
  void enumerateFilters(FilterEntry* out, int32_t* count) override {
    if (count) *count = 1;
    if (out) *out = FilterEntry{1, kFilterName};
  }
  Ref<RefCountedInterface> emptyCreatorA(const char*) override { return nullptr; }
  Ref<VideoFilter> createVideoFilter(const char* name) override {
    if (name == nullptr || std::strcmp(name, kFilterName) != 0) return nullptr;
#if FAKE_BEHAVIOUR == FAKE_NO_FILTER
    return nullptr;
#else
    if (control_) control_->log(1, "fake createVideoFilter");
    return Ref<VideoFilter>(new cadeno::RefCountedObject<FakeFilter>());
#endif
  }
  Ref<RefCountedInterface> emptyCreatorB(const char*) override { return nullptr; }
  void ignoredProviderCall() override {}

 private:
  ExtensionControl* control_ = nullptr;
};

void fakeEntry() {
  ExtensionControl* control = getZelmoExtensionControl();
#if FAKE_BEHAVIOUR == FAKE_BAD_VERSION
  const int32_t version[3] = {2, 0, 0};
  declareProviderVersion(kProviderName, version);
#elif FAKE_BEHAVIOUR != FAKE_NO_VERSION
  declareProviderVersion(kProviderName, kProviderVersion);
#endif
#if FAKE_BEHAVIOUR != FAKE_NO_PROVIDER
  if (control == nullptr) return;
  const Ref<VideoFilterProvider> provider(new cadeno::RefCountedObject<FakeProvider>());
  control->registerProvider(kProviderName, &provider);
#else
  (void)control;
#endif
}

__attribute__((constructor)) void registerFakeAtLoad() { registerProviderEntry(kProviderName, &fakeEntry); }

}  // namespace
