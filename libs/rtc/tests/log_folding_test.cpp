// Repeated libwebrtc lines: written once, then once a minute with a count.
#include "log_folding.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvel::rtc::internal {
namespace {

using namespace std::chrono_literals;
using Clock = LogFolding::Clock;

TEST(LogFolding, ARepeatedLineIsWrittenOnceAMinuteWithItsCount) {
  LogFolding folding;
  const auto t0 = Clock::time_point{} + 1h;
  const std::string accept = "(tcp_port.cc:1): TCP accept failed with error 24\n";
  EXPECT_EQ(folding.line(accept, t0), "(tcp_port.cc:1): TCP accept failed with error 24");
  for (int i = 0; i < 1'000'000; ++i) ASSERT_FALSE(folding.line(accept, t0 + 1ms * (i % 59'000)));
  EXPECT_EQ(folding.line("another line", t0 + 1s), "another line") << "other texts still pass";
  EXPECT_EQ(folding.line(accept, t0 + 60s),
            "(tcp_port.cc:1): TCP accept failed with error 24 (and 1000000 more times in the last minute or more)");
  EXPECT_FALSE(folding.line(accept, t0 + 61s));
  EXPECT_EQ(folding.line("another line", t0 + 2min), "another line") << "no repeats: the plain line";
}

TEST(LogFolding, OnlyTheRecentTextsAreRemembered) {
  LogFolding folding;
  const auto t0 = Clock::time_point{} + 1h;
  for (std::size_t i = 0; i <= LogFolding::kRemembered; ++i) {
    EXPECT_TRUE(folding.line("line " + std::to_string(i), t0));
  }
  EXPECT_TRUE(folding.line("line 0", t0)) << "the oldest was forgotten";
  EXPECT_FALSE(folding.line("line 2", t0)) << "a recent one is still a repeat";
}

}  // namespace
}  // namespace zorvel::rtc::internal
