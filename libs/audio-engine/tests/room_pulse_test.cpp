// The whole voice path on a sound server of the test's own: a tone played
// into A's test microphone, A's capture and room, the media-server double,
// B's room and mixer, B's speakers, recorded on the sink's monitor.

#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "private_pulse.h"
#include "network_ids.h"
#include "room_support.h"
#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/noise_suppressor.h"
#include "zorvel/audio-engine/pulse.h"
#include "zorvel/base/task.h"

namespace zorvel::audio_engine {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::network;

// An engine with its own sound-server streams and its capture task, as the
// program runs it.
struct Voice {
  Voice(base::Runtime& runtime, std::shared_ptr<Engine> engine_in)
      : engine(std::move(engine_in)),
        queue(std::make_shared<CaptureQueue>()),
        devices(std::make_unique<pulse::DeviceThread>(engine, queue)),
        capture(base::spawn_task(runtime.executor(),
                                 run_capture(engine, queue, native::room_sources(engine), make_noise_suppressor()),
                                 "capture")) {}
  ~Voice() {
    devices.reset();
    queue->close();
    capture.abort();
  }
  std::shared_ptr<Engine> engine;
  std::shared_ptr<CaptureQueue> queue;
  std::unique_ptr<pulse::DeviceThread> devices;
  base::Task capture;
};

std::vector<std::int16_t> tone(double seconds, double amplitude, double hz = 440) {
  std::vector<std::int16_t> samples(2400, 0);  // a new stream loses its first milliseconds
  const auto n = static_cast<std::size_t>(seconds * 48'000);
  for (std::size_t i = 0; i < n; ++i) {
    samples.push_back(static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * hz * double(i) / 48'000)));
  }
  return samples;
}

// Peak of the left channel of recorded 16-bit stereo, over `from`..`to` seconds.
double peak(const std::string& raw, double from = 0, double to = 1e9) {
  const auto* samples = reinterpret_cast<const std::int16_t*>(raw.data());
  const std::size_t frames = raw.size() / 4;
  const auto first = std::min(frames, static_cast<std::size_t>(from * 48'000));
  const auto last = std::min(frames, static_cast<std::size_t>(to * 48'000));
  double best = 0;
  for (std::size_t i = first; i < last; ++i) best = std::max(best, std::abs(double(samples[2 * i])) / 32768.0);
  return best;
}

// Amplitude of the `hz` component of the left channel over `from`..`to`
// seconds, averaged over 20 ms blocks: the mixer's drift correction shifts
// the pitch by a little, which a single long sum would not forgive.
double level_at(const std::string& raw, double hz, double from, double to) {
  const auto* samples = reinterpret_cast<const std::int16_t*>(raw.data());
  const std::size_t frames = raw.size() / 4;
  const auto first = std::min(frames, static_cast<std::size_t>(from * 48'000));
  const auto last = std::min(frames, static_cast<std::size_t>(to * 48'000));
  constexpr std::size_t kBlock = 960;
  double sum = 0;
  std::size_t blocks = 0;
  for (std::size_t start = first; start + kBlock <= last; start += kBlock, ++blocks) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const double x = samples[2 * (start + i)] / 32768.0;
      re += x * std::cos(2 * M_PI * hz * double(i) / 48'000);
      im += x * std::sin(2 * M_PI * hz * double(i) / 48'000);
    }
    sum += 2 * std::hypot(re, im) / kBlock;
  }
  return blocks ? sum / double(blocks) : 0.0;
}

class RoomPulseTest : public testing::RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A second test microphone, so two speakers can say different things.
    pulse_ = test::PrivatePulse::start({"module-null-sink sink_name=ci_mic2_feed format=s16le rate=48000 channels=1",
                                        "module-remap-source source_name=ci_mic2 master=ci_mic2_feed.monitor"});
    ASSERT_TRUE(pulse_) << "no private sound server";
    scoped_.emplace(pulse_->server());
  }
  void TearDown() override {
    voices_.clear();
    for (auto& engine : engines_) testing::run_on(runtime_, native::disconnect_all(engine));
  }
  Voice& voice(std::shared_ptr<Engine> engine) {
    voices_.push_back(std::make_unique<Voice>(runtime_, std::move(engine)));
    return *voices_.back();
  }
  // Records the sink's monitor while `body` runs; the raw stereo samples.
  std::string record_while(const std::function<void()>& body) {
    auto recorder = pulse_->record("ci_sink.monitor");
    EXPECT_TRUE(recorder);
    std::this_thread::sleep_for(200ms);
    body();
    std::this_thread::sleep_for(300ms);
    recorder->kill_group(SIGTERM);
    recorder->wait(5s);
    return recorder->stdout_text();
  }

  std::unique_ptr<test::PrivatePulse> pulse_;
  std::optional<test::ScopedPulseServer> scoped_;
  std::vector<std::unique_ptr<Voice>> voices_;
};

TEST_F(RoomPulseTest, AToneIntoAsMicrophoneIsHeardOnBsSpeakersOnlyWhileATransmits) {
  auto a = add_engine();
  auto b = add_engine();
  EventLog b_events(*b);
  auto& va = voice(a);
  auto& vb = voice(b);
  ASSERT_TRUE(va.devices->configure("pulse:ci_mic", "pulse:ci_sink"));
  ASSERT_TRUE(vb.devices->configure("pulse:ci_mic", "pulse:ci_sink"));
  ASSERT_TRUE(connect(a, network(1), "team", "alice", "Alice", true));
  ASSERT_TRUE(connect(b, network(2), "team", "bob", "Bob", false));
  ASSERT_TRUE(testing::wait_until([&] { return a->can_transmit(network(1)); }));

  // Not transmitting: nothing reaches B.
  const auto silent = record_while([&] { ASSERT_TRUE(pulse_->play(tone(1.0, 0.3))); });
  EXPECT_LT(peak(silent), 0.01) << silent.size() << " bytes recorded";
  EXPECT_FALSE(b_events.wait_for_speakers({"Alice"}, 10ms));

  a->set_target(network(1));
  ASSERT_EQ(a->transmitting_target(), network(1));
  const auto heard = record_while([&] { ASSERT_TRUE(pulse_->play(tone(1.5, 0.3))); });
  EXPECT_GT(peak(heard), 0.05) << heard.size() << " bytes recorded";
  EXPECT_TRUE(b_events.wait_for_speakers({"Alice"}, 1s));
  EXPECT_TRUE(b_events.wait_for_speakers({}, 3s));
}

// The speakers of B cannot be opened: the rooms' audio is still decoded, at
// its own pace, so who speaks is still shown.
TEST_F(RoomPulseTest, SpeakersAreShownWhenThePlaybackDeviceIsRefused) {
  auto a = add_engine();
  auto b = add_engine();
  EventLog b_events(*b);
  auto& vb = voice(b);
  EXPECT_FALSE(vb.devices->configure("pulse:ci_mic", "pulse:no_such_sink"));
  ASSERT_TRUE(connect(a, network(1), "team", "alice", "Alice", true));
  ASSERT_TRUE(connect(b, network(2), "team", "bob", "Bob", false));
  // A's microphone is no device, so B's device thread is the only one that
  // could hold the playout clock.
  testing::Microphone microphone(runtime_, a);
  a->set_target(network(1));
  EXPECT_TRUE(b_events.wait_for_speakers({"Alice"}));
  // Nothing plays B's mixer, so a stream decoded all along overflows it
  // within a second; one decoded a frame at a time now and then would not.
  EXPECT_TRUE(testing::wait_until([&] { return b->mixer_diagnostics().dropped_samples > 0; }));
}

TEST_F(RoomPulseTest, AHigherDuckingNetworkLowersTheOtherBy12Decibels) {
  auto high = add_engine();
  auto low = add_engine();
  auto listener = add_engine();
  auto& vh = voice(high);
  auto& vl = voice(low);
  auto& vc = voice(listener);
  ASSERT_TRUE(vh.devices->configure("pulse:ci_mic", "pulse:ci_sink"));
  ASSERT_TRUE(vl.devices->configure("pulse:ci_mic2", "pulse:ci_sink"));
  ASSERT_TRUE(vc.devices->configure("pulse:ci_mic", "pulse:ci_sink"));
  for (auto& engine : {high, low}) engine->set_dsp(Dsp{.automatic_gain = false});  // steady levels
  ASSERT_TRUE(connect(high, network(1), "high", "hana", "Hana", true));
  ASSERT_TRUE(connect(low, network(2), "low", "lou", "Lou", true));
  ASSERT_TRUE(connect(listener, network(11), "high", "cy", "Cy", false));
  ASSERT_TRUE(connect(listener, network(12), "low", "cy", "Cy", false));
  listener->settings(network(11), BusSettings{.priority = 1, .policy = MixPolicy::Duck, .duck_db = -12});
  ASSERT_TRUE(testing::wait_until([&] { return high->can_transmit(network(1)) && low->can_transmit(network(2)); }));

  // Two players at once, each with a file of its own.
  const auto dir = zorvel::testing::make_temp_dir("zorvel-duck");
  auto player = [&](double hz, const std::string& sink) {
    const auto file = dir + "/" + sink + ".raw";
    const auto samples = tone(2.5, 0.2, hz);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    return [this, file, sink] {
      EXPECT_TRUE(zorvel::testing::run_capture({"pacat", "--server=" + pulse_->server(), "--playback",
                                                "--device=" + sink, "--format=s16le", "--rate=48000",
                                                "--channels=1", "--raw", file},
                                               20s));
    };
  };
  const auto play_high = player(440, "ci_mic_feed");
  const auto play_low = player(1000, "ci_mic2_feed");
  const auto both_tones = [&] {
    std::thread other(play_low);
    play_high();
    other.join();
  };
  low->set_target(network(2));
  const auto alone = record_while(both_tones);
  high->set_target(network(1));
  const auto ducked = record_while(both_tones);

  // The steady middle of each tone.
  const double low_alone = level_at(alone, 1000, 1.2, 2.4);
  const double low_ducked = level_at(ducked, 1000, 1.2, 2.4);
  const double high_heard = level_at(ducked, 440, 1.2, 2.4);
  ASSERT_GT(low_alone, 0.02);
  EXPECT_GT(high_heard, 0.02);
  EXPECT_LT(level_at(alone, 440, 1.2, 2.4), 0.01);  // high not transmitting yet
  const double db = 20 * std::log10(low_ducked / low_alone);
  EXPECT_NEAR(db, -12.0, 2.0) << low_alone << " -> " << low_ducked;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorvel::audio_engine
