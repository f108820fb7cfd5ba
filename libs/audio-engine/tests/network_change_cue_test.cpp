#include "zorvel/audio-engine/network_change_cue.h"

#include <vector>

#include <gtest/gtest.h>

#include "zorvel/audio-engine/fixed_buses.h"

namespace zorvel::audio_engine {
namespace {

base::Uuid id(std::uint8_t n) {
  base::Uuid::Bytes bytes{};
  bytes[15] = n;
  return base::Uuid(bytes);
}

TEST(NetworkChangeCueTest, SamplesAreAFadingSineTruncatedTowardZero) {
  const auto cue = network_change_cue();
  struct Case {
    std::size_t n;
    std::int16_t value;  // 5500 sin(2 pi 760 n / 48000) (1 - n / 3840)^2
  };
  for (const Case c : {Case{0, 0}, Case{1, 545}, Case{15, 5440}, Case{16, 5453}, Case{100, -2608},
                       Case{1000, -2605}, Case{3839, 0}}) {
    EXPECT_EQ(cue[c.n], c.value) << c.n;
  }
}

TEST(NetworkChangeCueTest, WinsWhileItSoundsWithoutLoweringAnyNetwork) {
  Mixer mixer;
  mixer.set_bus(id(1), BusSettings{.pan = -1.0f, .priority = 5, .policy = MixPolicy::Exclusive});
  mixer.set_bus(id(2), BusSettings{.pan = 1.0f, .priority = 3, .policy = MixPolicy::Mix});
  mixer.push_stream(id(1), "a", std::nullopt, std::vector<std::int16_t>(12'000, 8192));
  mixer.push_stream(id(2), "b", std::nullopt, std::vector<std::int16_t>(12'000, 4096));
  std::vector<float> out(2);
  mixer.render(out);
  EXPECT_EQ(out[1], 0.0f);  // the exclusive network silences the other

  play_network_change_cue(mixer);
  const auto cue = mixer.stream(kCueBus, kCueStream);
  ASSERT_TRUE(cue);
  EXPECT_TRUE(cue->ready);  // 3,840 samples: ready at once
  EXPECT_EQ(cue->queued, kCueSamples);
  EXPECT_EQ(mixer.bus(kCueBus), kCueBusSettings);

  // The cue's first sample is 0, so the first frame shows the networks alone.
  mixer.render(out);
  EXPECT_NEAR(out[0], 0.25f, 1e-6);
  EXPECT_NEAR(out[1], 0.125f, 1e-6);

  // Once the cue has drained, the exclusive network wins again; the cue's bus
  // and its empty stream stay.
  std::vector<float> long_out(2 * kCueSamples);
  mixer.render(long_out);
  mixer.render(out);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_TRUE(mixer.bus(kCueBus));
  EXPECT_TRUE(mixer.stream(kCueBus, kCueStream));
}

TEST(NetworkChangeCueTest, PlayingAgainCutsTheCueStillSounding) {
  Mixer mixer;
  play_network_change_cue(mixer);
  std::vector<float> out(2 * 1000);
  mixer.render(out);
  ASSERT_LT(mixer.stream(kCueBus, kCueStream)->queued, kCueSamples);
  mixer.set_bus(kCueBus, BusSettings{.muted = true});
  play_network_change_cue(mixer);
  const auto cue = mixer.stream(kCueBus, kCueStream);
  EXPECT_EQ(cue->queued, kCueSamples);
  EXPECT_EQ(cue->position, 0.0);
  EXPECT_EQ(mixer.bus(kCueBus), kCueBusSettings);
}

}  // namespace
}  // namespace zorvel::audio_engine
