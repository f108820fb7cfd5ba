// Event-to-transmit latency of a push-to-talk key: from the moment a device
// has a key press pending to the moment the voice engine is told the target,
// through the listener's loop (5 ms polls), the channel of 128, the consumer
// thread and the dispatch of a held "common" binding. The device is scripted,
// so the kernel's own delivery is not counted. Target: median under 5 ms.
//
// Each press waits a random part of a poll period first, so the presses fall
// evenly across the listener's sleep.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "scripted_source.h"
#include "state/native.h"
#include "tasks/input_dispatch.h"
#include "tasks/input_effects.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/runtime.h"
#include "zorvel/input-engine/listener.h"

namespace zorvel::desktop {
namespace {

using Clock = std::chrono::steady_clock;

const base::Uuid kNetwork = *base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
constexpr const char* kNode = "/dev/input/event4";

// The real engine and page; transmitting is allowed, and each target handed
// to the engine is timed.
class TimedEffects final : public InputEffects {
 public:
  explicit TimedEffects(Native& native) : real_(native) {}
  bool can_transmit(const base::Uuid&) override { return true; }
  void set_target(Target network) override {
    real_.set_target(network);
    std::lock_guard lock(mutex_);
    last_ = network;
    at_ = Clock::now();
    changed_.notify_all();
  }
  void set_voice_target(Target network) override { real_.set_voice_target(network); }
  void play_network_change_tone() override {}
  void emit(std::string_view event, std::string_view payload) override { real_.emit(event, payload); }
  void save_preferences() override {}
  std::vector<input_engine::DeviceInfo> devices() override { return {}; }

  Clock::time_point wait_for(Target network) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return last_ == network; });
    return at_;
  }

 private:
  NativeInputEffects real_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Target last_;  // guarded by mutex_
  Clock::time_point at_;
};

void BM_HeldKeyToTransmit(benchmark::State& state) {
  base::Runtime runtime(base::Runtime::Options{.threads = 1});
  Native native(Native::Parts{.engine = audio_engine::Engine::create(runtime.executor())});
  native.preferences.with([](Preferences& p) {
    p.active_network = kNetwork;
    p.bindings = {Binding{"evdev:0001:0001::bench", 59, "common"}};
  });
  TimedEffects effects(native);

  input_engine::testing::ScriptedSource source;
  source.plug(kNode, {.vendor = 1, .product = 1, .phys = "bench"});
  auto [sender, receiver] = input_engine::make_input_channel();
  std::jthread listener([&source, sender](std::stop_token stop) { run_listener(source, sender, stop); });
  std::thread consumer([&native, &effects, receiver = std::move(receiver)]() mutable {
    while (auto event = receiver.receive()) input(native, effects, std::move(*event));
  });
  while (source.opens(kNode) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::mt19937 random(7);
  std::uniform_int_distribution<int> phase(0, 5000);
  std::vector<double> samples;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
    const auto pressed = Clock::now();
    source.key(kNode, 59, 1);
    const auto told = effects.wait_for(kNetwork);
    const double seconds = std::chrono::duration<double>(told - pressed).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1000.0);
    source.key(kNode, 59, 0);
    effects.wait_for(std::nullopt);
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
  state.counters["max_ms"] = samples.back();

  listener.request_stop();
  listener.join();
  { auto closed = std::move(sender); }
  consumer.join();
}

BENCHMARK(BM_HeldKeyToTransmit)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvel::desktop

BENCHMARK_MAIN();
