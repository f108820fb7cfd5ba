#include "zorvel/audio-engine/speaker_tracker.h"

#include <array>
#include <limits>

#include <gtest/gtest.h>

namespace zorvel::audio_engine {
namespace {

using namespace std::chrono_literals;
using Names = SpeakerTracker::Names;

TEST(IsSpeaking, ThresholdIsAMagnitudeAbove160) {
  struct Case {
    std::int16_t sample;
    bool speaking;
  };
  const Case cases[] = {{0, false},    {160, false},  {-160, false}, {161, true},
                        {-161, true},  {32767, true}, {std::numeric_limits<std::int16_t>::min(), true}};
  for (const auto& c : cases) {
    std::array<std::int16_t, 4> frame{3, c.sample, -2, 0};
    EXPECT_EQ(is_speaking(frame), c.speaking) << c.sample;
  }
  EXPECT_FALSE(is_speaking({}));
}

TEST(SpeakerTracker, ListsOnceByByteOrderAndUnderTheLatestName) {
  SpeakerTracker tracker;
  const auto t0 = SpeakerTracker::Clock::time_point{} + 10s;
  EXPECT_EQ(tracker.observe("b", "bob", true, t0), (Names{"bob"}));
  EXPECT_EQ(tracker.observe("b", "bob", true, t0 + 10ms), std::nullopt);  // unchanged
  EXPECT_EQ(tracker.observe("z", "Zed", true, t0 + 20ms), (Names{"Zed", "bob"}));
  // Same display name twice appears once.
  EXPECT_EQ(tracker.observe("c", "bob", true, t0 + 30ms), std::nullopt);
  // A new name replaces the identity's old one.
  EXPECT_EQ(tracker.observe("z", "Ann", true, t0 + 40ms), (Names{"Ann", "bob"}));
  EXPECT_EQ(tracker.names(), (Names{"Ann", "bob"}));
  // Quiet frames do not enter the list.
  EXPECT_EQ(tracker.observe("q", "quiet", false, t0 + 50ms), std::nullopt);
}

TEST(SpeakerTracker, ASpeakerLeavesAt450MsWithTheNextFrameOrRemoval) {
  SpeakerTracker tracker;
  const auto t0 = SpeakerTracker::Clock::time_point{} + 10s;
  tracker.observe("a", "A", true, t0);
  tracker.observe("b", "B", true, t0 + 100ms);
  EXPECT_EQ(tracker.observe("b", "B", false, t0 + 449ms), std::nullopt);
  EXPECT_EQ(tracker.observe("b", "B", false, t0 + 450ms), (Names{"B"}));
  EXPECT_EQ(tracker.remove("b"), (Names{}));
  EXPECT_EQ(tracker.remove("b"), std::nullopt);
  EXPECT_EQ(tracker.remove("never"), std::nullopt);
}

}  // namespace
}  // namespace zorvel::audio_engine
