#include "zorvel/audio-engine/diagnostics.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "network_ids.h"
#include "run_on.h"

namespace zorvel::audio_engine {
namespace {

using namespace std::chrono_literals;
using native::add_stats;
using native::overall_quality;
using native::stats_quality;
using testing::network;

TEST(StatsQuality, FollowsTheThresholds) {
  struct Case {
    std::optional<double> rtt;
    double loss;
    double jitter;
    std::uint8_t quality;
  };
  const Case cases[] = {
      {std::nullopt, 0, 0, 3}, {200, 2, 30, 3},  {250, 1, 10, 2}, {250, 9, 10, 1}, {10, 2.5, 0, 2},
      {10, 0, 31, 2},          {500, 8, 80, 2},  {501, 0, 0, 1},  {0, 0, 81, 1},
  };
  for (const auto& c : cases) {
    NetworkDiagnostics record{.packet_loss_percent = c.loss, .jitter_ms = c.jitter, .rtt_ms = c.rtt};
    EXPECT_EQ(stats_quality(record), c.quality) << c.rtt.value_or(-1) << " " << c.loss << " " << c.jitter;
  }
}

TEST(OverallQuality, LowestLiveRecordAllDisconnectedGood) {
  auto rec = [](const char* state, std::uint8_t q) { return NetworkDiagnostics{.state = state, .quality = q}; };
  EXPECT_EQ(overall_quality({}), 1);
  EXPECT_EQ(overall_quality({rec("DISCONNECTED", 1), rec("DISCONNECTED", 1)}), 3);
  EXPECT_EQ(overall_quality({rec("DISCONNECTED", 1), rec("CONNECTED", 3), rec("RECONNECTING", 2)}), 2);
}

TEST(AddStats, SumsBothConnectionsAndKeepsValuesSane) {
  rtc::SessionStats stats;
  stats.publisher = {rtc::OutboundRtpStats{"audio", 100, 8000}, rtc::OutboundRtpStats{"video", 7, 7},
                     rtc::RemoteInboundRtpStats{"audio", 0.25, 0, 0},
                     rtc::CandidatePairStats{true, 0.1, 64000, std::nullopt},
                     rtc::CandidatePairStats{false, 9.0, 1, 1}};
  stats.subscriber = {
      rtc::InboundRtpStats{"audio", 90, 10, 9000, 0.004, 2.0, 100, 480, 3},
      rtc::InboundRtpStats{"audio", 10, -5, 1000, 0.012, 0.0, 0, 0, 0},  // negative loss counts as 0
      rtc::InboundRtpStats{"video", 1000, 1000, 1, 1, 1, 1, 1, 1},
  };
  NetworkDiagnostics record;
  add_stats(record, stats);
  EXPECT_TRUE(record.stats_available);
  EXPECT_EQ(record.packets_sent, 100u);
  EXPECT_EQ(record.bytes_sent, 8000u);
  EXPECT_EQ(record.packets_received, 100u);
  EXPECT_EQ(record.packets_lost, 10);
  EXPECT_DOUBLE_EQ(record.packet_loss_percent, 10.0 * 100.0 / 110.0);
  EXPECT_EQ(record.bytes_received, 10000u);
  EXPECT_EQ(record.concealed_samples, 480u);
  EXPECT_EQ(record.concealment_events, 3u);
  EXPECT_DOUBLE_EQ(record.jitter_ms, 12.0);
  EXPECT_DOUBLE_EQ(record.jitter_buffer_ms, 20.0);
  EXPECT_DOUBLE_EQ(*record.rtt_ms, 250.0);
  EXPECT_DOUBLE_EQ(*record.available_outgoing_kbps, 64.0);
  EXPECT_FALSE(record.available_incoming_kbps);
}

TEST(AddStats, NoEmittedSamplesNoPacketsAndSaturation) {
  rtc::SessionStats stats;
  stats.subscriber = {rtc::InboundRtpStats{"audio", std::numeric_limits<std::uint64_t>::max(), 0, 0,
                                           std::numeric_limits<double>::infinity(), 5.0, 0, 0, 0},
                      rtc::InboundRtpStats{"audio", 5, 0, 0, 0, 0, 0, 0, 0}};
  stats.publisher = {rtc::CandidatePairStats{true, std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt}};
  NetworkDiagnostics record;
  add_stats(record, stats);
  EXPECT_EQ(record.packets_received, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(record.jitter_buffer_ms, 0.0);
  EXPECT_EQ(record.jitter_ms, 0.0);  // not finite
  EXPECT_FALSE(record.rtt_ms);       // not finite: absent

  NetworkDiagnostics empty;
  add_stats(empty, {});
  EXPECT_FALSE(empty.stats_available);
  EXPECT_EQ(empty.packet_loss_percent, 0.0);
}

// A room whose signalling runs with no media path (no candidate on this
// machine's interfaces) has tracks to hear and no packet of them.
TEST(NothingReceived, TracksToHearAndNoPacketOfThem) {
  struct Case {
    std::size_t subscribed;
    std::vector<rtc::RtcStats> subscriber;
    bool starved;
  };
  const rtc::RtcStats heard = rtc::InboundRtpStats{"audio", 120, 0, 9000, 0, 0, 0, 0, 0};
  const rtc::RtcStats silent = rtc::InboundRtpStats{"audio", 0, 0, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {0, {}, false},       // nobody to hear
      {1, {}, true},        // a track and no inbound stream at all
      {1, {silent}, true},  // an inbound stream that never got a packet
      {2, {heard}, false},
  };
  for (const auto& c : cases) {
    rtc::SessionStats stats;
    stats.subscriber = c.subscriber;
    stats.subscribed_audio = c.subscribed;
    NetworkDiagnostics record;
    add_stats(record, stats);
    EXPECT_EQ(native::nothing_received(record, stats), c.starved) << c.subscribed << " " << c.subscriber.size();
  }
}

class FakeSession final : public Session {
 public:
  explicit FakeSession(RoomState state, bool interrupted = false) : state_(state), interrupted_(interrupted) {}
  bool has_audio_source() const override { return false; }
  std::shared_ptr<TransmitTrack> track() const override { return nullptr; }
  RoomState room_state() const override { return state_; }
  bool media_interrupted() const override { return interrupted_; }

 private:
  RoomState state_;
  bool interrupted_;
};

class NetworkDiagnosticsTest : public ::testing::Test {
 protected:
  NetworkDiagnosticsTest() : runtime_(base::Runtime::Options{.threads = 1}), engine_(Engine::create(runtime_.executor())) {}
  std::vector<NetworkDiagnostics> gather(bool detailed) {
    return audio_engine::testing::run_on(runtime_, native::network_diagnostics(engine_, detailed));
  }
  base::Runtime runtime_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(NetworkDiagnosticsTest, NoRoomIsPoorAndEveryRoomDisconnectedIsGood) {
  EXPECT_TRUE(gather(false).empty());
  EXPECT_EQ(native::connection_quality(*engine_), 1);
  engine_->insert_session(network(1), std::make_shared<FakeSession>(RoomState::disconnected));
  engine_->insert_session(network(2), std::make_shared<FakeSession>(RoomState::disconnected));
  engine_->clear_diagnostics_cache();
  const auto records = gather(true);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.state, "DISCONNECTED");
    EXPECT_EQ(record.quality, 1);
    EXPECT_FALSE(record.stats_available);
  }
  EXPECT_EQ(native::connection_quality(*engine_), 3);
}

TEST_F(NetworkDiagnosticsTest, TheCacheServesTheSameDetailWithinASecond) {
  engine_->insert_session(network(1), std::make_shared<FakeSession>(RoomState::reconnecting));
  const auto first = gather(false);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].state, "RECONNECTING");
  EXPECT_EQ(first[0].quality, 2);
  EXPECT_EQ(native::connection_quality(*engine_), 2);

  engine_->insert_session(network(2), std::make_shared<FakeSession>(RoomState::connected));
  EXPECT_EQ(gather(false), first);          // a copy of the cache
  EXPECT_EQ(gather(true).size(), 2u);       // other detail: gathered again
  engine_->insert_session(network(1), std::make_shared<FakeSession>(RoomState::connected));
  engine_->status().quality.store(9);
  EXPECT_EQ(native::connection_quality(*engine_), 3);
  engine_->status().quality.store(0);
  EXPECT_EQ(native::connection_quality(*engine_), 1);
}

// The stored quality is as old as the last gathering: what the rooms say
// now (reconnecting, or connected while their media stopped) lowers it at
// once, and a room that recovered leaves the stored figure as it was.
TEST_F(NetworkDiagnosticsTest, WhatTheRoomsSayNowLowersTheStoredQuality) {
  struct Room {
    RoomState state;
    bool interrupted;
  };
  struct Case {
    const char* name;
    std::vector<Room> rooms;
    std::uint32_t stored;
    std::uint8_t quality;
  };
  const Case cases[] = {
      {"connected", {{RoomState::connected, false}}, 3, 3},
      {"stored lower stays", {{RoomState::connected, false}}, 2, 2},
      {"reconnecting", {{RoomState::reconnecting, false}, {RoomState::connected, false}}, 3, 2},
      {"media stopped", {{RoomState::connected, true}, {RoomState::connected, false}}, 3, 1},
      {"media stopped, reconnecting", {{RoomState::reconnecting, true}}, 3, 2},
      {"disconnected rooms do not count", {{RoomState::disconnected, true}, {RoomState::connected, false}}, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& id : engine_->session_ids()) engine_->remove_session(id);
    for (std::size_t i = 0; i < c.rooms.size(); ++i) {
      engine_->insert_session(network(static_cast<unsigned>(i + 1)),
                              std::make_shared<FakeSession>(c.rooms[i].state, c.rooms[i].interrupted));
    }
    engine_->status().quality.store(c.stored);
    EXPECT_EQ(native::connection_quality(*engine_), c.quality);
  }
  // A gathering rates a connected room whose media stopped as poor.
  engine_->clear_diagnostics_cache();
  const auto records = gather(true);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].state, "DISCONNECTED");
  EXPECT_EQ(records[0].quality, 1);
  engine_->remove_session(network(1));
  engine_->insert_session(network(3), std::make_shared<FakeSession>(RoomState::connected, true));
  engine_->clear_diagnostics_cache();
  for (const auto& record : gather(false)) {
    EXPECT_EQ(record.state, "CONNECTED");
    EXPECT_EQ(record.quality, record.network_id == network(3) ? 1 : 3);
  }
  EXPECT_EQ(engine_->status().quality.load(), 1u);
}

}  // namespace
}  // namespace zorvel::audio_engine
