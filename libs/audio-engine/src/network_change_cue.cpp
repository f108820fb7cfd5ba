#include "zorvel/audio-engine/network_change_cue.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zorvel/audio-engine/fixed_buses.h"

namespace zorvel::audio_engine {

std::array<std::int16_t, kCueSamples> network_change_cue() {
  std::array<std::int16_t, kCueSamples> samples{};
  for (std::size_t n = 0; n < kCueSamples; ++n) {
    const double t = static_cast<double>(n);
    const double fade = 1.0 - t / static_cast<double>(kCueSamples);
    const double value = 5500.0 * std::sin(2.0 * std::numbers::pi * 760.0 * t / 48000.0) * fade * fade;
    samples[n] = static_cast<std::int16_t>(std::trunc(std::clamp(value, -32768.0, 32767.0)));
  }
  return samples;
}

void play_network_change_cue(Mixer& mixer) {
  static const auto samples = network_change_cue();
  mixer.remove(kCueBus);
  mixer.set_bus(kCueBus, kCueBusSettings);
  mixer.push_stream(kCueBus, kCueStream, std::nullopt, samples);
}

}  // namespace zorvel::audio_engine
