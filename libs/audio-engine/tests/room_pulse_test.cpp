// The whole voice path on a sound server of the test's own: a tone played
// into A's test microphone, A's capture and room, the media-server double,
// B's room and mixer, B's speakers, recorded on the sink's monitor.

#include <csignal>
#include <cmath>

#include <gtest/gtest.h>

#include "private_pulse.h"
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

base::Uuid network(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return *base::Uuid::parse(text);
}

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

std::vector<std::int16_t> tone(double seconds, double amplitude) {
  std::vector<std::int16_t> samples(2400, 0);  // a new stream loses its first milliseconds
  const auto n = static_cast<std::size_t>(seconds * 48'000);
  for (std::size_t i = 0; i < n; ++i) {
    samples.push_back(static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * 440 * double(i) / 48'000)));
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

class RoomPulseTest : public testing::RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    pulse_ = test::PrivatePulse::start();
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

}  // namespace
}  // namespace zorvel::audio_engine
