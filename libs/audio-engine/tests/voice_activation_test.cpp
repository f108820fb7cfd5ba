#include "zorvel/audio-engine/voice_activation.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_signals.h"
#include "zorvel/audio-engine/capture.h"

namespace zorvel::audio_engine {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(VoiceActivation, VoicedNeedsProbabilityLevelAndThreshold) {
  struct Case {
    float probability, level, threshold;
    bool voiced;
  };
  const Case cases[] = {
      {0.65f, -30.0f, -50.0f, true},    // the probability threshold itself
      {0.649f, -30.0f, -50.0f, false},
      {1.0f, -50.0f, -50.0f, true},     // level at the threshold
      {1.0f, -50.01f, -50.0f, false},
      {kNan, -30.0f, -50.0f, false},
      {1.0f, kNan, -50.0f, false},
      {1.0f, -100.0f, -100.0f, false},  // the floor is never voiced
      {1.0f, -99.9f, -100.0f, true},
      {1.0f, 0.0f, 0.0f, true},         // threshold 0 dB: only full scale
      {1.0f, -0.1f, 0.0f, false},
      {1.0f, -0.1f, 12.0f, false},      // thresholds are clamped to -100..0
      {1.0f, -99.0f, -300.0f, true},
      {1.0f, -50.0f, kNan, true},       // a threshold that is not finite is -50
      {1.0f, -50.5f, kNan, false},
      {1.0f, -50.5f, -kInf, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_voiced(c.probability, c.level, c.threshold), c.voiced)
        << c.probability << " " << c.level << " " << c.threshold;
  }
}

// 'v' a voiced frame, '.' an unvoiced one; the expectation has 'A' where
// activity is on after the frame.
std::string run(const std::string& script) {
  VoiceActivation activation;
  std::string out;
  for (const char c : script) out += activation.observe(c == 'v') ? 'A' : '.';
  return out;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(VoiceActivation, AttackHangoverOnScriptedFrames) {
  struct Case {
    const char* name;
    std::string script, expected;
  };
  const Case cases[] = {
      {"two voiced frames are not enough", "vv.", "..."},
      {"the third voiced frame in a row starts activity", "vvvv", "..AA"},
      {"an unvoiced frame restarts the attack", "vv.vvv", ".....A"},
      {"24 unvoiced frames still count, the 25th ends it", "vvv" + repeat('.', 25),
       "..A" + repeat('A', 24) + "."},
      {"one voiced frame during the hangover renews it", "vvv" + repeat('.', 20) + "v" + repeat('.', 25),
       "..A" + repeat('A', 20) + "A" + repeat('A', 24) + "."},
      {"a voiced frame after the end does not restart at once", "vvv" + repeat('.', 25) + "vv" + "v",
       "..A" + repeat('A', 24) + "." + ".." + "A"},
      {"the attack saturates instead of wrapping", repeat('v', 300), ".." + repeat('A', 298)},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.script), c.expected) << c.name;
}

TEST(VoiceActivation, ResetReturnsToInactive) {
  VoiceActivation activation;
  for (int i = 0; i < 5; ++i) activation.observe(true);
  ASSERT_TRUE(activation.active());
  activation.reset();
  EXPECT_FALSE(activation.active());
  EXPECT_EQ(activation.attack(), 0);
  EXPECT_EQ(activation.hangover(), 0);
  EXPECT_FALSE(activation.observe(true));
}

std::vector<std::int16_t> frame_of(std::int16_t value, std::size_t size = kFrameSamples) {
  return std::vector<std::int16_t>(size, value);
}

TEST(PreRoll, KeepsTheTenMostRecentFramesOldestFirst) {
  PreRoll pre_roll;
  for (std::int16_t n = 1; n <= 13; ++n) pre_roll.push(frame_of(n));
  ASSERT_EQ(pre_roll.size(), kPreRollFrames);
  for (std::size_t i = 0; i < pre_roll.size(); ++i) {
    ASSERT_EQ(pre_roll[i].size(), kFrameSamples);
    EXPECT_EQ(pre_roll[i].front(), static_cast<std::int16_t>(4 + i));
    EXPECT_EQ(pre_roll[i].back(), static_cast<std::int16_t>(4 + i));
  }
  pre_roll.clear();
  EXPECT_TRUE(pre_roll.empty());
  pre_roll.push(frame_of(7, 100));
  ASSERT_EQ(pre_roll.size(), 1u);
  EXPECT_EQ(pre_roll[0].size(), 100u);
  EXPECT_EQ(pre_roll[0][99], 7);
}

// The recorded words under noise of -40 dBFS, through the capture processing
// and the real suppressor: one transmission per word, opened within 100 ms
// of the word's start and closed about 250 ms after its end, none in the
// noise before the first word.
TEST(VoiceActivation, RecordedWordsWithNoiseBetweenThemOpenAndCloseTransmission) {
  const auto words = test::recorded_words();
  ASSERT_TRUE(words) << "sox could not decode the recording";
  const std::size_t lead_frames = 100;
  const auto noisy = test::with_noise(*words, lead_frames * kFrameSamples, 330.0);
  const auto spans = test::loud_spans(*words, -35.0, 15);
  ASSERT_EQ(spans.size(), 5u);

  for (const bool noise_suppression : {false, true}) {
    SCOPED_TRACE(noise_suppression ? "noise suppression on" : "noise suppression off");
    CaptureProcessor processor(make_noise_suppressor());
    VoiceActivation activation;
    const Dsp dsp{.noise_suppression = noise_suppression};
    std::vector<test::Span> bursts;
    bool was_active = false;
    const auto all = test::frames(noisy);
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::array<std::int16_t, kFrameSamples> frame;
      std::copy(all[i].begin(), all[i].end(), frame.begin());
      const auto result = processor.process(frame, dsp, true);
      const bool active =
          activation.observe(is_voiced(result.probability, result.level, dsp.voice_activation_threshold_db));
      if (active && !was_active) bursts.push_back({i, all.size()});
      if (!active && was_active) bursts.back().end = i;
      was_active = active;
    }
    ASSERT_EQ(bursts.size(), spans.size());
    for (std::size_t w = 0; w < spans.size(); ++w) {
      const std::size_t first = spans[w].first + lead_frames, end = spans[w].end + lead_frames;
      EXPECT_GE(bursts[w].first, first) << "word " << w;
      EXPECT_LT(bursts[w].first, first + 10) << "word " << w;
      EXPECT_GE(bursts[w].end, end + kHangoverFrames - 10) << "word " << w;
      EXPECT_LE(bursts[w].end, end + kHangoverFrames + 5) << "word " << w;
    }
  }
}

}  // namespace
}  // namespace zorvel::audio_engine
