// The broadcast gain stage and its level meter.
#include <algorithm>
#include <cmath>

#include "zorvel/audio-engine/broadcast.h"

namespace zorvel::audio_engine::broadcast {

namespace {

// Clamps, sending NaN to the low end: a cell written with garbage must give
// silence, never an undefined conversion to an integer.
float bounded(float value, float low, float high) {
  if (!(value >= low)) return low;
  return value > high ? high : value;
}

constexpr float kKnee = 0.9f;
constexpr float kHeadroom = 0.07f;  // the limiter approaches kKnee + kHeadroom

// std::round without the library call: the truncation is exact, and so is
// the fraction left, for any magnitude the stage can reach.
int round_half_away(float x) {
  int whole = static_cast<int>(x);
  const float fraction = x - static_cast<float>(whole);
  if (fraction >= 0.5f) ++whole;
  if (fraction <= -0.5f) --whole;
  return whole;
}

double dbfs(double level) {
  if (level <= 0.001) return -60;
  return std::clamp(20 * std::log10(level), -60.0, 0.0);
}

}  // namespace

float broadcast_factor(float volume, float gain_db, float station_cap) {
  const float v = std::min(bounded(volume, 0, 2), bounded(station_cap, 0, 2));
  const float g = bounded(gain_db, -12, 12);
  return v * std::pow(10.0f, g / 20.0f);
}

void process_block(std::span<const std::byte, kBlockBytes> input, float factor,
                   std::span<std::int16_t, kBlockSamples> output) {
  const float f = bounded(factor, 0, 8);
  for (std::size_t i = 0; i < kBlockSamples; ++i) {
    const auto low = static_cast<unsigned>(input[2 * i]);
    const auto high = static_cast<unsigned>(input[2 * i + 1]);
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
    const float y = static_cast<float>(s) / 32768.0f * f;
    float m = std::fabs(y);
    if (m > kKnee) m = kKnee + kHeadroom * (1.0f - std::exp(-(m - kKnee) / kHeadroom));
    output[i] = static_cast<std::int16_t>(std::clamp(round_half_away(std::copysign(m, y) * 32767.0f), -32768, 32767));
  }
}

void LevelMeter::reset() {
  peak_ = 0;
  sum_ = 0;
  count_ = 0;
}

void LevelMeter::add(std::span<const std::int16_t> block) {
  for (const std::int16_t q : block) {
    const double a = q / 32768.0;
    peak_ = std::max(peak_, std::fabs(a));
    sum_ += a * a;
  }
  count_ += block.size();
}

Level LevelMeter::read() const {
  const double rms = count_ == 0 ? 0 : std::sqrt(sum_ / static_cast<double>(count_));
  return {static_cast<float>(dbfs(rms)), static_cast<float>(dbfs(peak_))};
}

}  // namespace zorvel::audio_engine::broadcast
