// Capture cost: one 10 ms frame through the capture task's processing (level,
// suppressor with its voice probability, manual and automatic gain), as the
// task runs it for every frame. Target: under 300 us per frame (3 % of one
// core) with noise suppression, voice probability and automatic gain on.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "zorvel/audio-engine/capture.h"

namespace zorvel::audio_engine {
namespace {

// One second of a voiced sound (a 140 Hz buzz with two formant-like
// partials) over noise, so the suppressor and the detector do real work.
std::vector<std::int16_t> voice_over_noise() {
  std::vector<std::int16_t> samples(kSampleRate);
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 400.0);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double buzz = 3000.0 * std::sin(2 * M_PI * 140 * t) + 1500.0 * std::sin(2 * M_PI * 700 * t) +
                        800.0 * std::sin(2 * M_PI * 1200 * t);
    const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    samples[i] = static_cast<std::int16_t>(std::clamp(buzz * syllable + noise(random), -32768.0, 32767.0));
  }
  return samples;
}

void capture_frame(benchmark::State& state, bool noise_suppression, bool voice_wanted) {
  const auto signal = voice_over_noise();
  CaptureProcessor processor(make_noise_suppressor());
  const Dsp dsp{.noise_suppression = noise_suppression, .automatic_gain = true};
  CaptureQueue::Frame frame;
  std::size_t offset = 0;
  for (auto _ : state) {
    // The copy costs tens of nanoseconds; pausing the clock would cost more.
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(offset), kFrameSamples, frame.begin());
    offset = (offset + kFrameSamples) % (signal.size() - kFrameSamples);
    const auto result = processor.process(frame, dsp, voice_wanted);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(frame.data());
  }
}

void BM_CaptureFrameSuppressed(benchmark::State& state) { capture_frame(state, true, true); }
void BM_CaptureFrameVoiceOnly(benchmark::State& state) { capture_frame(state, false, true); }
void BM_CaptureFrameGainOnly(benchmark::State& state) { capture_frame(state, false, false); }

BENCHMARK(BM_CaptureFrameSuppressed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureFrameVoiceOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureFrameGainOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zorvel::audio_engine

BENCHMARK_MAIN();
