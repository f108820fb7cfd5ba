// Broadcast gain stage per 10 ms block (480 samples), as the transport runs
// it: the factor and the block; the meter apart. Below the knee the limiter costs
// nothing; above it every sample takes one exponential.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include <benchmark/benchmark.h>

#include "zorvel/audio-engine/broadcast.h"

namespace zorvel::audio_engine::broadcast {
namespace {

// A 440 Hz sine of `amplitude`, little-endian as the decoder writes it.
std::array<std::byte, kBlockBytes> sine_block(double amplitude) {
  std::array<std::byte, kBlockBytes> block{};
  for (std::size_t i = 0; i < kBlockSamples; ++i) {
    const auto s = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * 440 * i / 48'000.0)));
    const auto bits = static_cast<std::uint16_t>(s);
    block[2 * i] = static_cast<std::byte>(bits & 0xff);
    block[2 * i + 1] = static_cast<std::byte>(bits >> 8);
  }
  return block;
}

// `volume`, `gain_db`: the cells read for every block; the cap is the station's.
void run(benchmark::State& state, double amplitude, float volume, float gain_db) {
  const auto input = sine_block(amplitude);
  std::array<std::int16_t, kBlockSamples> output{};
  std::size_t above = 0;
  process_block(input, broadcast_factor(volume, gain_db, 2), output);
  for (const std::int16_t q : output) above += std::abs(q) > 0.9 * 32767 ? 1 : 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(input.data());
    process_block(input, broadcast_factor(volume, gain_db, 2), output);
    benchmark::DoNotOptimize(output.data());
  }
  state.counters["above_knee"] = static_cast<double>(above) / kBlockSamples;
}

// Every sample below the knee: a half-scale sine at unity.
void BM_GainBlockBelowKnee(benchmark::State& state) { run(state, 16'384, 1, 0); }
// Almost every sample above it: a full-scale sine at the largest factor (7.96).
void BM_GainBlockAboveKnee(benchmark::State& state) { run(state, 32'767, 2, 12); }

// The meter's share of a block.
void BM_MeterAddBlock(benchmark::State& state) {
  const auto input = sine_block(16'384);
  std::array<std::int16_t, kBlockSamples> output{};
  process_block(input, 1, output);
  LevelMeter meter;
  for (auto _ : state) {
    benchmark::DoNotOptimize(output.data());
    meter.add(output);
  }
  benchmark::DoNotOptimize(meter.read());
}

BENCHMARK(BM_GainBlockBelowKnee);
BENCHMARK(BM_GainBlockAboveKnee);
BENCHMARK(BM_MeterAddBlock);

}  // namespace
}  // namespace zorvel::audio_engine::broadcast

BENCHMARK_MAIN();
