#pragma once
// Test signals: a sine generator and the two measures the audio tests
// compare (dominant frequency by zero crossings, RMS level).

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
