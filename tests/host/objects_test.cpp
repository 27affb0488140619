// The stand-in host's objects as an extension sees them: counting, the frame description contract,
// the frame factory, the controls, the provider-entry registry and the clock.
#include "host/halvora.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace halvora {
namespace {

// Fills everything but the presets with 0xee, so a test can tell bytes the host wrote from bytes
// it left alone. Width, height and data hold rubbish too: set the size before passing this to a
// factory.
FrameDesc presetDesc() {
  FrameDesc d;
  std::memset(&d, 0xee, sizeof d);
  std::memcpy(d.presets, kFrameDescPresets, sizeof d.presets);
  return d;
}

TEST(HostCounting, ReleaseReturnsZeroOnlyForTheLastReference) {
  const int64_t before = liveHostObjects();
  Ref<HostVideoFrame> frame = HostVideoFrame::create(4, 2);
  ASSERT_TRUE(frame);
  // After detach the Ref no longer releases the frame, so the test must balance the count by hand:
  // 1, then 2 after addRef, then 1 and 0 after the two releases. The raw pointer must not be used
  // after the second.
  HostVideoFrame* raw = frame.detach();
  EXPECT_TRUE(raw->hasOneRef());
  raw->addRef();
  EXPECT_FALSE(raw->hasOneRef());
  EXPECT_EQ(raw->refCount(), 2);
  EXPECT_EQ(liveHostObjects(), before + 1);
  EXPECT_EQ(raw->release(), 1);
  EXPECT_TRUE(raw->hasOneRef());
  EXPECT_EQ(raw->release(), 0);
  EXPECT_EQ(liveHostObjects(), before) << "the last release must destroy the frame";
}

TEST(HostCounting, EveryObjectGoesWithItsLastReference) {
  const int64_t before = liveHostObjects();
  {
    // The block ends the lives of the factory, the frame and its copy before the final count is
    // read.
    Ref<HostFilterControl> control = HostFilterControl::make();
    Ref<FrameFactory> factory = control->getFrameFactory();
    FrameDesc d = presetDesc();
    d.width = 8;
    d.height = 6;
    Ref<VideoFrame> frame = factory->create(&d, nullptr, 1);
    ASSERT_TRUE(frame);
    control = nullptr;  // the factory outlives the control through its own reference
    // Two objects are left, the factory and the frame; the control went with its only reference.
    EXPECT_EQ(liveHostObjects(), before + 2);
    Ref<VideoFrame> copy = frame;
    EXPECT_FALSE(frame->hasOneRef());
  }
  EXPECT_EQ(liveHostObjects(), before);
}

TEST(HostFrame, FillsDataWidthHeightAndLeavesTheCallersWords) {
  Ref<HostVideoFrame> frame = HostVideoFrame::create(6, 4);
  ASSERT_TRUE(frame);
  FrameDesc d = presetDesc();
  // A value unlike the 0xee filling, to show that the fill leaves this word to the caller.
  d.dataWord = 12345;
  frame->fillFrameDesc(&d);
  EXPECT_EQ(d.data, frame->data());
  EXPECT_EQ(d.width, 6);
  EXPECT_EQ(d.height, 4);
  EXPECT_EQ(d.dataWord, 12345);
  EXPECT_EQ(std::memcmp(d.presets, kFrameDescPresets, sizeof d.presets), 0);
  // The host writes its tag into the first group of host bytes, while the bytes checked in the
  // later groups keep the 0xee they came with.
  EXPECT_EQ(std::memcmp(d.hostBytes0, HostVideoFrame::kHostTag, sizeof d.hostBytes0), 0);
  EXPECT_EQ(d.hostBytes1[0], 0xee);
  EXPECT_EQ(d.hostBytes3[11], 0xee);
  EXPECT_EQ(frame->fills(), 1);
  EXPECT_EQ(frame->fillsWithoutPresets(), 0);

  // A caller that did not preset the four words is counted (cadeno-host warns about it).
  FrameDesc unset{};
  // A zeroed description lacks the presets but is still filled and counted. The null one after it
  // is ignored, so fills stays at 2.
  frame->fillFrameDesc(&unset);
  EXPECT_EQ(frame->fillsWithoutPresets(), 1);
  frame->fillFrameDesc(nullptr);
  EXPECT_EQ(frame->fills(), 2);
}

TEST(HostFrame, BufferHoldsTheI420LayoutForOddAndEvenSizes) {
  // Odd and one-pixel sides are included because chroma planes have half the side, where rounding
  // decides whether the last byte still fits.
  for (const auto& size : std::vector<std::pair<int, int>>{{2, 2}, {640, 360}, {5, 3}, {7, 1}, {1, 9}}) {
    Ref<HostVideoFrame> frame = HostVideoFrame::create(size.first, size.second);
    ASSERT_TRUE(frame) << size.first << "x" << size.second;
    const I420Layout l = i420Layout(size.first, size.second);
    EXPECT_EQ(frame->bytes(), l.bytes);
    // The last byte of V, addressed as the extension does, lies inside the buffer.
    EXPECT_LE(l.vOffset + l.chromaSize, frame->bytes());
    // Black: Y 16, chroma 128.
    EXPECT_EQ(frame->data()[0], 16);
    // A layout may have no chroma at all, and then there is no last V byte to look at.
    if (l.chromaSize > 0) {
      EXPECT_EQ(frame->data()[l.vOffset + l.chromaSize - 1], 128);
    }
  }
  // For even sides this is 230400 luma bytes plus two chroma planes of 57600, 345600 in all.
  EXPECT_EQ(i420Layout(640, 360).bytes, 640u * 360u * 3u / 2u);
}

TEST(HostFrame, RefusesSizesAHostFrameCannotHave) {
  EXPECT_FALSE(HostVideoFrame::create(0, 4));
  EXPECT_FALSE(HostVideoFrame::create(4, -2));
  // The limit itself is allowed: kMaxSide passes and one more is refused.
  EXPECT_FALSE(HostVideoFrame::create(HostVideoFrame::kMaxSide + 1, 2));
  EXPECT_TRUE(HostVideoFrame::create(HostVideoFrame::kMaxSide, 2));
}

TEST(HostFrameFactory, CreatesFramesOfTheDescribedSize) {
  Ref<HostFrameFactory> factory = HostFrameFactory::make();
  FrameDesc d = presetDesc();
  d.data = nullptr;
  d.dataWord = 0;
  d.width = 10;
  d.height = 4;
  Ref<VideoFrame> frame = factory->create(&d, nullptr, 1);
  ASSERT_TRUE(frame);
  // A fresh description, so that the size read back comes from the frame and not from the request.
  FrameDesc got = presetDesc();
  frame->fillFrameDesc(&got);
  EXPECT_NE(got.data, nullptr);
  EXPECT_EQ(got.width, 10);
  EXPECT_EQ(got.height, 4);
  // Bad requests give an empty reference, not a frame.
  EXPECT_FALSE(factory->create(nullptr, nullptr, 1));
  EXPECT_FALSE(factory->create(&d, nullptr, 2));
  // Reuses the request that worked, with the width alone made invalid.
  d.width = 0;
  EXPECT_FALSE(factory->create(&d, nullptr, 1));
  // Refused requests count as well: one frame made and three refusals give 4.
  EXPECT_EQ(factory->creates(), 4);
}

TEST(HostFrameFactory, FailureBehavioursForExtensionTests) {
  Ref<HostFrameFactory> factory = HostFrameFactory::make();
  FrameDesc d = presetDesc();
  d.width = 8;
  d.height = 4;
  // One factory serves the whole test; a new behaviour applies to the creates that follow it.
  factory->setBehaviour(HostFrameFactory::Behaviour::kEmpty);
  EXPECT_FALSE(factory->create(&d, nullptr, 1));

  factory->setBehaviour(HostFrameFactory::Behaviour::kNullData);
  Ref<VideoFrame> noData = factory->create(&d, nullptr, 1);
  ASSERT_TRUE(noData);
  FrameDesc got = presetDesc();
  noData->fillFrameDesc(&got);
  // The missing buffer does not hide the size: the width is still reported as 8, so a caller has
  // to check the pointer itself.
  EXPECT_EQ(got.data, nullptr);
  EXPECT_EQ(got.width, 8);

  factory->setBehaviour(HostFrameFactory::Behaviour::kWrongSize);
  Ref<VideoFrame> wrong = factory->create(&d, nullptr, 1);
  ASSERT_TRUE(wrong);
  got = presetDesc();
  wrong->fillFrameDesc(&got);
  EXPECT_NE(got.width, 8);
}

TEST(HostFilterControl, RecordsLogsAndReportsInOrderAndHandsOutItsFactory) {
  // The test keeps a share of the log, so it can read the events without going through the
  // control.
  auto events = std::make_shared<EventLog>();
  Ref<HostFilterControl> control = HostFilterControl::make(events);
  // Calls go through the interface, as an extension makes them, not through the host's own class.
  FilterControl* asSeen = control.get();
  asSeen->log(1, "first");
  asSeen->report(kReportMode, 3);
  asSeen->log(1, nullptr);
  asSeen->report(kReportCostMs, 12);
  // Taking the events also empties the log, which the size of 0 below confirms.
  const std::vector<HostEvent> got = events->take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, HostEvent::Kind::kLog);
  EXPECT_EQ(got[0].text, "first");
  EXPECT_EQ(got[1].kind, HostEvent::Kind::kReport);
  // Compared with the plain number, not the constant, so that changing the constant's value fails
  // here.
  EXPECT_EQ(got[1].id, 992);
  EXPECT_EQ(got[1].value, 3);
  EXPECT_EQ(got[2].text, "(null)");
  EXPECT_EQ(got[3].value, 12);
  EXPECT_EQ(events->size(), 0u);

  Ref<FrameFactory> a = asSeen->getFrameFactory();
  Ref<FrameFactory> b = asSeen->getFrameFactory();
  EXPECT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  control->setFactoryAvailable(false);
  EXPECT_FALSE(asSeen->getFrameFactory());
  // The request that was refused is counted too: two answered and one empty make 3.
  EXPECT_EQ(control->factoryRequests(), 3);
}

// A provider as small as the extension's contract allows, to watch what the extension control does
// with the references it is handed.
class CountingProvider final : public HostCounted<VideoFilterProvider> {
 public:
  void setExtensionControl(ExtensionControl*) override {}
  void enumerateFilters(FilterEntry*, int32_t* count) override {
    // Reports no filters, and the creators return nothing; these tests use the provider for its
    // reference count alone.
    if (count) *count = 0;
  }
  Ref<RefCountedInterface> emptyCreatorA(const char*) override { return nullptr; }
  Ref<VideoFilter> createVideoFilter(const char*) override { return nullptr; }
  Ref<RefCountedInterface> emptyCreatorB(const char*) override { return nullptr; }
  void ignoredProviderCall() override {}
};

TEST(HostExtensionControl, KeepsItsOwnReferenceToARegisteredProvider) {
  HostExtensionControl control;
  // Read once the control exists, so the differences below come from the providers.
  const int64_t before = liveHostObjects();
  {
    Ref<VideoFilterProvider> mine(new CountingProvider());
    control.registerProvider("p", &mine);
    // The local reference and the control's make two. At the end of the block the local one goes
    // and the control's remains.
    EXPECT_FALSE(mine->hasOneRef());
  }
  EXPECT_EQ(liveHostObjects(), before + 1) << "the control's reference keeps the provider alive";
  Ref<VideoFilterProvider> held = control.provider("p");
  ASSERT_TRUE(held);
  EXPECT_FALSE(control.provider("q"));

  // A second registration under the name replaces the first; null arguments are ignored.
  Ref<VideoFilterProvider> second(new CountingProvider());
  // The control lets go of the first provider here, which now lives through held alone.
  control.registerProvider("p", &second);
  control.registerProvider(nullptr, &second);
  control.registerProvider("p", nullptr);
  Ref<VideoFilterProvider> none;
  // An empty reference is ignored like the null name and the null pointer before it, so the second
  // provider stays registered.
  control.registerProvider("p", &none);
  EXPECT_EQ(control.provider("p").get(), second.get());
  held = nullptr;
  // Clearing held destroyed the first provider, which leaves the second as the one extra object.
  EXPECT_EQ(liveHostObjects(), before + 1);
  second = nullptr;
  // The local reference is already cleared, so this drops the last one and the count returns to
  // its start.
  control.dropProviders();
  EXPECT_EQ(liveHostObjects(), before);

  control.log(1, "hello");
  const std::vector<HostEvent> logs = control.events().take();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].text, "hello");
}

// Two separate functions, so that the address found tells which registration won; the test does
// not call them.
void entryA() {}
void entryB() {}

TEST(HostRegistry, KeepsEntriesAndVersionsByName) {
  // The registry outlives a single test, so it is emptied first to make the lookup below start
  // from nothing, and again at the end.
  forgetProviderEntries();
  EXPECT_EQ(findProviderEntry("zelmo_video_filters_x"), nullptr);
  EXPECT_EQ(registerProviderEntry("zelmo_video_filters_x", entryA), 0);
  EXPECT_EQ(registerProviderEntry(nullptr, entryA), -1);
  EXPECT_EQ(registerProviderEntry("y", nullptr), -1);
  EXPECT_EQ(findProviderEntry("zelmo_video_filters_x"), &entryA);
  // Registering a known name again succeeds and replaces the entry.
  EXPECT_EQ(registerProviderEntry("zelmo_video_filters_x", entryB), 0);
  EXPECT_EQ(findProviderEntry("zelmo_video_filters_x"), &entryB);
  EXPECT_EQ(findProviderEntry(nullptr), nullptr);

  int32_t version[3] = {9, 9, 9};
  // An entry alone is not enough: until a version is declared for the name, the lookup fails.
  EXPECT_FALSE(declaredProviderVersion("zelmo_video_filters_x", version));
  EXPECT_EQ(declareProviderVersion("zelmo_video_filters_x", kProviderVersion), 0);
  EXPECT_EQ(declareProviderVersion(nullptr, kProviderVersion), -1);
  ASSERT_TRUE(declaredProviderVersion("zelmo_video_filters_x", version));
  EXPECT_EQ(version[0], 1);
  EXPECT_EQ(version[1], 0);
  EXPECT_EQ(version[2], 0);
  forgetProviderEntries();
  EXPECT_EQ(findProviderEntry("zelmo_video_filters_x"), nullptr);
}

TEST(HostRegistry, ExtensionControlCanBeWithheld) {
  EXPECT_EQ(getZelmoExtensionControl(), &hostExtensionControl());
  setExtensionControlAvailable(false);
  EXPECT_EQ(getZelmoExtensionControl(), nullptr);
  // The switch stays set after the test, so the control must be made available again for later
  // ones.
  setExtensionControlAvailable(true);
  EXPECT_NE(getZelmoExtensionControl(), nullptr);
}

TEST(HostClock, FrameClockHoldsItsTimeAndWallClockMoves) {
  useFrameClock(1234);
  EXPECT_EQ(vupo_time_ms(), 1234u);
  // Read twice to show that reading does not move the clock; it changes when the next frame time
  // is set.
  EXPECT_EQ(vupo_time_ms(), 1234u);
  useFrameClock(1267);
  EXPECT_EQ(vupo_time_ms(), 1267u);
  useWallClock();
  // The monotonic clock's milliseconds (CLOCK_MONOTONIC), never the settable real-time clock: read
  // between two readings of it, and never going back.
  auto monotonicMs = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Rounds down to whole milliseconds: 2 s and 999999999 ns give 2999. The host's value must
    // round the same way to stay between the two readings.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  };
  uint64_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t before = monotonicMs();
    const uint64_t now = vupo_time_ms();
    const uint64_t after = monotonicMs();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    // Equal values are allowed, because many turns of the loop fall within the same millisecond.
    EXPECT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace halvora
