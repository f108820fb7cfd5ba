#pragma once
// Test signals: the recorded words (spoken by a speech synthesiser, five
// words with 0.6 to 0.8 s between them, 48 kHz mono), noise, and frames.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "zorvel/audio-engine/frame.h"
#include "zorvel/testing/process.h"

namespace zorvel::audio_engine::test {

// The recording as 16-bit samples; none when it cannot be decoded.
inline std::optional<std::vector<std::int16_t>> recorded_words() {
  const std::string path = std::string(ZORVEL_SOURCE_DIR) + "/libs/audio-engine/tests/data/words.flac";
  const auto raw = zorvel::testing::run_capture({"sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                                                 "-r", "48000", "-L", "-"});
  if (!raw || raw->size() < 2) return std::nullopt;
  std::vector<std::int16_t> samples(raw->size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto lo = static_cast<unsigned char>((*raw)[2 * i]);
    const auto hi = static_cast<unsigned char>((*raw)[2 * i + 1]);
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return samples;
}

inline std::vector<double> gaussian_noise(std::size_t n, double sigma, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<double> out(n);
  for (double& x : out) x = noise(random);
  return out;
}

inline std::int16_t to_sample(double x) { return static_cast<std::int16_t>(std::clamp(std::lround(x), -32768L, 32767L)); }

// `lead` samples of noise, then the signal with the same noise over it.
inline std::vector<std::int16_t> with_noise(std::span<const std::int16_t> signal, std::size_t lead, double sigma,
                                            unsigned seed = 11) {
  const auto noise = gaussian_noise(lead + signal.size(), sigma, seed);
  std::vector<std::int16_t> out(noise.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = to_sample(noise[i] + (i >= lead ? signal[i - lead] : 0));
  return out;
}

// The frames of a signal; a shorter tail is left out.
inline std::vector<std::span<const std::int16_t, kFrameSamples>> frames(std::span<const std::int16_t> signal) {
  std::vector<std::span<const std::int16_t, kFrameSamples>> out;
  for (std::size_t at = 0; at + kFrameSamples <= signal.size(); at += kFrameSamples) {
    out.emplace_back(signal.data() + at, kFrameSamples);
  }
  return out;
}

inline double energy(std::span<const float> samples) {
  double sum = 0.0;
  for (const float x : samples) sum += static_cast<double>(x) * x;
  return sum;
}

// [first, end) frame ranges where the clean signal's level is above
// `floor_db`, with gaps shorter than `bridge` frames closed.
struct Span {
  std::size_t first = 0, end = 0;
};
inline std::vector<Span> loud_spans(std::span<const std::int16_t> signal, double floor_db, std::size_t bridge) {
  std::vector<Span> spans;
  const auto all = frames(signal);
  for (std::size_t i = 0; i < all.size(); ++i) {
    double sum = 0.0;
    for (const std::int16_t s : all[i]) sum += (s / 32768.0) * (s / 32768.0);
    const bool loud = 10.0 * std::log10(sum / kFrameSamples + 1e-12) > floor_db;
    if (!loud) continue;
    if (!spans.empty() && i - spans.back().end < bridge) {
      spans.back().end = i + 1;
    } else {
      spans.push_back({i, i + 1});
    }
  }
  return spans;
}

}  // namespace zorvel::audio_engine::test
