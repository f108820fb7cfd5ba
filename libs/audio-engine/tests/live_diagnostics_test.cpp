// Diagnostics of real rooms joined to the media-server double.
#include <gtest/gtest.h>

#include "network_ids.h"
#include "room_support.h"
#include "zorvel/audio-engine/diagnostics.h"

namespace zorvel::audio_engine {
namespace {

using testing::network;

class LiveDiagnosticsTest : public audio_engine::testing::RoomFixture {};

TEST_F(LiveDiagnosticsTest, ALiveRoomReportsItsStatistics) {
  auto a = add_engine();
  auto b = add_engine();
  ASSERT_TRUE(connect(a, network(1), "team", "alice", "Alice", true));
  ASSERT_TRUE(connect(b, network(2), "team", "bob", "Bob", false));
  a->status().input_ready = true;
  a->set_target(network(1));
  auto source = native::room_source(*a, network(1));
  // A second of tone at real time, as a microphone delivers it.
  auto due = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; n < 48'000; n += 480) {
    source->capture_frame(audio_engine::testing::tone_frame(440, 8000, n));
    due += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(due);
  }
  const auto sent = audio_engine::testing::run_on(runtime_, native::network_diagnostics(a, true));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].stats_available);
  EXPECT_GT(sent[0].packets_sent, 20u);
  EXPECT_GT(sent[0].bytes_sent, 0u);

  const auto heard = audio_engine::testing::run_on(runtime_, native::network_diagnostics(b, true));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].state, "CONNECTED");
  EXPECT_TRUE(heard[0].stats_available);
  EXPECT_GT(heard[0].packets_received, 20u);
  EXPECT_EQ(heard[0].quality, 3);  // loopback

  const auto limited = audio_engine::testing::run_on(runtime_, native::network_diagnostics(b, false));
  ASSERT_EQ(limited.size(), 1u);
  EXPECT_FALSE(limited[0].stats_available);
  EXPECT_EQ(limited[0].packets_received, 0u);
  EXPECT_FALSE(limited[0].rtt_ms);
}

}  // namespace
}  // namespace zorvel::audio_engine
