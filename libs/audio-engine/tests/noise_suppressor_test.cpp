#include "zorvel/audio-engine/noise_suppressor.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "audio_signals.h"

namespace zorvel::audio_engine {
namespace {

using Frame = std::array<float, kFrameSamples>;

Frame to_floats(std::span<const std::int16_t, kFrameSamples> samples) {
  Frame out;
  std::copy(samples.begin(), samples.end(), out.begin());
  return out;
}

TEST(NoiseSuppressor, LowersSteadyNoiseAndFindsNoVoiceInIt) {
  const std::vector<std::int16_t> silence(kSampleRate * 3, 0);
  const auto noise = test::with_noise(silence, 0, 1000.0);
  auto suppressor = make_noise_suppressor();
  double before = 0.0, after = 0.0;
  float highest = 0.0f;
  const auto all = test::frames(noise);
  for (std::size_t i = 0; i < all.size(); ++i) {
    Frame frame = to_floats(all[i]);
    const double in = test::energy(frame);
    highest = std::max(highest, suppressor->process(frame, true));
    // The estimate of the noise settles within the first second.
    if (i >= 100) {
      before += in;
      after += test::energy(frame);
    }
  }
  EXPECT_LT(after, before * 0.25) << "less than 6 dB of suppression";
  EXPECT_LT(highest, 0.65f);
}

TEST(NoiseSuppressor, LeavesTheFrameAloneWhenOnlyTheProbabilityIsWanted) {
  const std::vector<std::int16_t> silence(kSampleRate, 0);
  const auto noise = test::with_noise(silence, 0, 3000.0);
  auto suppressor = make_noise_suppressor();
  for (const auto samples : test::frames(noise)) {
    Frame frame = to_floats(samples);
    const Frame given = frame;
    const float probability = suppressor->process(frame, false);
    ASSERT_EQ(frame, given);
    ASSERT_GE(probability, 0.0f);
    ASSERT_LE(probability, 1.0f);
  }
}

// The recorded words under noise of -40 dBFS: the probability is high in the
// words and low between them, and the words survive the suppression.
TEST(NoiseSuppressor, TellsRecordedWordsFromTheNoiseBetweenThem) {
  const auto words = test::recorded_words();
  ASSERT_TRUE(words) << "sox could not decode the recording";
  const std::size_t lead = kSampleRate;  // 1 s of noise first
  const auto noisy = test::with_noise(*words, lead, 330.0);
  const auto spans = test::loud_spans(*words, -35.0, 15);
  ASSERT_EQ(spans.size(), 5u);
  const std::size_t lead_frames = lead / kFrameSamples;

  auto suppressor = make_noise_suppressor();
  const auto all = test::frames(noisy);
  const auto clean = test::frames(*words);
  std::size_t word_frames = 0, voiced_in_words = 0, gap_frames = 0, voiced_in_gaps = 0;
  double word_energy = 0.0, kept_energy = 0.0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Frame frame = to_floats(all[i]);
    const float probability = suppressor->process(frame, true);
    const bool voice = probability >= 0.65f;
    if (i < lead_frames) {
      ++gap_frames;
      voiced_in_gaps += voice;
      continue;
    }
    const std::size_t at = i - lead_frames;
    bool in_word = false, near_word = false;
    for (const auto& span : spans) {
      in_word = in_word || (at >= span.first && at < span.end);
      near_word = near_word || (at + 10 >= span.first && at < span.end + 10);
    }
    if (in_word) {
      ++word_frames;
      voiced_in_words += voice;
      word_energy += test::energy(to_floats(clean[at]));
      kept_energy += test::energy(frame);
    } else if (!near_word) {
      ++gap_frames;
      voiced_in_gaps += voice;
    }
  }
  EXPECT_GT(voiced_in_words, word_frames * 7 / 10) << voiced_in_words << " of " << word_frames;
  EXPECT_LT(voiced_in_gaps, gap_frames / 50 + 1) << voiced_in_gaps << " of " << gap_frames;
  EXPECT_GT(kept_energy, word_energy * 0.5) << "the words lost more than 3 dB";
}

}  // namespace
}  // namespace zorvel::audio_engine
