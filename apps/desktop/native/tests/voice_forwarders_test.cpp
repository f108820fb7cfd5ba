#include "tasks/voice_forwarders.h"

#include <chrono>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "state/native.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/task.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using audio_engine::RoomState;
using audio_engine::VoiceEvent;

base::Uuid network(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return *base::Uuid::parse(text);
}

class FakeTrack final : public audio_engine::TransmitTrack {
 public:
  void set_muted(bool) override {}
};

class FakeSession final : public audio_engine::Session {
 public:
  explicit FakeSession(RoomState state) : state_(state) {}
  bool has_audio_source() const override { return true; }
  std::shared_ptr<audio_engine::TransmitTrack> track() const override { return track_; }
  RoomState room_state() const override { return state_; }

 private:
  RoomState state_;
  std::shared_ptr<FakeTrack> track_ = std::make_shared<FakeTrack>();
};

struct Emitted {
  std::string event;
  std::string payload;
  bool operator==(const Emitted&) const = default;
};

class ForwarderTest : public ::testing::Test {
 protected:
  ForwarderTest() : runtime_(base::Runtime::Options{.threads = 1}) {
    native_ = std::make_shared<Native>(Native::Parts{.engine = audio_engine::Engine::create(runtime_.executor())});
  }
  ~ForwarderTest() override {
    // The engine must end while the runtime still runs: its last owner may be
    // the relay task, and a task frame destroyed with the runtime would wake
    // the engine's gating task on a context that is already gone.
    task_.abort();
    for (int i = 0; i < 2000 && !task_.is_finished(); ++i) std::this_thread::sleep_for(1ms);
    native_.reset();
    runtime_.stop();
  }
  EventSink sink() {
    return [this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      emitted_.push_back({std::string(event), std::string(payload)});
    };
  }
  // Waits until `count` events were emitted, then a little more for strays.
  std::vector<Emitted> emitted(std::size_t count) {
    for (int i = 0; i < 2000 && size() < count; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return emitted_.size();
  }
  void send(VoiceEvent event) { native_->engine->voice_events().send(std::move(event)); }
  void start_voice() {
    task_ = base::spawn_task(runtime_.executor(), relay_voice_events(native_, sink()));
    wait_subscribed();
  }
  void wait_subscribed() {
    // The task subscribes on its first step.
    for (int i = 0; i < 2000 && native_->engine->voice_events().receiver_count() == 0; ++i) {
      std::this_thread::sleep_for(1ms);
    }
  }

  base::Runtime runtime_;
  std::shared_ptr<Native> native_;
  base::Task task_;
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

TEST_F(ForwarderTest, AnEndedRoomLeavesTheConnectionsEndsItsPushToTalkAndClearsItsSpeakers) {
  native_->connections.with([](auto& c) { c[network(1)] = RoomRights{true, true}; c[network(2)] = {true, false}; });
  native_->speakers.with([](auto& s) { s[network(1)] = {"Ann"}; });
  native_->ptt.with([](domain::Ptt& p) { p.owner = "screen"; p.target = network(1); });
  start_voice();

  send({network(1), "DISCONNECTED", {}});
  send({network(7), "DISCONNECTED", {}});  // never connected: no effect but the event
  EXPECT_EQ(emitted(2), (std::vector<Emitted>{
                            {"voice-state", R"({"network_id":")" + network(1).to_string() +
                                                R"(","state":"DISCONNECTED","speakers":[]})"},
                            {"voice-state", R"({"network_id":")" + network(7).to_string() +
                                                R"(","state":"DISCONNECTED","speakers":[]})"}}));
  EXPECT_EQ(native_->connections.get(), (std::map<base::Uuid, RoomRights>{{network(2), {true, false}}}));
  EXPECT_FALSE(native_->ptt.get().active());
  EXPECT_EQ(native_->speakers.get().at(network(1)), std::vector<std::string>{});
}

TEST_F(ForwarderTest, PushToTalkOnAnotherNetworkSurvivesAnEndedRoom) {
  native_->ptt.with([](domain::Ptt& p) { p.owner = "screen"; p.target = network(2); });
  start_voice();
  send({network(1), "DISCONNECTED", {}});
  emitted(1);
  EXPECT_EQ(native_->ptt.get().target, network(2));
}

TEST_F(ForwarderTest, ADisconnectedOfALiveRoomIsDroppedAndOtherStatesAlwaysPass) {
  native_->engine->insert_session(network(1), std::make_shared<FakeSession>(RoomState::reconnecting));
  native_->connections.with([](auto& c) { c[network(1)] = RoomRights{true, true}; });
  native_->speakers.with([](auto& s) { s[network(1)] = {"Ann"}; });
  start_voice();

  send({network(1), "DISCONNECTED", {}});
  send({network(1), "disconnected", {}});  // not the exact state: no bookkeeping
  send({network(1), "RECONNECTING", {}});
  send({network(1), "CONNECTED", {"Ann", "Bo"}});
  const auto seen = emitted(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].payload.find(R"("state":"disconnected")"), std::string::npos);
  EXPECT_NE(seen[1].payload.find(R"("state":"RECONNECTING")"), std::string::npos);
  EXPECT_NE(seen[2].payload.find(R"("speakers":["Ann","Bo"])"), std::string::npos);
  EXPECT_EQ(native_->connections.get().size(), 1u);
  EXPECT_EQ(native_->speakers.get().at(network(1)), (std::vector<std::string>{"Ann", "Bo"}));
}

TEST_F(ForwarderTest, TargetChangesBecomePttStateAndALaggingReceiverEndsOnTheCurrentTarget) {
  auto& engine = *native_->engine;
  engine.status().input_ready = true;
  engine.insert_session(network(1), std::make_shared<FakeSession>(RoomState::connected));
  engine.insert_session(network(2), std::make_shared<FakeSession>(RoomState::connected));
  task_ = base::spawn_task(runtime_.executor(), relay_transmission(native_, sink()));
  std::this_thread::sleep_for(50ms);  // the task has subscribed

  engine.set_target(network(1));
  engine.set_target(std::nullopt);
  EXPECT_EQ(emitted(2), (std::vector<Emitted>{{"ptt-state", "\"" + network(1).to_string() + "\""},
                                              {"ptt-state", "null"}}));

  // Hold the only runtime thread while far more changes than the channel keeps go by.
  std::latch held(1), release(1);
  boost::asio::post(runtime_.executor(), [&] {
    held.count_down();
    release.wait();
  });
  held.wait();
  for (int i = 0; i < 100; ++i) engine.set_target(network(1 + i % 2));
  engine.set_target(network(2));  // unchanged after the loop's last value
  release.count_down();
  const auto seen = emitted(3);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.back(), (Emitted{"ptt-state", "\"" + network(2).to_string() + "\""}));
  EXPECT_LT(seen.size(), 2u + 100u);
}

}  // namespace
}  // namespace zorvel::desktop
