// The real extension library loaded into the stand-in host, as cadeno-host loads it: the entry it
// registers, the provider the host keeps, and the filter working on host frames through the host's
// factory, counted references and frame descriptions, including the host's failure answers.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extension/video_filter.h"
#include "host/halvora.h"

#ifndef CADENO_EXTENSION_PATH
#error "CADENO_EXTENSION_PATH must name the extension library"
#endif

namespace halvora {
namespace {

constexpr char kProviderName[] = "zelmo_video_filters_lumeroid_cadeno";
constexpr char kFilterName[] = "lumeroid_cadeno";

// Shares one loaded library between the tests and compares the count of live host objects before
// and after each one. The provider entry is looked up again for each test, and the control's
// providers are dropped on both sides, so no test starts with a provider left by another.
class ExtensionLoad : public ::testing::Test {
 protected:
  // The parameterised suite inherits this and runs it again. dlopen then gives the same handle
  // without running the load-time registration a second time, so the entry has to stay in the
  // host's registry. RTLD_NOW makes an unresolved import fail here and not in the middle of a
  // test.
  static void SetUpTestSuite() {
    // Never closed: the provider's code must outlive every reference to it.
    handle_ = dlopen(CADENO_EXTENSION_PATH, RTLD_NOW | RTLD_LOCAL);
  }

  void SetUp() override {
    ASSERT_NE(handle_, nullptr) << dlerror();
    entry_ = findProviderEntry(kProviderName);
    ASSERT_NE(entry_, nullptr) << "loading the library registered no entry";
    setExtensionControlAvailable(true);
    hostExtensionControl().dropProviders();
    // Taken after the old providers are dropped, so their going cannot shift the baseline.
    liveBefore_ = liveHostObjects();
  }

  void TearDown() override {
    setExtensionControlAvailable(true);
    // The test body's own references are gone by now. Dropping the providers as well leaves a
    // difference only if something still holds a host object.
    hostExtensionControl().dropProviders();
    EXPECT_EQ(liveHostObjects(), liveBefore_) << "the extension kept host objects";
  }

  // Follows the host's path: the entry registers the provider, the host looks it up, gives it the
  // control and asks for the filter by name. The result is empty if no provider was registered, so
  // callers must check it.
  Ref<VideoFilter> createFilter() {
    entry_();
    Ref<VideoFilterProvider> provider = hostExtensionControl().provider(kProviderName);
    if (!provider) return nullptr;
    provider->setExtensionControl(&hostExtensionControl());
    return provider->createVideoFilter(kFilterName);
  }

  // A started filter in the given mode on a control of its own.
  Ref<VideoFilter> startedFilter(const Ref<HostFilterControl>& control, const char* mode) {
    Ref<VideoFilter> filter = createFilter();
    if (!filter) return nullptr;
    // EXPECT is used because gtest's fatal assertions need a function that returns void. The
    // filter is started before its mode is set.
    EXPECT_EQ(filter->start(Ref<FilterControl>(control.get())), 0);
    EXPECT_EQ(filter->setProperty("mode", mode), 0);
    return filter;
  }

  static void drawGradient(HostVideoFrame& frame) {
    const I420Layout l = i420Layout(frame.width(), frame.height());
    // Neighbouring bytes differ by 13 or 14 modulo 256, so shifted or overwritten data shows up:
    // byte 7 is 91 + 1 = 92, byte 20 is 260 + 2 = 262, stored as 6.
    for (uint64_t i = 0; i < l.bytes; ++i) frame.data()[i] = static_cast<uint8_t>(i * 13 + i / 7);
  }

  static void* handle_;
  ProviderEntryCallback entry_ = nullptr;
  int64_t liveBefore_ = 0;
};

void* ExtensionLoad::handle_ = nullptr;

TEST_F(ExtensionLoad, EntryWithoutAControlDeclaresTheVersionAndRegistersNothing) {
  // Must come before the entry runs, because the entry asks for the control at that moment.
  // TearDown makes it available again.
  setExtensionControlAvailable(false);
  entry_();
  EXPECT_FALSE(hostExtensionControl().provider(kProviderName));
  int32_t version[3] = {0, 0, 0};
  ASSERT_TRUE(declaredProviderVersion(kProviderName, version));
  EXPECT_EQ(version[0], 1);
  EXPECT_EQ(version[1], 0);
  EXPECT_EQ(version[2], 0);
}

TEST_F(ExtensionLoad, TheHostHoldsTheOnlyReferenceToTheProvider) {
  entry_();
  Ref<VideoFilterProvider> provider = hostExtensionControl().provider(kProviderName);
  ASSERT_TRUE(provider);
  VideoFilterProvider* raw = provider.get();
  // Two references exist here, the host's and the local one. Once the local one is dropped, raw
  // stays valid only through the host's.
  EXPECT_FALSE(raw->hasOneRef());
  provider = nullptr;
  EXPECT_TRUE(raw->hasOneRef()) << "the entry must drop its own reference after registering";

  // Room for eight entries with null names, so that a second entry written by mistake is seen and
  // does not run past the array.
  std::vector<FilterEntry> entries(8, FilterEntry{0, nullptr});
  int32_t count = 0;
  raw->enumerateFilters(entries.data(), &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(entries[0].kind, 1);
  EXPECT_STREQ(entries[0].name, kFilterName);
  EXPECT_EQ(entries[1].name, nullptr) << "one entry only";
}

TEST_F(ExtensionLoad, FilterUsesOneScratchFramePerSizeAndHonoursTheDescriptionContract) {
  Ref<HostFilterControl> control = HostFilterControl::make();
  Ref<VideoFilter> filter = startedFilter(control, "1");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->hasOneRef());
  // Empties the log, so that events from starting the filter and setting its mode stay out of the
  // count below.
  control->events().take();

  Ref<HostVideoFrame> frame = HostVideoFrame::create(64, 32);
  ASSERT_TRUE(frame);
  const Ref<VideoFrame> in(frame.get());
  for (int n = 0; n < 6; ++n) {
    drawGradient(*frame);
    // The clock is set before the call, giving the six frames the times 1, 36, 71, 106, 141 and
    // 176 ms.
    useFrameClock(1 + 35 * static_cast<uint64_t>(n));
    Ref<VideoFrame> out;
    EXPECT_EQ(filter->processFrame(in, out), cadeno::kProcessDone) << "frame " << n;
    EXPECT_EQ(out.get(), in.get()) << "the frame is changed in place and handed back";
  }
  EXPECT_EQ(control->factory().creates(), 1) << "the scratch frame is made once per size";
  EXPECT_EQ(frame->fillsWithoutPresets(), 0) << "every fill must come with the presets 2, 2, 2, 0";

  int reports = 0;
  for (const HostEvent& e : control->events().take()) {
    // Log lines share this list with the reports and are skipped; six frames with two reports each
    // make the 12 expected below.
    if (e.kind != HostEvent::Kind::kReport) continue;
    EXPECT_TRUE(e.id == kReportMode || e.id == kReportCostMs) << e.id;
    if (e.id == kReportMode) {
      EXPECT_EQ(e.value, 1);
    }
    ++reports;
  }
  EXPECT_EQ(reports, 12) << "mode and cost on every frame";

  // Another size: a new scratch frame, the old one released.
  Ref<HostVideoFrame> small = HostVideoFrame::create(32, 16);
  ASSERT_TRUE(small);
  Ref<VideoFrame> out;
  EXPECT_EQ(filter->processFrame(Ref<VideoFrame>(small.get()), out), cadeno::kProcessDone);
  EXPECT_EQ(control->factory().creates(), 2);
  out = nullptr;
  filter = nullptr;
  frame = nullptr;
  small = nullptr;
  control = nullptr;
}

struct FactoryFailure {
  const char* name;
  HostFrameFactory::Behaviour behaviour;
  bool factoryAvailable;
};

class ExtensionFactoryFailure : public ExtensionLoad,
                                public ::testing::WithParamInterface<FactoryFailure> {};

// When the host cannot give a usable scratch frame, the frame stays exactly as it came and the filter
// says so in its result.
TEST_P(ExtensionFactoryFailure, LeavesTheFrameUntouched) {
  Ref<HostFilterControl> control = HostFilterControl::make();
  // Set before the filter starts, so that its first request for a scratch frame already meets the
  // failure.
  control->factory().setBehaviour(GetParam().behaviour);
  control->setFactoryAvailable(GetParam().factoryAvailable);
  Ref<VideoFilter> filter = startedFilter(control, "1");
  ASSERT_TRUE(filter);
  Ref<HostVideoFrame> frame = HostVideoFrame::create(64, 32);
  ASSERT_TRUE(frame);
  const Ref<VideoFrame> in(frame.get());
  // The first frame starts the cycle; the second stands at the zoom's first peak (175 ms).
  for (uint64_t t : {1000u, 1175u}) {
    drawGradient(*frame);
    // Copied after drawing and before processing; comparing the whole buffer also catches a change
    // in the chroma planes.
    const std::vector<uint8_t> before(frame->data(), frame->data() + frame->bytes());
    useFrameClock(t);
    Ref<VideoFrame> out;
    EXPECT_EQ(filter->processFrame(in, out), cadeno::kProcessNoScratchFrame) << "time " << t;
    EXPECT_EQ(std::memcmp(before.data(), frame->data(), before.size()), 0) << "time " << t;
  }
  filter = nullptr;
  frame = nullptr;
  control = nullptr;
}

// NoFactory keeps the normal behaviour, so the missing factory is the one cause of its failure.
// The case names become part of the test names, where gtest accepts letters, digits and
// underscores but no spaces.
INSTANTIATE_TEST_SUITE_P(
    Host, ExtensionFactoryFailure,
    ::testing::Values(FactoryFailure{"NoFactory", HostFrameFactory::Behaviour::kNormal, false},
                      FactoryFailure{"EmptyFrame", HostFrameFactory::Behaviour::kEmpty, true},
                      FactoryFailure{"FrameWithoutBuffer", HostFrameFactory::Behaviour::kNullData, true},
                      FactoryFailure{"FrameOfAnotherSize", HostFrameFactory::Behaviour::kWrongSize, true}),
    [](const ::testing::TestParamInfo<FactoryFailure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvora
