// The filter object outside the frame path: properties, modes and their tracks, start, fixed replies.
#include <gtest/gtest.h>

#include <string>

#include "extension/video_filter.h"
#include "tests/extension/support/fake_host.h"

namespace {

using cadeno::CadenoVideoFilter;
using halvora::Ref;

// Checks what a filter does when it is configured directly, without a frame being processed. Each
// test gets its own filter and a fake control that records log text, log levels and its reference
// count. Text values enter through setProperty, which either changes the mode or the configured
// scales and rates; setMode then builds the zoom, move and bulge tracks from those scales and
// resets the cycle timing. Because of that order, a changed scale shows in a track only after
// another setMode. The tests read the filter's fields directly after each call.
class FilterTest : public ::testing::Test {
 protected:
  FilterTest() : filter(fake::makeFilter()) {}
  // Clears what start itself recorded, so that a test's log checks begin at its own first call.
  void startFilter() {
    filter->start(Ref<halvora::FilterControl>(&control));
    control.clear();
  }
  // Declared before the filter, so it is destroyed after it: the filter can still release its
  // reference to a live control.
  fake::FilterControl control;
  Ref<CadenoVideoFilter> filter;
};

TEST_F(FilterTest, StartsOffWithTheDefaults) {
  EXPECT_EQ(filter->mode, 0);
  EXPECT_FLOAT_EQ(filter->centreX, 0.5f);
  EXPECT_FLOAT_EQ(filter->centreY, 0.4f);
  EXPECT_FLOAT_EQ(filter->heartScale1, 1.08f);
  EXPECT_EQ(filter->warpQuality, 1);
  EXPECT_EQ(filter->resampleQuality, 1);
  EXPECT_FLOAT_EQ(filter->budgetMs, 30.0f);
  EXPECT_EQ(filter->scratchDesc.presets[0], 2);
  EXPECT_EQ(filter->scratchDesc.presets[3], 0);
  EXPECT_NE(filter->adapter, nullptr);
}

struct ModeCase {
  const char* value;
  int32_t result;
  int32_t mode;  // mode afterwards (the earlier mode is 4)
};

TEST_F(FilterTest, ModeIsReadLikeAStreamExtraction) {
  // Leading blanks and a sign are accepted and reading stops at the first character that is no
  // digit, so "7abc" gives 7. A number outside int32 fails as a whole instead of being clamped.
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int.
  const ModeCase cases[] = {
      {"2", 0, 2},           {" 3 ", 0, 3},          {"7abc", 0, 7},
      {"+5", 0, 5},          {"-12", 0, -12},        {"99", 0, 99},
      {"2147483647", 0, 2147483647},                 {"-2147483648", 0, -2147483647 - 1},
      {"abc", -1, 4},        {"", -1, 4},            {"   ", -1, 4},
      {"2147483648", -1, 4}, {"-2147483649", -1, 4}, {"x7", -1, 4},
  };
  for (const ModeCase& c : cases) {
    // Starts each case from 4, so a failed read shows as an unchanged mode and not as a leftover
    // from the case before.
    filter->setMode(4);
    EXPECT_EQ(filter->setProperty("mode", c.value), c.result) << "\"" << c.value << "\"";
    EXPECT_EQ(filter->mode, c.mode) << "\"" << c.value << "\"";
  }
  // A failed read keeps the tracks too.
  filter->setMode(4);
  EXPECT_EQ(filter->setProperty("mode", "letters"), -1);
  // Four move keys are what mode 4 builds; an emptied track would show that the failed read had
  // gone on to setMode.
  EXPECT_EQ(filter->moveKeys.size(), 4u);
  // The name is compared exactly.
  EXPECT_EQ(filter->setProperty("Mode", "1"), 0);
  // The unknown name still returns 0, so only the unchanged mode shows that "Mode" was not taken
  // for "mode".
  EXPECT_EQ(filter->mode, 4);
}

TEST_F(FilterTest, NullOrEmptyArgumentsAreRefused) {
  startFilter();
  EXPECT_EQ(filter->setProperty("mode", nullptr), -1);
  EXPECT_TRUE(control.logs.empty());  // nothing to log without a value
  // The value is logged before the name is checked, so these two refused calls still leave a log
  // line each, unlike the null value above.
  EXPECT_EQ(filter->setProperty(nullptr, "1"), -1);
  EXPECT_EQ(filter->setProperty("", "1"), -1);
  EXPECT_EQ(filter->mode, 0);
  // The value was logged for both.
  EXPECT_EQ(control.logs, (std::vector<std::string>{"CadenoVideoFilter: setProperty 1",
                                                    "CadenoVideoFilter: setProperty 1"}));
  EXPECT_EQ(control.logLevels, (std::vector<int32_t>{1, 1}));
}

TEST_F(FilterTest, SetPropertyLogsTheValueCappedAndNotBeforeStart) {
  EXPECT_EQ(filter->setProperty("mode", "3"), 0);  // no control yet: no log, still applied
  EXPECT_EQ(filter->mode, 3);
  startFilter();
  EXPECT_EQ(filter->setProperty("other", "{\"a\": 1}"), 0);
  ASSERT_EQ(control.logs.size(), 1u);
  EXPECT_EQ(control.logs[0], "CadenoVideoFilter: setProperty {\"a\": 1}");
  // A huge value is logged up to the cap (not at a split UTF-8 sequence), with its real length.
  std::string big(cadeno::kMaxLoggedValueBytes - 1, 'x');
  // The two bytes of this character fall on either side of the cap. Cutting exactly at the cap
  // would leave half a character, so the logged text ends one byte earlier, after the last x.
  big += "\xC3\xA9";  // straddles the cap
  big += std::string(100000, 'y');
  control.clear();
  EXPECT_EQ(filter->setProperty("configs", big.c_str()), 0);
  ASSERT_EQ(control.logs.size(), 1u);
  const std::string want = "CadenoVideoFilter: setProperty " + std::string(cadeno::kMaxLoggedValueBytes - 1, 'x') +
                           "... (" + std::to_string(big.size()) + " bytes)";
  EXPECT_EQ(control.logs[0], want);
}

TEST_F(FilterTest, ConfigsSetsPresentMembersIgnoringCase) {
  EXPECT_EQ(filter->setProperty("configs",
                                "{\"HEART_SCALE1\": 1.2, \"lock_y_rate\": 0.25, \"Front_Back_Scale2\": 3,"
                                " \"heart_scale1\": 9}"),
            0);
  EXPECT_FLOAT_EQ(filter->heartScale1, 1.2f);  // the first matching member wins
  EXPECT_FLOAT_EQ(filter->lockYRate, 0.25f);
  EXPECT_FLOAT_EQ(filter->frontBackScale2, 3.0f);
  EXPECT_FLOAT_EQ(filter->lockXRate, 0.5f);  // absent: unchanged
  // Values are taken without range limits.
  EXPECT_EQ(filter->setProperty("configs", "{\"lock_x_rate\": -40, \"heart_scale2\": 0}"), 0);
  EXPECT_FLOAT_EQ(filter->lockXRate, -40.0f);
  EXPECT_FLOAT_EQ(filter->heartScale2, 0.0f);
}

// Both members are first moved off their defaults, which makes the reset visible: 0.9 goes back to
// 0.5 and 2 to 1.2. A member that is present with a wrong type is thus treated differently from an
// absent one, which keeps its value.
TEST_F(FilterTest, ConfigsMemberThatIsNotANumberResetsToItsDefault) {
  filter->setProperty("configs", "{\"lock_x_rate\": 0.9, \"front_back_scale1\": 2}");
  EXPECT_EQ(filter->setProperty("configs", "{\"lock_x_rate\": \"left\", \"front_back_scale1\": null}"), 0);
  EXPECT_FLOAT_EQ(filter->lockXRate, 0.5f);
  EXPECT_FLOAT_EQ(filter->frontBackScale1, 1.2f);
}

TEST_F(FilterTest, InvalidConfigsChangeNothing) {
  filter->setProperty("configs", "{\"heart_scale1\": 1.3}");
  // Covers broken JSON, valid JSON that is no object, and an object without members. All return 0,
  // so the kept 1.3, which differs from the default 1.08, is the real check.
  for (const char* value : {"not json", "{\"heart_scale1\": ", "[1, 2]", "42", "\"heart_scale1\"", "", "{}"}) {
    EXPECT_EQ(filter->setProperty("configs", value), 0) << value;
    EXPECT_FLOAT_EQ(filter->heartScale1, 1.3f) << value;
  }
}

TEST_F(FilterTest, ScalesEnterTheTracksAtTheNextSetMode) {
  filter->setMode(1);
  filter->setProperty("configs", "{\"heart_scale1\": 1.2}");
  // The key holds a copy of the scale taken when the track was built, so it still has the default.
  EXPECT_FLOAT_EQ(filter->zoomKeys[0].peak, 1.08f);
  filter->setMode(1);
  EXPECT_FLOAT_EQ(filter->zoomKeys[0].peak, 1.2f);
}

TEST_F(FilterTest, SetModeFillsTheTracksOfEachMode) {
  struct Tracks {
    int32_t mode;
    uint64_t cycle;
    size_t zoom, move, bulge;
  };
  for (const Tracks& t : {Tracks{1, 1700, 3, 0, 0}, Tracks{2, 4500, 2, 4, 2}, Tracks{3, 4900, 2, 0, 0},
                          Tracks{4, 4800, 0, 4, 0}, Tracks{5, 4800, 0, 4, 0}, Tracks{6, 0, 0, 0, 0},
                          Tracks{7, 0, 0, 0, 0}, Tracks{0, 0, 0, 0, 0}, Tracks{99, 0, 0, 0, 0},
                          Tracks{-1, 0, 0, 0, 0}}) {
    // Mode 2 fills all three tracks, so a track that the next setMode failed to clear would show
    // in the counts.
    filter->setMode(2);  // tracks to clear
    filter->setMode(t.mode);
    EXPECT_EQ(filter->cycleMs, t.cycle) << t.mode;
    EXPECT_EQ(filter->zoomKeys.size(), t.zoom) << t.mode;
    EXPECT_EQ(filter->moveKeys.size(), t.move) << t.mode;
    EXPECT_EQ(filter->bulgeKeys.size(), t.bulge) << t.mode;
  }
  // The durations of each track add up to the cycle.
  for (int32_t m = 1; m <= 5; ++m) {
    filter->setMode(m);
    // The sums are compared exactly, without a tolerance, so new key durations must add up to the
    // cycle precisely in float.
    float zoom = 0, move = 0;
    for (const auto& k : filter->zoomKeys) zoom += k.durationMs;
    for (const auto& k : filter->moveKeys) move += k.durationMs;
    // A mode may leave a track empty, as mode 4 does with zoom; its sum of 0 would not match the
    // 4800 ms cycle.
    if (!filter->zoomKeys.empty()) {
      EXPECT_EQ(zoom, static_cast<float>(filter->cycleMs)) << m;
    }
    if (!filter->moveKeys.empty()) {
      EXPECT_EQ(move, static_cast<float>(filter->cycleMs)) << m;
    }
  }
  filter->setMode(2);
  EXPECT_EQ(filter->moveKeys[1].dy, -0.08f);
  // This key starts 75 ms before the 4500 ms cycle ends.
  EXPECT_EQ(filter->bulgeKeys[1].startMs, 4425.0f);
  EXPECT_EQ(filter->bulgeKeys[1].toScale, 2.5f);
  filter->setMode(5);
  EXPECT_EQ(filter->moveKeys[2].dx, -0.1f);
  EXPECT_EQ(filter->moveKeys[2].size, 0.8f);
}

// Mode 8 differs from unknown modes such as 99, which empty the tracks: the three zoom keys of
// mode 1 stay, while the cycle length and the position in the track go to zero. The fields are set
// to nonzero values first so that the reset can be seen.
TEST_F(FilterTest, KeepTracksModeKeepsKeysAndRestartsTiming) {
  filter->setMode(1);
  filter->cycleStartMs = 1234;
  filter->zoomIndex = 2;
  filter->zoomBaseMs = 99;
  filter->setMode(8);
  EXPECT_EQ(filter->mode, 8);
  EXPECT_EQ(filter->zoomKeys.size(), 3u);
  EXPECT_EQ(filter->cycleMs, 0u);
  EXPECT_EQ(filter->cycleStartMs, 0u);
  EXPECT_EQ(filter->zoomIndex, 0);
  EXPECT_EQ(filter->zoomBaseMs, 0u);
}

TEST_F(FilterTest, StartKeepsTheControlAndReappliesTheMode) {
  fake::FilterControl second;
  filter->setMode(4);
  filter->cycleStartMs = 500;
  EXPECT_EQ(filter->start(Ref<halvora::FilterControl>(&control)), 0);
  EXPECT_EQ(control.logs, std::vector<std::string>{"CadenoVideoFilter start"});
  // The temporary reference passed to start is gone by now, so the one left is the filter's own.
  EXPECT_EQ(control.count, 1);
  EXPECT_EQ(filter->cycleStartMs, 0u);
  // Still four and not eight: applying the mode again replaces the keys instead of appending to
  // them.
  EXPECT_EQ(filter->moveKeys.size(), 4u);
  EXPECT_EQ(filter->start(Ref<halvora::FilterControl>(&second)), 0);
  EXPECT_EQ(control.count, 0);  // the first control was released
  EXPECT_EQ(second.count, 1);
  EXPECT_EQ(control.logs.size(), 1u);
  EXPECT_EQ(second.logs, std::vector<std::string>{"CadenoVideoFilter start"});
  filter->setProperty("mode", "1");
  EXPECT_EQ(second.logs.size(), 2u);
  // An empty control is accepted without a log.
  EXPECT_EQ(filter->start(Ref<halvora::FilterControl>()), 0);
  // The release also matters for lifetime: second is local to this test and is destroyed before
  // the fixture's filter, which must not still hold it then.
  EXPECT_EQ(second.count, 0);
}

TEST_F(FilterTest, DestructionReleasesTheControlAndTheScratchFrame) {
  filter->start(Ref<halvora::FilterControl>(&control));
  halvora::FrameDesc d{};
  d.width = 16;
  d.height = 16;
  // The scratch frame is made by the control's factory, so the filter has to be started first.
  ASSERT_TRUE(filter->ensureScratchFrame(16, 16, &d));
  ASSERT_EQ(control.factory.made.size(), 1u);
  EXPECT_EQ(control.factory.made[0]->count, 1);
  // Drops the test's reference, which destroys the filter; the counts below then show that it gave
  // back the control, the frame and the factory.
  filter = nullptr;
  EXPECT_EQ(control.count, 0);
  EXPECT_EQ(control.factory.made[0]->count, 0);
  EXPECT_EQ(control.factory.count, 0);
}

TEST_F(FilterTest, FixedRepliesIgnoreTheirArguments) {
  EXPECT_EQ(filter->fixedReplyA(), 1);
  EXPECT_EQ(filter->fixedReplyB(), 1);
  EXPECT_EQ(filter->fixedReplyC(), 0);
  EXPECT_EQ(filter->fixedReplyD(), 1);
  EXPECT_EQ(filter->fixedReplyE(), 1);
  EXPECT_EQ(filter->fixedReplyF(), 1);
  EXPECT_EQ(filter->fixedReplyG(), 0);
  EXPECT_EQ(filter->fixedReplyH(), 1);
  EXPECT_EQ(filter->fixedReplyI(), 0);
  filter->ignoredCallA();
  filter->ignoredCallB();
  // The outputs start at values other than the expected replies, so a call that wrote nothing
  // would fail the checks.
  uint32_t a = 7, b2 = 7;
  bool b = true;
  filter->fixedPairReplyA(&a, &b);
  EXPECT_EQ(a, 0u);
  EXPECT_FALSE(b);
  a = 7;
  filter->fixedPairReplyB(&a, &b2);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b2, 1u);
  // Null outputs are accepted; the test passes here simply by returning from both calls.
  filter->fixedPairReplyA(nullptr, nullptr);
  filter->fixedPairReplyB(nullptr, nullptr);
}

}  // namespace
