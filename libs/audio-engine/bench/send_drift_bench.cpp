// The send path's held audio over a long voice-activated run with a
// microphone whose clock drifts from the send clock's: frames go into the
// capture queue as the device thread would put them, one every 10 ms scaled
// by the drift (a clock `--drift-ppm` fast, or slow when negative), as talk
// spurts of a tone between pauses of low noise; the capture task gates them
// by voice activation (pre-roll included) into a room of the media-server
// double, where a second engine listens. Every 50 ms the bench reads what
// the published track's source holds; at the end it prints the most held,
// the 99th percentile, what it held over the last minute, what was dropped,
// and the most frames found waiting in the capture queue. The voice decision comes from a stand-in suppressor that calls a
// frame voiced by its level, so the spurts are exactly the tone's.
//
//   zorvel_send_drift_bench [--seconds S] [--drift-ppm P]
//     S defaults to 600 (10 minutes), P to 2000 (the microphone 0.2 % fast)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../src/rooms/room_session.h"
#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/task.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"

using namespace std::chrono_literals;
namespace ae = zorvel::audio_engine;
using Clock = std::chrono::steady_clock;

namespace {

template <typename T>
T run(zorvel::base::Runtime& runtime, boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(runtime.executor(), std::move(op), boost::asio::use_future).get();
}

// Voice wherever the frame is loud: the tone's spurts, never the noise.
class LevelVoice final : public ae::NoiseSuppressor {
 public:
  float process(Frame frame, bool) override {
    double energy = 0.0;
    for (float s : frame) energy += double(s) * s;
    return std::sqrt(energy / double(frame.size())) > 1000.0 ? 1.0f : 0.0f;
  }
};

const zorvel::base::Uuid kNetwork = *zorvel::base::Uuid::parse("00000000-0000-4000-8000-000000000001");

}  // namespace

int main(int argc, char** argv) {
  int seconds = 600;
  double drift_ppm = 2000.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--drift-ppm") == 0 && i + 1 < argc) drift_ppm = std::atof(argv[++i]);
  }

  zorvel::base::Runtime runtime(zorvel::base::Runtime::Options{.threads = 2});
  auto server = zorvel::media_double::Server::start({.secret = "bench"});
  if (!server) return 1;
  const std::string url = "ws://127.0.0.1:" + std::to_string((*server)->port());
  auto token = [](const std::string& id) {
    return zorvel::media_double::make_token({.room = "room", .identity = id, .name = id}, "bench");
  };

  auto talker = ae::Engine::create(runtime.executor());
  auto listener = ae::Engine::create(runtime.executor());
  if (!run(runtime, ae::native::connect(talker, kNetwork, url, token("talker"), true)) ||
      !run(runtime, ae::native::connect(listener, kNetwork, url, token("listener"), false))) {
    std::fprintf(stderr, "the engines did not connect\n");
    return 1;
  }
  auto session = std::dynamic_pointer_cast<ae::native::RoomCapture>(ae::native::room_source(*talker, kNetwork));
  if (!session) return 1;
  const zorvel::rtc::NativeAudioSource& source = session->source();

  auto queue = std::make_shared<ae::CaptureQueue>();
  auto capture = zorvel::base::spawn_task(
      runtime.executor(), ae::run_capture(talker, queue, ae::native::room_sources(talker), std::make_unique<LevelVoice>()),
      "capture");
  talker->status().input_ready = true;
  talker->set_voice_target(kNetwork);

  // The microphone: spurts of 0.5-4 s, pauses of 0.3-3 s.
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> refused{0};
  std::thread microphone([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> spurt(50, 400);
    std::uniform_int_distribution<int> pause(30, 300);
    std::uniform_int_distribution<int> noise(-100, 100);
    const auto period = std::chrono::duration<double, std::micro>(10'000.0 / (1.0 + drift_ppm / 1e6));
    const auto start = Clock::now();
    std::array<std::int16_t, ae::kFrameSamples> frame{};
    std::uint64_t n = 0;
    std::uint64_t sample = 0;
    while (!stop) {
      for (int talking = spurt(random); talking > 0 && !stop; --talking) {
        for (auto& s : frame) s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(sample++) / 48'000));
        if (!queue->try_push(frame)) ++refused;
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * double(++n)));
      }
      for (int quiet = pause(random); quiet > 0 && !stop; --quiet) {
        for (auto& s : frame) s = static_cast<std::int16_t>(noise(random));
        if (!queue->try_push(frame)) ++refused;
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * double(++n)));
      }
    }
  });

  std::vector<std::size_t> held;
  std::vector<std::size_t> last_minute;
  std::size_t most_in_capture_queue = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  for (auto next = start; next < end; next += 50ms) {
    std::this_thread::sleep_until(next);
    const std::size_t queued = source.stats().queued_samples;
    held.push_back(queued);
    most_in_capture_queue = std::max(most_in_capture_queue, queue->size());
    if (end - next <= 60s) last_minute.push_back(queued);
  }
  const auto stats = source.stats();
  stop = true;
  microphone.join();

  const auto ms = [](std::size_t samples) { return double(samples) / 48.0; };
  auto percentile = [](std::vector<std::size_t> v, double p) {
    if (v.empty()) return std::size_t{0};
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(double(v.size() - 1) * p);
    std::nth_element(v.begin(), at, v.end());
    return *at;
  };
  std::printf("send path, %d s voice-activated, microphone %+.0f ppm:\n", seconds, drift_ppm);
  std::printf("  held: max %.1f ms, p99 %.1f ms, median %.1f ms; last minute max %.1f ms, p99 %.1f ms\n",
              ms(*std::max_element(held.begin(), held.end())), ms(percentile(held, 0.99)), ms(percentile(held, 0.5)),
              ms(*std::max_element(last_minute.begin(), last_minute.end())), ms(percentile(last_minute, 0.99)));
  std::printf("  peak found by the send clock %.1f ms; sent %.1f s, silence %.1f s, dropped %.1f ms (%.1f ms of it late after a pause); capture queue held at most %zu frames, refused %llu\n",
              ms(stats.peak_queued_samples), double(stats.sent_samples) / 48'000.0,
              double(stats.silent_samples) / 48'000.0, ms(stats.dropped_samples), ms(stats.behind_clock_samples),
              most_in_capture_queue, static_cast<unsigned long long>(refused.load()));
  std::fflush(stdout);

  talker->set_voice_target(std::nullopt);
  queue->close();
  run(runtime, ae::native::disconnect_all(talker));
  run(runtime, ae::native::disconnect_all(listener));
  capture.abort();
  return 0;
}
