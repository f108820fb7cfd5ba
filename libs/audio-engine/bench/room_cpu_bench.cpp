// CPU of one listening engine with 4 rooms and one speaker in each: the
// process's CPU time over 10 s with the four speakers (each an engine of its
// own, fed at real time) and the double alone, then again with the listener
// joined to all four rooms and playing to its speakers; the difference is the
// listener's share. Run inside testing/services/with-services.sh.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../tests/private_pulse.h"
#include "zorvel/audio-engine/capture_queue.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/pulse.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/runtime.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"

using namespace std::chrono_literals;
namespace ae = zorvel::audio_engine;

namespace {

template <typename T>
T run(zorvel::base::Runtime& runtime, boost::asio::awaitable<T> op) {
  return boost::asio::co_spawn(runtime.executor(), std::move(op), boost::asio::use_future).get();
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Share of one core over `span`.
double measure(std::chrono::seconds span) {
  const double before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (cpu_seconds() - before) / wall * 100.0;
}

zorvel::base::Uuid network(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return *zorvel::base::Uuid::parse(text);
}

}  // namespace

int main() {
  auto pulse = ae::test::PrivatePulse::start();
  if (!pulse) return 1;
  ae::test::ScopedPulseServer scoped(pulse->server());
  zorvel::base::Runtime runtime(zorvel::base::Runtime::Options{.threads = 2});
  auto server = zorvel::media_double::Server::start({.secret = "bench"});
  if (!server) return 1;
  const std::string url = "ws://127.0.0.1:" + std::to_string((*server)->port());
  auto token = [](const std::string& room, const std::string& id) {
    return zorvel::media_double::make_token({.room = room, .identity = id, .name = id}, "bench");
  };

  std::vector<std::shared_ptr<ae::Engine>> speakers;
  for (unsigned i = 0; i < 4; ++i) {
    auto engine = ae::Engine::create(runtime.executor());
    if (!run(runtime, ae::native::connect(engine, network(i), url, token("room" + std::to_string(i), "s" + std::to_string(i)), true))) {
      std::fprintf(stderr, "speaker %u did not connect\n", i);
      return 1;
    }
    engine->status().input_ready = true;
    engine->set_target(network(i));
    speakers.push_back(engine);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> feeders;
  for (unsigned i = 0; i < 4; ++i) {
    feeders.emplace_back([&, i] {
      auto source = ae::native::room_source(*speakers[i], network(i));
      std::vector<std::int16_t> frame(480);
      auto due = std::chrono::steady_clock::now();
      for (std::uint64_t n = 0; !stop; n += 480) {
        for (std::size_t k = 0; k < frame.size(); ++k) {
          frame[k] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * (300 + 100 * i) * double(n + k) / 48'000));
        }
        source->capture_frame(frame);
        due += 10ms;
        std::this_thread::sleep_until(due);
      }
    });
  }
  std::this_thread::sleep_for(2s);
  const double without = measure(10s);

  auto listener = ae::Engine::create(runtime.executor());
  auto queue = std::make_shared<ae::CaptureQueue>();
  auto devices = std::make_unique<ae::pulse::DeviceThread>(listener, queue);
  if (!devices->configure("pulse:ci_mic", "pulse:ci_sink")) return 1;
  for (unsigned i = 0; i < 4; ++i) {
    if (!run(runtime, ae::native::connect(listener, network(100 + i), url, token("room" + std::to_string(i), "listener"), false))) {
      return 1;
    }
  }
  std::this_thread::sleep_for(2s);
  const auto streams = listener->mixer_diagnostics().streams;
  const double with = measure(10s);
  std::printf("speakers and double: %.1f %% of one core\n", without);
  std::printf("with the listener (%llu streams playing): %.1f %%\n", static_cast<unsigned long long>(streams), with);
  std::printf("listener engine, 4 rooms x 1 speaker: %.1f %% of one core\n", with - without);

  stop = true;
  for (auto& f : feeders) f.join();
  run(runtime, ae::native::disconnect_all(listener));
  devices.reset();
  for (auto& s : speakers) run(runtime, ae::native::disconnect_all(s));
  return 0;
}
