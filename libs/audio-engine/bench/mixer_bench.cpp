// Mixer render cost: 10 ms of output (480 stereo frames) with 16 participant
// streams on 4 networks, as the device thread renders it under the mixer lock.
// Target: under 50 us per render.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zorvel/audio-engine/mixer.h"

namespace zorvel::audio_engine {
namespace {

constexpr std::size_t kFrames = 480;
constexpr int kNetworks = 4;
constexpr int kParticipants = 16;

base::Uuid network(int n) {
  base::Uuid::Bytes bytes{};
  bytes[0] = 0x40;
  bytes[15] = static_cast<std::uint8_t>(n);
  return base::Uuid(bytes);
}

struct Scene {
  Scene() {
    mixer.set_bus(network(0), BusSettings{.pan = -0.3f, .priority = 5, .policy = MixPolicy::Duck});
    mixer.set_bus(network(1), BusSettings{.gain = 1.2f, .priority = 3});
    mixer.set_bus(network(2), BusSettings{.pan = 0.6f, .priority = 3, .policy = MixPolicy::Exclusive});
    mixer.set_bus(network(3), BusSettings{.gain = 0.8f});
    mixer.set_tx_attenuation(-12.0f);
    mixer.set_transmit_active(true);
    for (int p = 0; p < kParticipants; ++p) {
      identities.push_back("participant-" + std::to_string(p));
      keys.push_back(identities.back() + ":TR_" + std::to_string(p));
      if (p % 3 == 0) mixer.set_participant_gain(identities.back(), 1.5f);
    }
    // A voice-like signal: a tone whose level differs per participant.
    voice.resize(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
      voice[i] = static_cast<std::int16_t>(6000.0 * std::sin(static_cast<double>(i) * 0.11));
    }
    for (int round = 0; round < 8; ++round) push();
  }

  void push() {
    for (int p = 0; p < kParticipants; ++p) mixer.push_participant(network(p % kNetworks), keys[p], identities[p], voice);
  }

  Mixer mixer;
  std::vector<std::string> identities;
  std::vector<std::string> keys;
  std::vector<std::int16_t> voice;
  std::vector<float> out = std::vector<float>(2 * kFrames);
};

// Only the render is timed; each stream gets its next 10 ms between renders,
// so the buffers stay near their 60 ms target as in a call.
void BM_Render10ms16Streams4Networks(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.push();
    const auto start = std::chrono::steady_clock::now();
    scene.mixer.render(scene.out);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(scene.out.data());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_Render10ms16Streams4Networks)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The render and the 16 pushes that feed it, the whole work per 10 ms.
void BM_PushAndRender10ms16Streams4Networks(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.push();
    scene.mixer.render(scene.out);
    benchmark::DoNotOptimize(scene.out.data());
  }
}
BENCHMARK(BM_PushAndRender10ms16Streams4Networks)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zorvel::audio_engine

BENCHMARK_MAIN();
