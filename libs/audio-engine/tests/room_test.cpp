// Room sessions of two engines in one room of the media-server double.

#include <algorithm>
#include <functional>
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "network_ids.h"
#include "room_support.h"
#include "rooms/room_session.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/task.h"

namespace zorvel::audio_engine {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::Microphone;
using testing::network;
using testing::rendered_peak;
using testing::tone_frame;
using testing::wait_until;

// Plays an engine's mixer at real time, as its device thread would, and
// keeps the peak of every 10 ms it played.
class Speakers {
 public:
  explicit Speakers(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {
    thread_ = std::thread([this] {
      std::vector<float> out(960);
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        engine_->render(out);
        float peak = 0;
        for (float v : out) peak = std::max(peak, std::abs(v));
        {
          std::lock_guard lock(mutex_);
          peaks_.push_back(peak);
        }
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Speakers() {
    stop_ = true;
    thread_.join();
  }
  std::size_t played() const {
    std::lock_guard lock(mutex_);
    return peaks_.size();
  }
  // 10 ms blocks over 0.1 among those played from block `from` on.
  std::size_t loud_since(std::size_t from) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(peaks_.begin() + static_cast<std::ptrdiff_t>(std::min(from, peaks_.size())), peaks_.end(),
                      [](float p) { return p > 0.1f; }));
  }

 private:
  std::shared_ptr<Engine> engine_;
  mutable std::mutex mutex_;
  std::vector<float> peaks_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RoomTest : public testing::RoomFixture {};

TEST_F(RoomTest, ATransmittedToneIsHeardAndListedUntilSilence) {
  auto a = add_engine();
  auto b = add_engine();
  EventLog b_events(*b);
  ASSERT_TRUE(connect(a, network(1), "team", "alice", "Alice", true));
  ASSERT_TRUE(connect(b, network(2), "team", "bob", "", false));
  EXPECT_TRUE(a->has_live_room(network(1)));
  EXPECT_TRUE(b->has_live_room(network(2)));
  EXPECT_FALSE(b->can_transmit(network(2)));  // listen-only
  EXPECT_EQ(native::room_source(*b, network(2)), nullptr);
  EXPECT_EQ(b->with_mixer([](Mixer& m) { return m.bus(network(2)); }), BusSettings{});

  ASSERT_NE(native::room_source(*a, network(1)), nullptr);
  Microphone microphone(runtime_, a);
  a->set_target(network(1));
  ASSERT_EQ(a->transmitting_target(), network(1));

  ASSERT_TRUE(b_events.wait_for_speakers({"Alice"}));
  EXPECT_GT(rendered_peak(*b, 300ms), 0.1f);
  microphone.set_loud(false);
  const auto quiet_from = std::chrono::steady_clock::now();
  ASSERT_TRUE(b_events.wait_for_speakers({}));
  // Leaves no earlier than the hold after the last loud frame could arrive.
  EXPECT_GE(std::chrono::steady_clock::now() - quiet_from, 400ms);

  // The first events of B: its connect's own "DISCONNECTED", then "CONNECTED".
  const auto& seen = b_events.take();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], (VoiceEvent{network(2), "DISCONNECTED", {}}));
  EXPECT_EQ(seen[1], (VoiceEvent{network(2), "CONNECTED", {}}));
}

TEST_F(RoomTest, NothingIsHeardWhileTheTrackIsNotTransmitting) {
  auto a = add_engine();
  auto b = add_engine();
  EventLog b_events(*b);
  ASSERT_TRUE(connect(a, network(1), "team", "alice", "Alice", true));
  ASSERT_TRUE(connect(b, network(2), "team", "bob", "Bob", true));
  Microphone microphone(runtime_, a);
  EXPECT_LT(rendered_peak(*b, 1500ms), 0.01f);
  EXPECT_FALSE(b_events.wait_for_speakers({"Alice"}, 10ms));
}

TEST_F(RoomTest, ALeavingParticipantsStreamAndNameGo) {
  auto a = add_engine();
  auto b = add_engine();
  EventLog b_events(*b);
  ASSERT_TRUE(connect(a, network(1), "team", "alice", "Alice", true));
  ASSERT_TRUE(connect(b, network(2), "team", "bob", "Bob", false));
  Microphone microphone(runtime_, a);
  a->set_target(network(1));
  ASSERT_TRUE(b_events.wait_for_speakers({"Alice"}));
  ASSERT_EQ(b->mixer_diagnostics().streams, 1u);

  testing::run_on(runtime_, native::disconnect(a, network(1)));
  EXPECT_FALSE(a->has_live_room(network(1)));
  EXPECT_EQ(a->transmitting_target(), std::nullopt);
  EXPECT_EQ(a->status().quality, 1u);
  EXPECT_FALSE(a->with_mixer([](Mixer& m) { return m.bus(network(1)).has_value(); }));
  ASSERT_TRUE(b_events.wait_for_speakers({}));
  EXPECT_TRUE(wait_until([&] { return b->mixer_diagnostics().streams == 0; }));
}

TEST_F(RoomTest, ConnectFailureStoresNoSessionAndDisconnectWithoutOneStillReports) {
  auto a = add_engine();
  EventLog events(*a);
  a->with_mixer([](Mixer& m) { m.set_bus(network(3), BusSettings{.priority = 4}); });
  auto refused = testing::run_on(runtime_, native::connect(a, network(3), url(), "not-a-token", true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "unauthorized");
  EXPECT_EQ(a->session(network(3)), nullptr);
  EXPECT_EQ(events.take(), (std::vector<VoiceEvent>{{network(3), "DISCONNECTED", {}}}));

  ASSERT_TRUE(connect(a, network(4), "r", "carol", "Carol", false));
  EXPECT_EQ(a->status().quality, 3u);

  // Connecting again tears the first session down.
  events.clear();
  ASSERT_TRUE(connect(a, network(4), "r", "carol", "Carol", false));
  EXPECT_EQ(events.take(), (std::vector<VoiceEvent>{{network(4), "DISCONNECTED", {}}, {network(4), "CONNECTED", {}}}));

  events.clear();
  testing::run_on(runtime_, native::disconnect(a, network(5)));
  EXPECT_EQ(events.take(), (std::vector<VoiceEvent>{{network(5), "DISCONNECTED", {}}}));
  EXPECT_EQ(a->status().quality, 3u);  // network 4 remains
}

TEST_F(RoomTest, ARoomEndedByTheServerReportsDisconnectedAndStaysStoredButNotLive) {
  auto a = add_engine();
  EventLog events(*a);
  ASSERT_TRUE(connect(a, network(1), "team", "alice", "Alice", true));
  a->status().input_ready = true;
  a->set_target(network(1));
  events.clear();
  ASSERT_TRUE(server_->control("leave alice disconnect").starts_with("ok"));
  ASSERT_TRUE(wait_until([&] {
    for (const auto& e : events.take()) {
      if (e.state == "DISCONNECTED") return true;
    }
    return false;
  }, 60s));
  EXPECT_NE(a->session(network(1)), nullptr);
  EXPECT_FALSE(a->has_live_room(network(1)));
  EXPECT_EQ(a->transmitting_target(), std::nullopt);
}

// A push-to-talk target outlives neither the room it was pressed for nor a
// reconnection of the network: the microphone goes out on a new room only
// after a new press, also when the effective target was already none when the
// room went (reconnecting, or capture idle).
TEST_F(RoomTest, ATargetRequestedOnALostRoomIsNotSentOnItsNextRoom) {
  struct Case {
    const char* name;
    // Takes the transmitting room on `net` away while the request stays.
    std::function<void(const std::shared_ptr<Engine>&, Microphone&, const base::Uuid& net)> lose;
  };
  const Case cases[] = {
      {"the room ends after trying to recover",
       [&](const std::shared_ptr<Engine>& a, Microphone&, const base::Uuid& net) {
         EventLog events(*a);
         // The token has expired by now, so the room's recovery is refused and
         // it ends; while it tries, capture withdraws the effective target.
         ASSERT_EQ(server_->control("kick alice"), "ok");
         ASSERT_TRUE(wait_until([&] {
           for (const auto& e : events.take()) {
             if (e.network_id == net && e.state == "DISCONNECTED") return true;
           }
           return false;
         }, 60s));
         EXPECT_FALSE(a->has_live_room(net));
       }},
      {"the network is reconnected while capture is idle",
       [&](const std::shared_ptr<Engine>& a, Microphone& microphone, const base::Uuid&) {
         microphone.set_running(false);
         ASSERT_TRUE(wait_until([&] { return a->transmitting_target() == std::nullopt; }));
       }},
  };
  unsigned round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto net = network(1 + round);
    const std::string room = "team" + std::to_string(round++);
    auto a = add_engine();
    auto b = add_engine();
    EventLog b_events(*b);
    // Valid for a few seconds only: long enough to join, over when the room
    // tries to recover.
    const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count() + 3;
    const auto short_lived = media_double::make_token(
        {.room = room, .identity = "alice", .name = "Alice", .expires_at = expires}, testing::kSecret);
    ASSERT_TRUE(testing::run_on(runtime_, native::connect(a, net, url(), short_lived, true)));
    ASSERT_TRUE(connect(b, network(10 + round), room, "bob", "Bob", false));
    Microphone microphone(runtime_, a);
    a->set_target(net);
    ASSERT_TRUE(b_events.wait_for_speakers({"Alice"}));
    ASSERT_TRUE(wait_until([&] {
      return std::chrono::system_clock::now().time_since_epoch() >= std::chrono::seconds(expires);
    }));

    c.lose(a, microphone, net);
    // The caller's next pass joins the network's room again.
    ASSERT_TRUE(connect(a, net, room, "alice", "Alice", true));
    microphone.set_running(true);
    EXPECT_EQ(a->requested_target(), std::nullopt);
    b_events.clear();
    EXPECT_FALSE(b_events.wait_for_speakers({"Alice"}, 1500ms)) << "sent without a press";
    EXPECT_EQ(a->transmitting_target(), std::nullopt);

    a->set_target(net);
    EXPECT_TRUE(b_events.wait_for_speakers({"Alice"}));
  }
}

TEST_F(RoomTest, APublicationTheServerNeverAnswersEndsTheConnectAtItsDeadline) {
  auto a = add_engine();
  ASSERT_TRUE(server_->control("publish-answers off").starts_with("ok"));
  // A short deadline for the test; the program waits kPublishTimeout.
  auto held = testing::run_on(runtime_, native::connect(a, network(1), url(), token("team", "alice", "Alice"), true,
                                                        300ms));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, "timed_out");
  EXPECT_EQ(a->session(network(1)), nullptr);
  // The abandoned room is left, and the next connect publishes.
  ASSERT_TRUE(server_->control("publish-answers on").starts_with("ok"));
  EXPECT_TRUE(wait_until([&] { return server_->control("list").find("alice") == std::string::npos; }));
  ASSERT_TRUE(connect(a, network(1), "team", "alice", "Alice", true));
  EXPECT_NE(native::room_source(*a, network(1)), nullptr);
}

// Something no room feeds: a session that replaced another one.
class OtherSession : public Session {
 public:
  bool has_audio_source() const override { return false; }
  std::shared_ptr<TransmitTrack> track() const override { return nullptr; }
  RoomState room_state() const override { return RoomState::connected; }
};

TEST_F(RoomTest, AReplacedSessionsEndLeavesTheNewSessionsTargetAndStreams) {
  auto b = add_engine();
  ASSERT_TRUE(connect(b, network(1), "team", "bob", "Bob", false));
  auto replaced = std::dynamic_pointer_cast<native::RoomSession>(b->session(network(1)));
  ASSERT_NE(replaced, nullptr);
  const base::Task loop = replaced->task();
  // A connect that raced this one stores its session over it, plays a
  // stream and transmits; the replaced room then closes on its own.
  b->insert_session(network(1), std::make_shared<OtherSession>());
  b->with_mixer([](Mixer& m) { m.push_participant(network(1), "carol:TR_new", "carol", tone_frame(440, 8000, 0)); });
  b->set_target(network(1));
  replaced.reset();
  ASSERT_TRUE(wait_until([&] { return loop.is_finished(); }));
  EXPECT_EQ(b->transmitting_target(), network(1));
  EXPECT_TRUE(b->with_mixer([](Mixer& m) { return m.stream(network(1), "carol:TR_new").has_value(); }));
  b->remove_session(network(1));
}

TEST_F(RoomTest, ASecondTalkSpurtAfterAPauseArrivesComplete) {
  auto a = add_engine();
  auto b = add_engine();
  ASSERT_TRUE(connect(a, network(1), "team", "alice", "Alice", true));
  ASSERT_TRUE(connect(b, network(2), "team", "bob", "Bob", false));
  Microphone microphone(runtime_, a);  // a tone all along: push-to-talk decides what goes out
  Speakers speakers(b);
  ASSERT_TRUE(wait_until([&] { return b->mixer_diagnostics().streams == 1; }));

  // Half a second of talk, then 5 s without, then half a second again; each
  // spurt is heard after it, as long as it lasted.
  std::vector<std::size_t> heard;
  for (int spurt = 0; spurt < 2; ++spurt) {
    if (spurt == 1) std::this_thread::sleep_for(5s);
    const std::size_t from = speakers.played();
    a->set_target(network(1));
    std::this_thread::sleep_for(500ms);
    a->set_target(std::nullopt);
    std::this_thread::sleep_for(700ms);
    heard.push_back(speakers.loud_since(from));
  }
  SCOPED_TRACE("heard " + std::to_string(heard[0]) + " and " + std::to_string(heard[1]) + " loud blocks");
  EXPECT_GE(heard[0], 44u);
  EXPECT_GE(heard[1], 44u);
  EXPECT_LE(heard[1], 56u);
}

}  // namespace
}  // namespace zorvel::audio_engine
