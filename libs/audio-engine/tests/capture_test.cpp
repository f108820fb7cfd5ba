#include "zorvel/audio-engine/capture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/fixed_buses.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/task.h"
#include "zorvel/testing/process.h"

namespace zorvel::audio_engine {
namespace {

using namespace std::chrono_literals;

std::vector<std::int16_t> constant(std::int16_t value, std::size_t n = kFrameSamples) {
  return std::vector<std::int16_t>(n, value);
}

TEST(CaptureLevel, IsThePowerOfTheFrameInDecibels) {
  std::vector<std::int16_t> sine(kFrameSamples);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * 1000.0 * i / kSampleRate)));
  }
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    float level;
  };
  const Case cases[] = {
      {"silence", constant(0), -100.0f},
      {"no samples", {}, -100.0f},
      {"full scale", constant(-32768), 0.0f},
      {"half-scale sine", sine, -9.031f},
      {"one step", constant(1), -90.309f},
  };
  for (const auto& c : cases) EXPECT_NEAR(frame_level(c.samples), c.level, 0.01f) << c.name;
}

TEST(VoiceNormalizer, AppliesTheManualGainAlone) {
  struct Case {
    float gain;
    std::int16_t in, out;
  };
  // out = in x gain x 32767 / 32768, rounded; the gain is clamped to 0..3.
  const Case cases[] = {{1.0f, 1000, 1000}, {2.0f, 1000, 2000}, {0.5f, -1001, -500},
                        {5.0f, 1000, 3000}, {-1.0f, 1000, 0},   {3.0f, 9000, 26999}};
  for (const auto& c : cases) {
    VoiceNormalizer normalizer;
    auto samples = constant(c.in);
    normalizer.process(Dsp{.automatic_gain = false, .gain = c.gain}, samples);
    EXPECT_EQ(samples.front(), c.out) << c.gain << " x " << c.in;
    EXPECT_EQ(normalizer.gain(), 1.0f);
  }
}

TEST(VoiceNormalizer, SoftClipsAFullScaleSineWithGainThree) {
  std::vector<std::int16_t> samples(kFrameSamples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(std::lround(32767.0 * std::sin(2 * M_PI * 440.0 * i / kSampleRate)));
  }
  const auto given = samples;
  VoiceNormalizer normalizer;
  normalizer.process(Dsp{.automatic_gain = false, .gain = 3.0f}, samples);
  const int ceiling = static_cast<int>(std::lround(0.97 * 32767));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_LE(std::abs(samples[i]), ceiling) << i;
    // Never wrapped: the sign stays, and loud input stays loud.
    if (given[i] != 0) {
      ASSERT_EQ(samples[i] > 0, given[i] > 0) << i;
    }
    if (std::abs(given[i]) > 20000) {
      ASSERT_GT(std::abs(samples[i]), 0.9 * 32767) << i;
    }
  }
}

TEST(VoiceNormalizer, AutomaticGainStepsTowardsItsTarget) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> frame;
    int frames;
    float gain;
  };
  const Case cases[] = {
      // RMS 1000: target min(29, 6) = 6, upwards by 0.04 of the distance.
      {"soft voice rises slowly", constant(1000), 1, 1.2f},
      {"two frames", constant(1000), 2, 1.392f},
      // RMS 20000: target min(1.45, 0.5) = 0.5, downwards by 0.35.
      {"loud voice falls fast", constant(20000), 1, 0.825f},
      // Peak 29000 limits the target to 1 even though the RMS is low.
      {"the peak limits the gain", [] {
         auto f = constant(300);
         f[0] = 29000;
         return f;
       }(), 1, 1.0f},
      {"quiet frames hold the gain", constant(299), 5, 1.0f},
      {"silence holds the gain", constant(0), 5, 1.0f},
  };
  for (const auto& c : cases) {
    VoiceNormalizer normalizer;
    for (int i = 0; i < c.frames; ++i) {
      auto samples = c.frame;
      normalizer.process(Dsp{}, samples);
    }
    EXPECT_NEAR(normalizer.gain(), c.gain, 1e-4f) << c.name;
  }
}

TEST(VoiceNormalizer, QuietFramesAfterSpeechKeepTheGainAndAreScaledByIt) {
  VoiceNormalizer normalizer;
  auto loud = constant(1000);
  normalizer.process(Dsp{}, loud);
  ASSERT_NEAR(normalizer.gain(), 1.2f, 1e-4f);
  EXPECT_EQ(loud.front(), 1200);
  auto quiet = constant(100);
  normalizer.process(Dsp{}, quiet);
  EXPECT_NEAR(normalizer.gain(), 1.2f, 1e-4f);
  EXPECT_EQ(quiet.front(), 120);
  auto off = constant(100);
  normalizer.process(Dsp{.automatic_gain = false}, off);
  EXPECT_EQ(normalizer.gain(), 1.0f);
  EXPECT_EQ(off.front(), 100);
}

// A suppressor that answers from a script: frame value 1000 + k gets the
// probability of script[k] ('v' 1.0, otherwise 0.0), and when denoising
// writes `denoised` over the frame.
class ScriptedSuppressor : public NoiseSuppressor {
 public:
  explicit ScriptedSuppressor(std::string script, std::atomic<int>* calls = nullptr,
                              std::vector<float> denoised = {})
      : script_(std::move(script)), calls_(calls), denoised_(std::move(denoised)) {}

  float process(Frame frame, bool denoise) override {
    if (calls_) ++*calls_;
    last_denoise = denoise;
    const auto k = static_cast<std::size_t>(frame[0] - 1000.0f);
    if (denoise && !denoised_.empty()) std::copy(denoised_.begin(), denoised_.end(), frame.begin());
    return k < script_.size() && script_[k] == 'v' ? 1.0f : 0.0f;
  }
  bool last_denoise = false;

 private:
  std::string script_;
  std::atomic<int>* calls_;
  std::vector<float> denoised_;
};

TEST(CaptureProcessor, RunsTheSuppressorOnlyWhenSomethingNeedsIt) {
  struct Case {
    const char* name;
    bool noise_suppression, voice_wanted;
    std::size_t samples;
    bool runs;
  };
  const Case cases[] = {
      {"neither", false, false, kFrameSamples, false},
      {"voice activation", false, true, kFrameSamples, true},
      {"noise suppression", true, false, kFrameSamples, true},
      {"a short frame never", true, true, kFrameSamples - 1, false},
  };
  for (const auto& c : cases) {
    std::atomic<int> calls = 0;
    CaptureProcessor processor(std::make_unique<ScriptedSuppressor>("v", &calls));
    auto frame = constant(1000, c.samples);
    const auto result =
        processor.process(frame, Dsp{.noise_suppression = c.noise_suppression, .automatic_gain = false}, c.voice_wanted);
    EXPECT_EQ(calls.load(), c.runs ? 1 : 0) << c.name;
    EXPECT_EQ(result.probability, c.runs ? 1.0f : 0.0f) << c.name;
    EXPECT_NEAR(result.level, -30.309f, 0.01f) << c.name;
  }
}

TEST(CaptureProcessor, TakesTheDenoisedFrameOnlyWithNoiseSuppressionOn) {
  // Clamped to 16 bits and truncated toward zero, then normalised (gain 1
  // leaves these values as they are).
  std::vector<float> denoised(kFrameSamples, 0.0f);
  denoised[0] = 1000.0f;  // keeps the script's frame id readable
  denoised[1] = -2.9f;
  denoised[2] = 2.9f;
  denoised[3] = 40000.0f;
  denoised[4] = -40000.0f;
  denoised[5] = std::nanf("");
  for (const bool on : {true, false}) {
    auto suppressor = std::make_unique<ScriptedSuppressor>("v", nullptr, denoised);
    auto* seen = suppressor.get();
    CaptureProcessor processor(std::move(suppressor));
    auto frame = constant(1000);
    processor.process(frame, Dsp{.noise_suppression = on, .automatic_gain = false}, true);
    EXPECT_EQ(seen->last_denoise, on);
    if (on) {
      EXPECT_EQ(frame[1], -2);
      EXPECT_EQ(frame[2], 2);
      // Full scale goes through the soft knee: 0.953 of it.
      EXPECT_NEAR(frame[3], 31234, 1);
      EXPECT_NEAR(frame[4], -31234, 1);
      EXPECT_EQ(frame[5], 0);
      EXPECT_EQ(frame[6], 0);
    } else {
      EXPECT_EQ(frame, constant(1000));
    }
  }
}

// --- The capture task against an engine, a scripted suppressor and a
// recording room source.

base::Uuid capture_network(std::uint8_t n) {
  base::Uuid::Bytes bytes{};
  bytes[0] = 0x10;
  bytes[15] = n;
  return base::Uuid(bytes);
}

class MutedTrack : public TransmitTrack {
 public:
  void set_muted(bool) override {}
};

class ConnectedSession : public Session {
 public:
  bool has_audio_source() const override { return true; }
  std::shared_ptr<TransmitTrack> track() const override { return track_; }
  RoomState room_state() const override { return RoomState::connected; }

 private:
  std::shared_ptr<TransmitTrack> track_ = std::make_shared<MutedTrack>();
};

// Keeps the frame id (first sample - 1000) of every frame it receives, and
// of those that came as lead-in.
class RecordingSource : public CaptureSource {
 public:
  void capture_frame(std::span<const std::int16_t> samples) override {
    std::lock_guard lock(mutex_);
    received_.push_back(samples.empty() ? -1 : samples[0] - 1000);
  }
  void capture_lead_in(std::span<const std::int16_t> samples) override {
    std::lock_guard lock(mutex_);
    received_.push_back(samples.empty() ? -1 : samples[0] - 1000);
    lead_in_.push_back(received_.back());
  }
  std::vector<int> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<int> lead_in() const {
    std::lock_guard lock(mutex_);
    return lead_in_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> received_;  // guarded by mutex_
  std::vector<int> lead_in_;   // guarded by mutex_
};

std::vector<int> ids(int first, int last) {
  std::vector<int> out;
  for (int k = first; k <= last; ++k) out.push_back(k);
  return out;
}

class CaptureTaskTest : public ::testing::Test {
 protected:
  CaptureTaskTest() {
    engine->insert_session(a, std::make_shared<ConnectedSession>());
    engine->insert_session(b, std::make_shared<ConnectedSession>());
    // Frames hold their id: no gain may change them.
    engine->set_dsp(Dsp{.automatic_gain = false});
  }
  ~CaptureTaskTest() override {
    queue->close();
    EXPECT_TRUE(zorvel::testing::eventually([&] { return task.is_finished(); }, 2s, 1ms));
  }

  void start(std::string script) {
    SourceLookup lookup = [source = source](const base::Uuid&) -> std::shared_ptr<CaptureSource> { return source; };
    task = base::spawn_task(runtime.executor(),
                            run_capture(engine, queue, lookup, std::make_unique<ScriptedSuppressor>(script, &calls)),
                            "capture");
  }
  // Frames first..last, then waits until the task has taken them.
  void push(int first, int last) {
    for (int k = first; k <= last; ++k) {
      const auto frame = constant(static_cast<std::int16_t>(1000 + k));
      ASSERT_TRUE(queue->try_push(std::span<const std::int16_t, kFrameSamples>(frame.data(), kFrameSamples)));
    }
    ASSERT_TRUE(zorvel::testing::eventually([&] { return queue->size() == 0; }, 2s, 1ms));
  }
  bool received(const std::vector<int>& expected) {
    return zorvel::testing::eventually([&] { return source->received() == expected; }, 2s, 1ms);
  }

  base::Runtime runtime{base::Runtime::Options{.threads = 2, .blocking_threads = 1}};
  std::shared_ptr<Engine> engine = Engine::create(runtime.executor());
  std::shared_ptr<CaptureQueue> queue = std::make_shared<CaptureQueue>();
  std::shared_ptr<RecordingSource> source = std::make_shared<RecordingSource>();
  std::atomic<int> calls = 0;
  base::Uuid a = capture_network(1), b = capture_network(2);
  base::Task task;
};

TEST_F(CaptureTaskTest, PreRollLeadsAVoiceActivatedTransmission) {
  engine->set_voice_target(a);
  start(std::string(15, '.') + "vvvvvv");
  push(0, 20);
  // Frame 17 is the third voiced one: the ten before it come first.
  EXPECT_TRUE(received(ids(7, 20))) << ::testing::PrintToString(source->received());
  EXPECT_EQ(source->lead_in(), ids(7, 16));
  EXPECT_EQ(engine->transmitting_target(), a);
}

TEST_F(CaptureTaskTest, AnAbortEndsTheTaskWhileItWaitsForAFrame) {
  engine->set_voice_target(a);
  start("");
  push(0, 0);
  task.abort();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return task.is_finished(); }, 2s, 1ms));
  // The queue still takes frames; nobody waits for them.
  const auto frame = constant(1001);
  EXPECT_TRUE(queue->try_push(std::span<const std::int16_t, kFrameSamples>(frame.data(), kFrameSamples)));
  EXPECT_EQ(queue->size(), 1u);
}

TEST_F(CaptureTaskTest, NothingIsSentWithoutAVoiceTargetOrPushToTalk) {
  start(std::string(10, 'v'));
  push(0, 9);
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(source->received().empty());
  EXPECT_EQ(engine->transmitting_target(), std::nullopt);
}

TEST_F(CaptureTaskTest, PushToTalkSendsNoPreRoll) {
  engine->set_voice_target(a);
  start(std::string(10, '.'));
  push(0, 4);
  // The last frame taken may still be on its way through the gate; a press
  // that overtakes it would send it.
  ASSERT_TRUE(zorvel::testing::eventually([&] { return calls.load() == 5; }, 2s, 1ms));
  std::this_thread::sleep_for(50ms);
  engine->set_target(a);
  push(5, 6);
  EXPECT_TRUE(received({5, 6})) << ::testing::PrintToString(source->received());
  // Released: voice activation holds frames again, none are sent.
  engine->set_target(std::nullopt);
  push(7, 8);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(source->received(), (std::vector<int>{5, 6}));
}

TEST_F(CaptureTaskTest, MutingWhileSpeakingStopsAtTheNextFrame) {
  engine->set_voice_target(a);
  start(std::string(20, 'v'));
  push(0, 5);
  ASSERT_TRUE(received(ids(0, 5))) << ::testing::PrintToString(source->received());
  engine->mute(true);
  push(6, 9);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(source->received(), ids(0, 5));
  EXPECT_EQ(engine->transmitting_target(), std::nullopt);
}

TEST_F(CaptureTaskTest, ChangingTheVoiceTargetStartsVoiceActivationAfresh) {
  engine->set_voice_target(a);
  start(std::string(10, 'v'));
  push(0, 1);
  engine->set_voice_target(b);
  push(2, 3);
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(source->received().empty()) << "two voiced frames since the change";
  push(4, 4);
  EXPECT_TRUE(received({2, 3, 4})) << ::testing::PrintToString(source->received());
  EXPECT_EQ(engine->transmitting_target(), b);
}

TEST_F(CaptureTaskTest, NoFramesFor100MsIdleTheMeterAndWithdrawTheTarget) {
  engine->status().input_ready.store(true);
  engine->set_target(a);
  start("");
  push(0, 2);
  ASSERT_TRUE(received({0, 1, 2}));
  const auto meter = engine->capture_meter();
  EXPECT_TRUE(meter.active);
  EXPECT_NEAR(meter.level, -30.29f, 0.01f);  // frame 2 holds 1002
  // No frame comes any more: devices closed.
  ASSERT_TRUE(zorvel::testing::eventually([&] { return !engine->status().capture_active.load(); }, 1s, 1ms));
  EXPECT_EQ(engine->status().capture_level.load(), -100.0f);
  EXPECT_FALSE(engine->capture_meter().active);
  EXPECT_EQ(engine->transmitting_target(), std::nullopt);
  EXPECT_EQ(engine->requested_target(), a) << "push-to-talk stays requested";
  // Frames return: the requested target stands again.
  push(3, 3);
  EXPECT_TRUE(received({0, 1, 2, 3}));
  EXPECT_EQ(engine->transmitting_target(), a);
}

TEST_F(CaptureTaskTest, MicrophoneTestPlaysTheProcessedFrames) {
  engine->status().input_ready.store(true);
  engine->status().output_ready.store(true);
  ASSERT_TRUE(engine->monitor_microphone(true));
  engine->set_dsp(Dsp{.automatic_gain = false, .gain = 2.0f});
  start("");
  push(0, 6);
  ASSERT_TRUE(zorvel::testing::eventually(
      [&] {
        const auto stream = engine->with_mixer([](Mixer& m) { return m.stream(kMonitorBus, kMonitorStream); });
        return stream && stream->queued == 7 * kFrameSamples && stream->ready;
      },
      2s, 1ms));
  // Monitoring costs nothing towards the rooms.
  EXPECT_TRUE(source->received().empty());
  // The played samples are the processed ones: 1000 x 2.
  std::vector<float> out(2 * 480);
  engine->render(out);
  EXPECT_NEAR(out[0], 2000.0f / 32768.0f, 1e-3f);
}

TEST_F(CaptureTaskTest, OnlyTargetsAndTheMicrophoneTestWantCapture) {
  engine->status().input_ready.store(true);
  engine->status().output_ready.store(true);
  struct Case {
    const char* name;
    std::function<void(Engine&)> set;
    bool wanted;
  };
  const base::Uuid a_network = a;
  const Case cases[] = {
      {"nothing", [](Engine&) {}, false},
      {"push-to-talk", [&](Engine& e) { e.set_target(a_network); }, true},
      {"voice activation", [&](Engine& e) { e.set_voice_target(a_network); }, true},
      {"voice activation while muted", [&](Engine& e) { e.set_voice_target(a_network); e.mute(true); }, false},
      {"microphone test", [](Engine& e) { ASSERT_TRUE(e.monitor_microphone(true)); }, true},
      {"microphone test while muted", [](Engine& e) { e.mute(true); ASSERT_TRUE(e.monitor_microphone(true)); }, true},
  };
  for (const auto& c : cases) {
    auto fresh = Engine::create(runtime.executor());
    fresh->status().input_ready.store(true);
    fresh->status().output_ready.store(true);
    c.set(*fresh);
    EXPECT_EQ(fresh->capture_wanted(), c.wanted) << c.name;
  }
}

// Unwanted, the task waits for no frame; a press wakes it, so that devices
// that give nothing still withdraw the target as soon as with a press held
// from the start.
TEST_F(CaptureTaskTest, APressWithoutFramesWakesTheIdleTaskAndIsWithdrawn) {
  engine->status().input_ready.store(true);
  start("");
  // A last frame taken while unwanted: the task then waits unwanted.
  push(0, 0);
  ASSERT_TRUE(zorvel::testing::eventually([&] { return engine->status().capture_active.load(); }, 2s, 1ms));
  engine->set_target(a);
  EXPECT_EQ(engine->transmitting_target(), a);
  EXPECT_TRUE(zorvel::testing::eventually([&] { return !engine->transmitting_target(); }, 2s, 1ms));
  EXPECT_EQ(engine->requested_target(), a);
}

TEST_F(CaptureTaskTest, UnwantedFramesAreOnlyMeteredAndAPressTakesTheNextFrame) {
  engine->status().input_ready.store(true);
  start("");
  auto hand_over = [&](int first, int last) {
    for (int k = first; k <= last; ++k) {
      const auto frame = constant(static_cast<std::int16_t>(1000 + k));
      ASSERT_TRUE(hand_over_frame(*engine, *queue, std::span<const std::int16_t, kFrameSamples>(frame.data(), kFrameSamples)));
    }
  };
  hand_over(0, 4);
  // Nothing reached the task: the meter was served where the frames came in.
  EXPECT_EQ(queue->size(), 0u);
  const auto meter = engine->capture_meter();
  EXPECT_TRUE(meter.active);
  EXPECT_EQ(meter.level, frame_level(constant(1004)));
  // The frame after the press is the first one sent, none lost on the way.
  engine->set_target(a);
  hand_over(5, 7);
  EXPECT_TRUE(received({5, 6, 7})) << ::testing::PrintToString(source->received());
  EXPECT_EQ(engine->transmitting_target(), a);
  // Released: the meter alone again.
  engine->set_target(std::nullopt);
  ASSERT_TRUE(zorvel::testing::eventually([&] { return queue->size() == 0; }, 2s, 1ms));
  hand_over(8, 9);
  EXPECT_EQ(queue->size(), 0u);
  EXPECT_EQ(engine->capture_meter().level, frame_level(constant(1009)));
  EXPECT_EQ(source->received(), ids(5, 7));
}

}  // namespace
}  // namespace zorvel::audio_engine
