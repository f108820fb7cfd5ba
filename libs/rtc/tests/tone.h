#pragma once
// Test signals: a sine generator and the two measures the audio tests
// compare (dominant frequency by zero crossings, RMS level).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace zorvel::rtc::testing {

class Tone {
 public:
  Tone(double frequency, double amplitude, int sample_rate)
      : step_(2 * std::numbers::pi * frequency / sample_rate), amplitude_(amplitude) {}

  std::vector<int16_t> next(size_t samples) {
    std::vector<int16_t> out(samples);
    for (auto& s : out) {
      s = static_cast<int16_t>(std::lround(amplitude_ * std::sin(phase_)));
      phase_ += step_;
    }
    return out;
  }

 private:
  double step_;
  double amplitude_;
  double phase_ = 0;
};

inline double rms(std::span<const int16_t> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (auto s : samples) sum += double(s) * s;
  return std::sqrt(sum / samples.size());
}

// Share of the signal's energy at `frequency`, averaged over 100 ms blocks
// (Goertzel): 1 for a clean sine at that frequency, near 0 for one 40 Hz
// away. Blocks make it robust to the odd concealed packet; a loaded machine
// conceals more, so tests ask for well over half, not for all.
inline double tone_share(std::span<const int16_t> samples, int sample_rate, double frequency) {
  const size_t block = static_cast<size_t>(sample_rate) / 10;
  double sum = 0;
  int blocks = 0;
  for (size_t start = 0; start + block <= samples.size(); start += block) {
    double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sample_rate);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = start; i < start + block; ++i) {
      double x = samples[i];
      double s0 = x + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += x * x;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    if (energy > 0) sum += 2 * power / (double(block) * energy);
    ++blocks;
  }
  return blocks ? sum / blocks : 0;
}

// The median RMS of 100 ms blocks.
inline double block_rms(std::span<const int16_t> samples, int sample_rate) {
  const size_t block = static_cast<size_t>(sample_rate) / 10;
  std::vector<double> levels;
  for (size_t start = 0; start + block <= samples.size(); start += block) levels.push_back(rms(samples.subspan(start, block)));
  if (levels.empty()) return 0;
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

// Rising zero crossings per second; exact enough for a clean tone.
inline double frequency(std::span<const int16_t> samples, int sample_rate) {
  size_t first = 0, last = 0, count = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0;
  return double(count - 1) * sample_rate / double(last - first);
}

}  // namespace zorvel::rtc::testing
