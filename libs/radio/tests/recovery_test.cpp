// The pace of a failing broadcast's restarts, on a clock the test moves.
#include "zorvel/radio/recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvel::radio {
namespace {

using namespace std::chrono_literals;
using Clock = RecoveryPacing::Clock;

// The watchdog's looks, every 2 s for `span`, at a broadcast that fails
// every restart: the seconds at which it was restarted.
std::vector<long> restarts_over(RecoveryPacing& pacing, Clock::time_point start, std::chrono::seconds span) {
  std::vector<long> at;
  for (auto now = start; now <= start + span; now += 2s) {
    if (pacing.should_restart(true, true, now)) at.push_back((now - start) / 1s);
  }
  return at;
}

TEST(RecoveryPacing, RestartsWaitTwiceAsLongEachTimeUpToTheLongest) {
  RecoveryPacing pacing;
  const auto start = Clock::now();
  EXPECT_EQ(restarts_over(pacing, start, 180s), (std::vector<long>{0, 4, 12, 28, 60, 120, 180}));
}

TEST(RecoveryPacing, ARunEndsWhenTheBroadcastIsStoppedOrHeardAgain) {
  const auto start = Clock::now();
  struct Case {
    const char* what;
    bool active;   // at a healthy look after the last restart
    bool on_air;   // the broadcast was heard meanwhile
    bool settled;
  };
  const Case cases[] = {
      {"stopped or paused", false, false, true},
      {"heard again", true, true, true},
      {"started, never heard", true, false, false},
  };
  for (const Case& c : cases) {
    RecoveryPacing pacing;
    EXPECT_TRUE(pacing.tell("invalid_response")) << c.what;
    ASSERT_EQ(restarts_over(pacing, start, 10s), (std::vector<long>{0, 4})) << c.what;
    EXPECT_FALSE(pacing.tell("invalid_response")) << c.what;     // said once
    EXPECT_TRUE(pacing.tell("radio_livekit_failed")) << c.what;  // another kind is news
    if (c.on_air) pacing.on_air();
    EXPECT_FALSE(pacing.should_restart(false, c.active, start + 6s)) << c.what;
    EXPECT_EQ(pacing.tell("invalid_response"), c.settled) << c.what;
    // A settled run restarts at once; an unsettled one keeps its pace (the next at 12 s).
    EXPECT_EQ(pacing.should_restart(true, true, start + 8s), c.settled) << c.what;
  }
}

}  // namespace
}  // namespace zorvel::radio
