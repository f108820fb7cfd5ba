#include "zorvel/audio-engine/engine.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zorvel/audio-engine/fixed_buses.h"
#include "zorvel/base/runtime.h"

namespace zorvel::audio_engine {
namespace {

using namespace std::chrono_literals;
using Target = Engine::Target;
using Kind = base::BroadcastError::Kind;

base::Uuid id(std::uint8_t n) {
  base::Uuid::Bytes bytes{};
  bytes[15] = n;
  return base::Uuid(bytes);
}

// Records every mute and unmute the gating task makes.
class RecordingTrack : public TransmitTrack {
 public:
  void set_muted(bool muted) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(muted);
  }
  std::vector<bool> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The state the last call left; tracks start muted.
  bool muted() const {
    std::lock_guard lock(mutex_);
    return calls_.empty() || calls_.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> calls_;  // guarded by mutex_
};

class FakeSession : public Session {
 public:
  // A publishing session has a source and a track; a listen-only one neither.
  explicit FakeSession(bool publish = true, RoomState state = RoomState::connected)
      : track_(publish ? std::make_shared<RecordingTrack>() : nullptr), source_(publish), state_(state) {}

  bool has_audio_source() const override { return source_; }
  std::shared_ptr<TransmitTrack> track() const override { return track_; }
  RoomState room_state() const override { return state_.load(); }

  void set_state(RoomState state) { state_.store(state); }
  RecordingTrack& recording() { return *track_; }

 private:
  std::shared_ptr<RecordingTrack> track_;
  bool source_;
  std::atomic<RoomState> state_;
};

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest()
      : runtime_(base::Runtime::Options{.threads = 2}),
        engine_(Engine::create(runtime_.executor())),
        transmissions_(engine_->subscribe_transmission()) {}

  std::shared_ptr<FakeSession> add_session(std::uint8_t n, bool publish = true,
                                           RoomState state = RoomState::connected) {
    auto session = std::make_shared<FakeSession>(publish, state);
    engine_->insert_session(id(n), session);
    return session;
  }

  // Every target broadcast since the last call.
  std::vector<Target> broadcasts() {
    std::vector<Target> seen;
    while (auto next = transmissions_.try_recv()) seen.push_back(*next);
    return seen;
  }

  base::Runtime runtime_;
  std::shared_ptr<Engine> engine_;
  base::BroadcastReceiver<Target> transmissions_;
};

TEST_F(EngineTest, StartsWithNothingOpenAndNoTarget) {
  EXPECT_EQ(engine_->transmitting_target(), std::nullopt);
  EXPECT_EQ(engine_->requested_target(), std::nullopt);
  EXPECT_EQ(engine_->voice_target(), std::nullopt);
  EXPECT_FALSE(engine_->muted());
  EXPECT_FALSE(engine_->monitoring());
  const auto& status = engine_->status();
  EXPECT_FALSE(status.input_ready);
  EXPECT_FALSE(status.output_ready);
  EXPECT_FALSE(status.capture_active);
  EXPECT_EQ(status.capture_level, -100.0f);
  EXPECT_EQ(status.quality, 1u);
  EXPECT_EQ(engine_->dsp(), Dsp{});
  EXPECT_EQ(engine_->mixer_diagnostics(), MixerDiagnostics{});
  EXPECT_FALSE(engine_->diagnostics_cache());
}

TEST_F(EngineTest, GatingUnmutesTheTargetsTrackAndMutesTheOthers) {
  auto a = add_session(1);
  auto b = add_session(2);
  add_session(3, /*publish=*/false);  // listen-only: no track to gate

  engine_->set_target(id(1));
  engine_->set_target(id(1));  // unchanged: no second broadcast
  EXPECT_EQ(broadcasts(), (std::vector<Target>{id(1)}));
  ASSERT_TRUE(eventually([&] { return !a->recording().muted() && !b->recording().calls().empty(); }));
  EXPECT_TRUE(b->recording().muted());

  engine_->set_target(id(2));
  engine_->set_target(std::nullopt);
  EXPECT_EQ(broadcasts(), (std::vector<Target>{id(2), std::nullopt}));
  // Handled in order: a is muted, b unmuted then muted again.
  ASSERT_TRUE(eventually([&] { return b->recording().calls().size() == 3; }));
  EXPECT_EQ(a->recording().calls(), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(b->recording().calls(), (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(engine_->with_mixer([](Mixer& mixer) { return mixer.transmit_active(); }));
}

TEST_F(EngineTest, MuteWithdrawsTheTargetAndClearsPushToTalk) {
  add_session(1);
  engine_->set_target(id(1));
  EXPECT_TRUE(engine_->with_mixer([](Mixer& mixer) { return mixer.transmit_active(); }));
  engine_->mute(true);
  EXPECT_EQ(broadcasts(), (std::vector<Target>{id(1), std::nullopt}));
  EXPECT_EQ(engine_->requested_target(), std::nullopt);
  EXPECT_FALSE(engine_->with_mixer([](Mixer& mixer) { return mixer.transmit_active(); }));

  // While muted a request is stored but nothing is transmitted or broadcast.
  engine_->set_target(id(1));
  EXPECT_EQ(engine_->requested_target(), id(1));
  EXPECT_EQ(engine_->transmitting_target(), std::nullopt);
  EXPECT_TRUE(broadcasts().empty());

  // Unmuting restores nothing by itself.
  engine_->mute(false);
  EXPECT_EQ(engine_->transmitting_target(), std::nullopt);
  EXPECT_TRUE(broadcasts().empty());
}

TEST_F(EngineTest, VoiceTargetChangeReappliesThePushToTalkTarget) {
  add_session(1);
  engine_->set_target(id(1));
  engine_->capture_idle();  // no frames: the target is withdrawn, the request stays
  EXPECT_EQ(broadcasts(), (std::vector<Target>{id(1), std::nullopt}));
  EXPECT_EQ(engine_->requested_target(), id(1));

  engine_->set_voice_target(id(2));
  EXPECT_EQ(engine_->voice_target(), id(2));
  EXPECT_EQ(broadcasts(), (std::vector<Target>{id(1)}));

  engine_->capture_idle();
  broadcasts();
  engine_->set_voice_target(id(2));  // unchanged: nothing applied
  EXPECT_TRUE(broadcasts().empty());
  EXPECT_EQ(engine_->transmitting_target(), std::nullopt);
}

TEST_F(EngineTest, RequestOnANetworkWithoutConnectedRoomIsWithdrawnByTheNextFrame) {
  add_session(1, true, RoomState::reconnecting);
  struct Case {
    const char* name;
    std::uint8_t network;
  };
  for (const Case c : {Case{"reconnecting room", 1}, Case{"no session", 9}}) {
    SCOPED_TRACE(c.name);
    engine_->set_target(id(c.network));
    const auto gate = engine_->gate_frame(std::nullopt);
    EXPECT_EQ(gate.target, std::nullopt);
    EXPECT_EQ(broadcasts(), (std::vector<Target>{id(c.network), std::nullopt}));
    EXPECT_EQ(engine_->requested_target(), id(c.network));  // stays stored
  }
}

TEST_F(EngineTest, FrameCandidatePutsPushToTalkBeforeVoiceActivation) {
  struct Case {
    const char* name;
    bool muted;
    Target requested;
    Target voice;         // the voice-activation target when the frame has voice
    Target transmitting;  // effective target before the frame
    Target target;
    bool start_burst;
  };
  // Networks 1 and 2 are connected and publish; 3 is listen-only; 4 is
  // disconnected.
  const Case cases[] = {
      {"nothing", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"voice starts a burst", false, std::nullopt, id(1), std::nullopt, id(1), true},
      {"voice goes on", false, std::nullopt, id(1), id(1), id(1), false},
      {"push-to-talk wins over voice", false, id(2), id(1), std::nullopt, id(2), false},
      {"push-to-talk without voice", false, id(2), std::nullopt, std::nullopt, id(2), false},
      {"muted", true, std::nullopt, id(1), std::nullopt, std::nullopt, false},
      {"voice on a listen-only network", false, std::nullopt, id(3), std::nullopt, std::nullopt, false},
      {"push-to-talk on a disconnected room", false, id(4), id(1), std::nullopt, std::nullopt, false},
      {"voice switches network", false, std::nullopt, id(2), id(1), id(2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = Engine::create(runtime_.executor());
    engine->insert_session(id(1), std::make_shared<FakeSession>());
    engine->insert_session(id(2), std::make_shared<FakeSession>());
    engine->insert_session(id(3), std::make_shared<FakeSession>(false));
    engine->insert_session(id(4), std::make_shared<FakeSession>(true, RoomState::disconnected));
    engine->mute(c.muted);
    engine->set_target(c.requested);
    engine->apply_target(c.transmitting);  // the effective target before the frame

    const auto gate = engine->gate_frame(c.voice);
    EXPECT_EQ(gate.target, c.target);
    EXPECT_EQ(gate.start_burst, c.start_burst);
    EXPECT_EQ(engine->transmitting_target(), c.target);
  }
}

TEST_F(EngineTest, RoomThatStopsBeingConnectedLosesTheTargetWithTheNextFrame) {
  auto a = add_session(1);
  EXPECT_EQ(engine_->gate_frame(id(1)).target, id(1));
  a->set_state(RoomState::reconnecting);
  EXPECT_EQ(engine_->gate_frame(id(1)).target, std::nullopt);
  a->set_state(RoomState::connected);
  const auto gate = engine_->gate_frame(id(1));
  EXPECT_EQ(gate.target, id(1));
  EXPECT_TRUE(gate.start_burst);
  EXPECT_EQ(broadcasts(), (std::vector<Target>{id(1), std::nullopt, id(1)}));
}

TEST_F(EngineTest, CanTransmitNeedsSourceReadyCaptureAndNoMute) {
  add_session(1);
  add_session(2, /*publish=*/false);
  struct Case {
    const char* name;
    std::uint8_t network;
    bool input_ready;
    bool muted;
    bool expected;
  };
  for (const Case c : {Case{"ready", 1, true, false, true}, Case{"capture closed", 1, false, false, false},
                       Case{"muted", 1, true, true, false}, Case{"no audio source", 2, true, false, false},
                       Case{"no session", 9, true, false, false}}) {
    SCOPED_TRACE(c.name);
    engine_->status().input_ready = c.input_ready;
    engine_->mute(c.muted);
    EXPECT_EQ(engine_->can_transmit(id(c.network)), c.expected);
  }
}

TEST_F(EngineTest, CaptureMeterShowsTheLevelOnlyWhileCaptureIsActive) {
  auto& status = engine_->status();
  status.capture_level = -20.0f;
  struct Case {
    bool input_ready;
    bool capture_active;
    bool active;
    float level;
  };
  for (const Case c : {Case{false, false, false, -100.0f}, Case{true, false, false, -100.0f},
                       Case{false, true, false, -100.0f}, Case{true, true, true, -20.0f}}) {
    status.input_ready = c.input_ready;
    status.capture_active = c.capture_active;
    const auto meter = engine_->capture_meter();
    EXPECT_EQ(meter.active, c.active);
    EXPECT_EQ(meter.level, c.level);
  }
  engine_->capture_idle();
  EXPECT_FALSE(engine_->capture_meter().active);
  EXPECT_EQ(status.capture_level, -100.0f);
}

// Each of these wants the devices while it lasts and wakes the device thread
// when it starts; meter reads close together wake it only once.
TEST_F(EngineTest, RoomsMetersTheMicrophoneTestAndTheCueWantTheDevices) {
  std::atomic<int> wakes = 0;
  engine_->on_devices_wanted([&] { ++wakes; });
  EXPECT_FALSE(engine_->devices_wanted()) << "nothing open, nothing joined, nothing shown";

  struct Case {
    const char* name;
    std::function<void()> start, stop;  // stop: empty for what only time ends
  };
  std::optional<Engine::DeviceUse> joining;
  auto& status = engine_->status();
  const Case cases[] = {
      {"a room joining", [&] { joining.emplace(*engine_); }, [&] { joining.reset(); }},
      {"a joined room", [&] { add_session(1); }, [&] { engine_->remove_session(id(1)); }},
      {"the microphone test",
       [&] {
         status.input_ready = status.output_ready = true;
         ASSERT_TRUE(engine_->monitor_microphone(true));
       },
       [&] { ASSERT_TRUE(engine_->monitor_microphone(false)); }},
  };
  for (const auto& c : cases) {
    wakes = 0;
    c.start();
    EXPECT_TRUE(engine_->devices_wanted()) << c.name;
    EXPECT_EQ(wakes, 1) << c.name;
    c.stop();
    EXPECT_FALSE(engine_->devices_wanted()) << c.name;
  }

  // The cue and a meter on screen want them for a while after.
  wakes = 0;
  engine_->play_network_change_tone();
  EXPECT_TRUE(engine_->devices_wanted());
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(eventually([&] { return !engine_->devices_wanted(); })) << "the cue is short";
  wakes = 0;
  for (int read = 0; read < 5; ++read) engine_->capture_meter();
  EXPECT_TRUE(engine_->devices_wanted());
  EXPECT_EQ(wakes, 1) << "a meter read every moment keeps them running by itself";
  engine_->on_devices_wanted({});
}

TEST_F(EngineTest, MicrophoneTestNeedsBothDevices) {
  const std::vector<std::int16_t> frame(480, 1000);
  EXPECT_TRUE(engine_->monitor_microphone(false));  // never enabled: fine
  engine_->status().input_ready = true;
  const auto refused = engine_->monitor_microphone(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "audio_device_unavailable");
  EXPECT_FALSE(engine_->monitoring());
  engine_->push_monitor(frame);
  EXPECT_EQ(engine_->mixer_diagnostics().streams, 0u);

  engine_->status().output_ready = true;
  ASSERT_TRUE(engine_->monitor_microphone(true));
  EXPECT_TRUE(engine_->monitoring());
  engine_->push_monitor(frame);
  engine_->with_mixer([](Mixer& mixer) {
    EXPECT_EQ(mixer.bus(kMonitorBus), kMonitorBusSettings);
    EXPECT_EQ(mixer.stream(kMonitorBus, kMonitorStream)->queued, 480u);
  });

  ASSERT_TRUE(engine_->monitor_microphone(false));
  engine_->with_mixer([](Mixer& mixer) {
    EXPECT_FALSE(mixer.bus(kMonitorBus));
    EXPECT_FALSE(mixer.stream(kMonitorBus, kMonitorStream));
  });
}

TEST_F(EngineTest, TransmitAttenuationIsClamped) {
  struct Case {
    bool enabled;
    float level;
    std::optional<float> stored;
  };
  for (const Case c : {Case{true, -12.0f, -12.0f}, Case{true, -80.0f, -60.0f}, Case{true, 5.0f, 0.0f},
                       Case{false, -12.0f, std::nullopt}}) {
    engine_->set_tx_attenuation(c.enabled, c.level);
    EXPECT_EQ(engine_->with_mixer([](Mixer& mixer) { return mixer.tx_attenuation(); }), c.stored);
  }
}

TEST_F(EngineTest, SessionTable) {
  auto first = add_session(1);
  auto second = std::make_shared<FakeSession>(true, RoomState::reconnecting);
  EXPECT_EQ(engine_->insert_session(id(1), second), first);  // replaced, handed back
  EXPECT_TRUE(engine_->has_live_room(id(1)));                // reconnecting counts
  second->set_state(RoomState::disconnected);
  EXPECT_FALSE(engine_->has_live_room(id(1)));
  EXPECT_EQ(engine_->session(id(1)), second);  // an ended room stays until removed
  EXPECT_FALSE(engine_->has_live_room(id(2)));
  add_session(2);
  EXPECT_EQ(engine_->session_ids(), (std::vector<base::Uuid>{id(1), id(2)}));
  EXPECT_EQ(engine_->remove_session(id(1)), second);
  EXPECT_EQ(engine_->remove_session(id(1)), nullptr);
  EXPECT_EQ(engine_->session_ids(), (std::vector<base::Uuid>{id(2)}));
}

TEST_F(EngineTest, VoiceEventsReachEverySubscriberAndReportLag) {
  auto first = engine_->subscribe();
  auto second = engine_->subscribe();
  const VoiceEvent connected{id(1), "CONNECTED", {"Ann"}};
  EXPECT_EQ(engine_->voice_events().send(connected), 2u);
  EXPECT_EQ(first.try_recv(), connected);
  EXPECT_EQ(second.try_recv(), connected);
  for (std::size_t i = 0; i < kEventCapacity + 3; ++i) engine_->voice_events().send(connected);
  EXPECT_EQ(first.try_recv().error(), (base::BroadcastError{Kind::lagged, 3}));
}

TEST_F(EngineTest, TransmissionsLagToo) {
  add_session(1);
  for (std::size_t i = 0; i < kEventCapacity + 1; ++i) engine_->set_target(i % 2 ? std::nullopt : Target(id(1)));
  EXPECT_EQ(transmissions_.try_recv().error(), (base::BroadcastError{Kind::lagged, 1}));
  // A forwarder that lags falls back on the current target.
  EXPECT_EQ(engine_->transmitting_target(), id(1));
}

TEST_F(EngineTest, GatingEndsWithTheTracksMatchingTheTargetUnderConcurrentChanges) {
  std::vector<std::shared_ptr<FakeSession>> sessions;
  for (std::uint8_t n = 1; n <= 3; ++n) sessions.push_back(add_session(n));
  engine_->status().input_ready = true;

  std::atomic<bool> stop{false};
  std::thread render([&] {
    std::vector<float> out(2 * 480);
    while (!stop) engine_->render(out);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      const std::vector<std::int16_t> frame(480, 3000);
      for (int i = 0; i < 500; ++i) {
        const Target network = random() % 4 == 0 ? std::nullopt : Target(id(1 + random() % 3));
        switch (random() % 6) {
          case 0: engine_->set_target(network); break;
          case 1: engine_->set_voice_target(network); break;
          case 2: engine_->gate_frame(network); break;
          case 3: engine_->mute(random() % 8 == 0); break;
          case 4:
            engine_->with_mixer([&](Mixer& mixer) { mixer.push_participant(id(1), "p:1", "p", frame); });
            break;
          case 5: (void)engine_->can_transmit(id(1)); break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  stop = true;
  render.join();

  const Target final_target = engine_->transmitting_target();
  EXPECT_TRUE(eventually([&] {
    for (std::uint8_t n = 1; n <= 3; ++n) {
      auto& track = sessions[n - 1]->recording();
      if (track.calls().empty()) return false;
      if (track.muted() != (final_target != id(n))) return false;
    }
    return true;
  })) << "tracks do not match the effective target";
}

TEST_F(EngineTest, RacingTargetChangesLeaveTheTracksOnTheStoredTarget) {
  std::vector<std::shared_ptr<FakeSession>> sessions;
  for (std::uint8_t n = 1; n <= 2; ++n) sessions.push_back(add_session(n));
  auto matches = [&] {
    const Target target = engine_->transmitting_target();
    for (std::uint8_t n = 1; n <= 2; ++n) {
      if (sessions[n - 1]->recording().muted() != (target != id(n))) return false;
    }
    return true;
  };
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> waiting{2};
    auto change = [&](Target network) {
      --waiting;
      while (waiting > 0) {
      }
      engine_->apply_target(network);
    };
    std::thread first(change, Target(id(1 + round % 2)));
    std::thread second(change, round % 3 ? Target(id(2 - round % 2)) : std::nullopt);
    first.join();
    second.join();
    ASSERT_TRUE(eventually(matches)) << "round " << round;
  }
}

TEST(EngineLifetimeTest, GatingTaskEndsWithTheEngine) {
  base::Runtime runtime(base::Runtime::Options{.threads = 1});
  auto session = std::make_shared<FakeSession>();
  std::weak_ptr<Engine> weak;
  {
    auto engine = Engine::create(runtime.executor());
    weak = engine;
    engine->insert_session(id(1), session);
  }
  EXPECT_TRUE(weak.expired());  // the task holds no strong reference
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(session->recording().calls().empty());
}

}  // namespace
}  // namespace zorvel::audio_engine
