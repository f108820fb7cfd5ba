#include "zorvel/audio-engine/mixer.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorvel::audio_engine {
namespace {

constexpr float kQuarter = 8192.0f / 32768.0f;
constexpr float kEighth = 4096.0f / 32768.0f;
const float kMinus12 = std::pow(10.0f, -12.0f / 20.0f);  // about 0.251
const float kMinus6 = std::pow(10.0f, -6.0f / 20.0f);

base::Uuid id(std::uint8_t n) {
  base::Uuid::Bytes bytes{};
  bytes[15] = n;
  return base::Uuid(bytes);
}

std::vector<std::int16_t> constant(std::size_t count, std::int16_t value) {
  return std::vector<std::int16_t>(count, value);
}

std::vector<float> render(Mixer& mixer, std::size_t frames) {
  std::vector<float> out(2 * frames, -7.0f);
  mixer.render(out);
  return out;
}

BusSettings bus(std::int32_t priority, MixPolicy policy, float pan = 0.0f, float duck_db = -12.0f) {
  return BusSettings{.gain = 1.0f, .pan = pan, .muted = false, .priority = priority, .policy = policy,
                     .duck_db = duck_db};
}

BusSettings muted(BusSettings settings) {
  settings.muted = true;
  return settings;
}

// Each case sets up to three buses, each with one constant stream, and reads
// the first rendered frame. The bus on the left is panned hard left, the one
// on the right hard right, so each side shows one bus; a third bus, centred,
// is only ever muted or silent.
struct PolicyCase {
  const char* name;
  std::optional<BusSettings> left_bus;  // none: the stream's owner has no bus entry
  std::int16_t left_level;
  BusSettings right_bus;
  std::int16_t right_level;
  std::optional<BusSettings> centre_bus;
  float expect_left;
  float expect_right;
};

TEST(MixerTest, WinnerPolicyActsOnTheOtherBuses) {
  const PolicyCase cases[] = {
      {"higher priority ducks the lower", bus(5, MixPolicy::Duck, -1), 8192, bus(3, MixPolicy::Mix, 1), 4096,
       std::nullopt, kQuarter, kEighth * kMinus12},
      {"exclusive beats mix at equal priority", bus(0, MixPolicy::Mix, -1), 8192, bus(0, MixPolicy::Exclusive, 1),
       4096, std::nullopt, 0.0f, kEighth},
      {"mix winner leaves others alone", bus(5, MixPolicy::Mix, -1), 8192, bus(3, MixPolicy::Exclusive, 1), 4096,
       std::nullopt, kQuarter, kEighth},
      {"louder wins at equal priority and policy", bus(2, MixPolicy::Duck, -1, -6), 4096,
       bus(2, MixPolicy::Duck, 1, -12), 8192, std::nullopt, kEighth * kMinus12, kQuarter},
      {"muted winner is no candidate: next one wins", bus(5, MixPolicy::Duck, -1, -6), 8192,
       bus(3, MixPolicy::Mix, 1), 4096, muted(bus(9, MixPolicy::Exclusive)), kQuarter, kEighth * kMinus6},
      {"higher-priority bus below the activity threshold is not lowered", bus(7, MixPolicy::Mix, -1), 30,
       bus(5, MixPolicy::Exclusive, 1), 4096, std::nullopt, 30.0f / 32768.0f, kEighth},
      {"equal-priority bus below the threshold is lowered", bus(5, MixPolicy::Mix, -1), 30,
       bus(5, MixPolicy::Exclusive, 1), 4096, std::nullopt, 0.0f, kEighth},
      {"stream without bus is never the winner", std::nullopt, 16384, bus(0, MixPolicy::Exclusive, 1), 4096,
       std::nullopt, 0.0f, kEighth},
      {"stream without bus plays centred at gain 1 when alone", std::nullopt, 8192,
       muted(bus(0, MixPolicy::Exclusive, 1)), 4096, std::nullopt, kQuarter, kQuarter},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer mixer;
    if (c.left_bus) mixer.set_bus(id(1), *c.left_bus);
    mixer.set_bus(id(2), c.right_bus);
    mixer.push_stream(id(1), "a", std::nullopt, constant(4800, c.left_level));
    mixer.push_stream(id(2), "b", std::nullopt, constant(4800, c.right_level));
    if (c.centre_bus) {
      mixer.set_bus(id(3), *c.centre_bus);
      mixer.push_stream(id(3), "c", std::nullopt, constant(4800, 20000));
    }
    const auto out = render(mixer, 480);
    EXPECT_NEAR(out[0], c.expect_left, 1e-6);
    EXPECT_NEAR(out[1], c.expect_right, 1e-6);
  }
}

TEST(MixerTest, DuckLevelIsTheWinnersClampedDuckDb) {
  struct Case {
    float duck_db;
    float factor;
  };
  for (const Case c : {Case{-12.0f, kMinus12}, Case{-6.0f, kMinus6}, Case{0.0f, 1.0f}, Case{6.0f, 1.0f},
                       Case{-60.0f, 0.001f}, Case{-80.0f, 0.001f}}) {
    SCOPED_TRACE(c.duck_db);
    Mixer mixer;
    mixer.set_bus(id(1), bus(5, MixPolicy::Duck, -1, c.duck_db));
    mixer.set_bus(id(2), bus(3, MixPolicy::Duck, 1, -40.0f));  // the loser's own level does not count
    mixer.push_stream(id(1), "a", std::nullopt, constant(4800, 8192));
    mixer.push_stream(id(2), "b", std::nullopt, constant(4800, 8192));
    const auto out = render(mixer, 10);
    EXPECT_NEAR(out[0], kQuarter, 1e-6);
    EXPECT_NEAR(out[1], kQuarter * c.factor, 1e-6);
  }
}

TEST(MixerTest, PushKeepsTheNewestTwelveThousandSamples) {
  struct Case {
    std::size_t queued_before;
    std::size_t pushed;
    std::size_t dropped;
    std::int16_t first;  // value of the first sample kept (samples are numbered)
  };
  // Samples carry their index: the queued ones 0.., the new ones 20000...
  for (const Case c : {Case{0, 12'000, 0, 20'000}, Case{0, 13'000, 1'000, 21'000}, Case{11'000, 2'000, 1'000, 1'000},
                       Case{12'000, 12'001, 12'001, 20'001}, Case{5'000, 100, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.queued_before << " + " << c.pushed);
    Mixer mixer;
    mixer.set_bus(id(1), bus(0, MixPolicy::Mix, -1));
    std::vector<std::int16_t> before(c.queued_before), pushed(c.pushed);
    for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::int16_t>(i);
    for (std::size_t i = 0; i < pushed.size(); ++i) pushed[i] = static_cast<std::int16_t>(20'000 + i % 12'000);
    if (!before.empty()) mixer.push_stream(id(1), "a", std::nullopt, before);
    mixer.push_stream(id(1), "a", std::nullopt, pushed);

    const auto status = mixer.stream(id(1), "a");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->queued, std::min<std::size_t>(c.queued_before + c.pushed, kStreamCapacity));
    EXPECT_EQ(status->dropped, c.dropped);
    EXPECT_EQ(mixer.diagnostics().dropped_samples, c.dropped);
    // The first rendered frame reads the first queued sample (position 0).
    const auto out = render(mixer, 1);
    EXPECT_NEAR(out[0], soft_clip(c.first / 32768.0f), 1e-6);
  }
}

TEST(MixerTest, OverflowRestartsThePosition) {
  Mixer mixer;
  mixer.push_stream(id(1), "a", std::nullopt, constant(11'000, 100));
  render(mixer, 50);  // ratio 1.01: the position is now 0.5
  ASSERT_GT(mixer.stream(id(1), "a")->position, 0.0);
  mixer.push_stream(id(1), "a", std::nullopt, constant(2'000, 100));
  EXPECT_EQ(mixer.stream(id(1), "a")->position, 0.0);
}

TEST(MixerTest, StreamStartsOnlyOnceSixtyMillisecondsAreQueued) {
  Mixer mixer;
  mixer.set_bus(id(1), bus(0, MixPolicy::Mix));
  mixer.push_stream(id(1), "a", std::nullopt, constant(2'879, 8192));
  auto out = render(mixer, 480);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(mixer.stream(id(1), "a")->queued, 2'879u);  // silent and not consumed
  EXPECT_FALSE(mixer.stream(id(1), "a")->ready);

  mixer.push_stream(id(1), "a", std::nullopt, constant(1, 8192));
  EXPECT_TRUE(mixer.stream(id(1), "a")->ready);
  out = render(mixer, 480);
  EXPECT_NEAR(out[0], kQuarter, 1e-6);
  EXPECT_EQ(mixer.stream(id(1), "a")->queued, 2'880u - 480u);
}

// Brings a fresh stream to `queued` samples, ready, at position 0: a stream of
// exactly 2,880 samples reads at ratio 1, one sample per frame.
void fill_to(Mixer& mixer, std::size_t queued) {
  if (queued >= kReadyThreshold) {
    mixer.push_stream(id(1), "a", std::nullopt, constant(queued, 1000));
    return;
  }
  mixer.push_stream(id(1), "a", std::nullopt, constant(kReadyThreshold, 1000));
  render(mixer, kReadyThreshold - queued);
}

TEST(MixerTest, DriftCorrectionReadsWithinOnePercentOfRealTime) {
  struct Case {
    std::size_t queued;
    double ratio;
  };
  // ratio = clamp(1 + (queued - 2880) / 2880 * 0.04, 0.99, 1.01)
  for (const Case c : {Case{2'880, 1.0}, Case{3'240, 1.005}, Case{3'600, 1.01}, Case{12'000, 1.01},
                       Case{2'520, 0.995}, Case{2'160, 0.99}, Case{1'440, 0.99}}) {
    SCOPED_TRACE(c.queued);
    Mixer mixer;
    fill_to(mixer, c.queued);
    ASSERT_EQ(mixer.stream(id(1), "a")->queued, c.queued);
    ASSERT_EQ(mixer.stream(id(1), "a")->position, 0.0);
    render(mixer, 480);
    const auto after = mixer.stream(id(1), "a");
    const double consumed = static_cast<double>(c.queued - after->queued) + after->position;
    EXPECT_NEAR(consumed, c.ratio * 480.0, 1e-6);
    EXPECT_TRUE(after->ready);
  }
}

TEST(MixerTest, ReadsBetweenSamplesByLinearInterpolation) {
  Mixer mixer;
  std::vector<std::int16_t> ramp(12'000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i);
  mixer.push_stream(id(1), "a", std::nullopt, ramp);  // ratio 1.01
  const auto out = render(mixer, 200);
  for (std::size_t f : {0u, 1u, 50u, 199u}) {
    EXPECT_NEAR(out[2 * f], f * 1.01 / 32768.0, 1e-6) << f;
  }
}

TEST(MixerTest, StreamThatRunsDryStopsUntilRefilled) {
  struct Case {
    std::size_t queued;
    bool underrun;
  };
  // At ratio 0.99 a render of 480 frames needs ceil(475.2) + 1 = 477 samples.
  for (const Case c : {Case{477, false}, Case{476, true}, Case{10, true}}) {
    SCOPED_TRACE(c.queued);
    Mixer mixer;
    fill_to(mixer, c.queued);
    const auto out = render(mixer, 480);
    const auto after = mixer.stream(id(1), "a");
    EXPECT_EQ(after->ready, !c.underrun);
    EXPECT_EQ(after->underruns, c.underrun ? 1u : 0u);
    if (c.underrun) {
      EXPECT_EQ(out[0], 0.0f);
      EXPECT_EQ(after->queued, c.queued);  // kept for when it starts again
      EXPECT_EQ(after->position, 0.0);
    }
  }
}

TEST(MixerTest, PanSendsTheStreamToEitherSide) {
  struct Case {
    float pan;
    float left;
    float right;
  };
  for (const Case c : {Case{0.0f, 1.0f, 1.0f}, Case{-1.0f, 1.0f, 0.0f}, Case{1.0f, 0.0f, 1.0f},
                       Case{0.5f, 0.5f, 1.0f}, Case{-0.25f, 1.0f, 0.75f}, Case{-3.0f, 1.0f, 0.0f},
                       Case{std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f}}) {
    SCOPED_TRACE(c.pan);
    Mixer mixer;
    mixer.set_bus(id(1), bus(0, MixPolicy::Mix, c.pan));
    mixer.push_stream(id(1), "a", std::nullopt, constant(4800, 8192));
    const auto out = render(mixer, 1);
    EXPECT_NEAR(out[0], kQuarter * c.left, 1e-6);
    EXPECT_NEAR(out[1], kQuarter * c.right, 1e-6);
  }
}

TEST(MixerTest, GainsMultiply) {
  struct Case {
    const char* name;
    float bus_gain;
    std::optional<float> participant_gain;
    bool transmit_active;
    std::optional<float> tx_attenuation;
    float factor;
  };
  const Case cases[] = {
      {"plain", 1.0f, std::nullopt, false, std::nullopt, 1.0f},
      {"bus gain", 1.5f, std::nullopt, false, std::nullopt, 1.5f},
      {"bus gain clamped to 6", 9.0f, std::nullopt, false, std::nullopt, 6.0f},
      {"bus gain clamped to 0", -1.0f, std::nullopt, false, std::nullopt, 0.0f},
      {"participant gain is squared", 1.0f, 2.0f, false, std::nullopt, 4.0f},
      {"participant gain half", 1.0f, 0.5f, false, std::nullopt, 0.25f},
      {"transmitting with -12 dB attenuation", 1.0f, std::nullopt, true, -12.0f, kMinus12},
      {"transmitting, attenuation off", 1.0f, std::nullopt, true, std::nullopt, 1.0f},
      {"attenuation on, not transmitting", 1.0f, std::nullopt, false, -12.0f, 1.0f},
      {"all together", 1.5f, 0.5f, true, -6.0f, 1.5f * 0.25f * kMinus6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer mixer;
    BusSettings settings = bus(0, MixPolicy::Mix);
    settings.gain = c.bus_gain;
    mixer.set_bus(id(1), settings);
    if (c.participant_gain) mixer.set_participant_gain("alice", *c.participant_gain);
    mixer.set_transmit_active(c.transmit_active);
    mixer.set_tx_attenuation(c.tx_attenuation);
    mixer.push_stream(id(1), "alice:TR_1", "alice", constant(4800, 1000));
    const auto out = render(mixer, 1);
    EXPECT_NEAR(out[0], 1000.0f / 32768.0f * c.factor, 1e-6);
  }
}

TEST(MixerTest, ParticipantGainTable) {
  Mixer mixer;
  mixer.set_participant_gain("alice", 2.0f);
  mixer.set_participant_gain("bob", 5.0f);
  mixer.set_participant_gain("carol", -1.0f);
  mixer.set_participant_gain("dave", 1.0f + 2.5e-7f);
  EXPECT_EQ(mixer.participant_gain("alice"), 2.0f);
  EXPECT_EQ(mixer.participant_gain("bob"), 2.0f);
  EXPECT_EQ(mixer.participant_gain("carol"), 0.0f);
  EXPECT_EQ(mixer.participant_gain("dave"), 1.0f + 2.5e-7f);

  // Within single-precision epsilon of 1: the entry goes.
  mixer.set_participant_gain("alice", 1.0f);
  mixer.set_participant_gain("dave", 1.0f + 5e-8f);
  EXPECT_EQ(mixer.participant_gain("alice"), std::nullopt);
  EXPECT_EQ(mixer.participant_gain("dave"), std::nullopt);

  mixer.set_participant_gains({{"erin", 0.5f},
                               {"frank", 3.0f},
                               {"nan", std::numeric_limits<float>::quiet_NaN()},
                               {"inf", std::numeric_limits<float>::infinity()}});
  EXPECT_EQ(mixer.participant_gain("bob"), std::nullopt);  // the table is replaced
  EXPECT_EQ(mixer.participant_gain("erin"), 0.5f);
  EXPECT_EQ(mixer.participant_gain("frank"), 2.0f);
  EXPECT_EQ(mixer.participant_gain("nan"), std::nullopt);
  EXPECT_EQ(mixer.participant_gain("inf"), std::nullopt);
}

TEST(MixerTest, FirstPushNamingAParticipantFixesIt) {
  Mixer mixer;
  mixer.push_stream(id(1), "a", std::nullopt, constant(10, 1));
  EXPECT_EQ(mixer.stream(id(1), "a")->participant, std::nullopt);
  mixer.push_stream(id(1), "a", "alice", constant(10, 1));
  mixer.push_stream(id(1), "a", "bob", constant(10, 1));
  mixer.push_stream(id(1), "a", std::nullopt, constant(10, 1));
  EXPECT_EQ(mixer.stream(id(1), "a")->participant, "alice");
}

TEST(MixerTest, DeafenSilencesButStreamsKeepDraining) {
  Mixer mixer;
  mixer.set_bus(id(1), bus(0, MixPolicy::Mix));
  mixer.set_deafen(true);
  mixer.push_stream(id(1), "a", std::nullopt, constant(2'880, 8192));
  const auto out = render(mixer, 480);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(mixer.stream(id(1), "a")->queued, 2'400u);
  EXPECT_TRUE(mixer.diagnostics().deafen);
}

TEST(MixerTest, MutedAndExcludedStreamsKeepDraining) {
  Mixer mixer;
  mixer.set_bus(id(1), muted(bus(0, MixPolicy::Mix)));
  mixer.set_bus(id(2), bus(0, MixPolicy::Exclusive));
  mixer.set_bus(id(3), bus(-1, MixPolicy::Mix));
  for (std::uint8_t n : {1, 2, 3}) mixer.push_stream(id(n), "s", std::nullopt, constant(2'880, 8192));
  render(mixer, 480);
  for (std::uint8_t n : {1, 2, 3}) EXPECT_EQ(mixer.stream(id(n), "s")->queued, 2'400u) << int(n);
}

TEST(MixerTest, SoftClipCurve) {
  struct Case {
    float in;
    float out;
  };
  for (const Case c : {Case{0.0f, 0.0f}, Case{0.5f, 0.5f}, Case{0.9f, 0.9f}, Case{-0.9f, -0.9f},
                       Case{0.95f, 0.9357321f}, Case{1.0f, 0.9532244f}, Case{-1.0f, -0.9532244f},
                       Case{2.0f, 0.97f}, Case{-2.0f, -0.97f}, Case{1e6f, 0.97f}}) {
    EXPECT_NEAR(soft_clip(c.in), c.out, 1e-6) << c.in;
    EXPECT_LE(std::abs(soft_clip(c.in)), 0.97f);
  }
}

TEST(MixerTest, OutputNeverExceedsTheClipCeiling) {
  Mixer mixer;
  for (std::uint8_t n = 1; n <= 4; ++n) {
    BusSettings loud = bus(0, MixPolicy::Mix);
    loud.gain = 6.0f;
    mixer.set_bus(id(n), loud);
    mixer.push_stream(id(n), "s", std::nullopt, constant(4800, n <= 2 ? 32767 : -32768));
  }
  mixer.set_bus(id(9), bus(0, MixPolicy::Mix, -1));
  mixer.push_stream(id(9), "s", std::nullopt, constant(4800, 32767));  // left: +1 more than right
  mixer.set_bus(id(10), bus(0, MixPolicy::Mix, 1));
  mixer.push_stream(id(10), "s", std::nullopt, constant(4800, -32768));  // right: -1 more
  // The four loud buses nearly cancel out; each side then holds about +-1.0.
  const float left = soft_clip((6.0f * (2 * 32767 - 2 * 32768) + 32767) / 32768.0f);
  const float right = soft_clip((6.0f * (2 * 32767 - 2 * 32768) - 32768) / 32768.0f);
  ASSERT_NEAR(left, 0.953f, 1e-3);
  ASSERT_NEAR(right, -0.953f, 1e-3);
  std::size_t n = 0;
  for (float x : render(mixer, 480)) ASSERT_NEAR(x, n++ % 2 == 0 ? left : right, 1e-6);
  mixer.set_bus(id(10), bus(0, MixPolicy::Mix, -1));  // left: 13 before the clip
  for (float x : render(mixer, 480)) ASSERT_LE(std::abs(x), 0.97f);
}

TEST(MixerTest, EmptyAndOddBuffers) {
  Mixer mixer;
  mixer.push_stream(id(1), "a", std::nullopt, constant(4800, 8192));
  mixer.render(std::span<float>());
  EXPECT_EQ(mixer.stream(id(1), "a")->queued, 4800u);
  std::vector<float> odd(3, 5.0f);  // one frame and a stray value, cleared
  mixer.render(odd);
  EXPECT_NEAR(odd[0], kQuarter, 1e-6);
  EXPECT_EQ(odd[2], 0.0f);
}

TEST(MixerTest, RemovingStreamsAndBuses) {
  Mixer mixer;
  mixer.set_bus(id(1), bus(4, MixPolicy::Duck));
  mixer.set_bus(id(2), bus(1, MixPolicy::Mix));
  for (const char* key : {"a", "b"}) {
    mixer.push_stream(id(1), key, std::nullopt, constant(10, 1));
    mixer.push_stream(id(2), key, std::nullopt, constant(10, 1));
  }
  mixer.remove_stream(id(1), "a");
  mixer.remove_stream(id(1), "missing");
  EXPECT_FALSE(mixer.stream(id(1), "a"));
  EXPECT_TRUE(mixer.stream(id(1), "b"));

  mixer.clear_streams(id(1));
  EXPECT_FALSE(mixer.stream(id(1), "b"));
  EXPECT_TRUE(mixer.bus(id(1)));  // settings stay
  EXPECT_EQ(mixer.diagnostics().streams, 2u);

  mixer.remove(id(2));
  EXPECT_FALSE(mixer.bus(id(2)));
  EXPECT_EQ(mixer.diagnostics().streams, 0u);
}

TEST(MixerTest, Diagnostics) {
  Mixer mixer;
  EXPECT_EQ(mixer.diagnostics(), MixerDiagnostics{});
  mixer.push_stream(id(1), "short", std::nullopt, constant(960, 1));           // 20 ms, not ready
  mixer.push_stream(id(2), "full", std::nullopt, constant(13'000, 1));         // 250 ms, 1,000 dropped
  mixer.push_stream(id(3), "dry", std::nullopt, constant(kReadyThreshold, 1));  // runs dry below
  render(mixer, 2'800);
  mixer.set_deafen(true);
  const auto report = mixer.diagnostics();
  EXPECT_EQ(report.streams, 3u);
  EXPECT_EQ(report.ready_streams, 2u);  // "dry" still had 2,880 for one render of 2,800 frames
  EXPECT_EQ(report.dropped_samples, 1'000u);
  EXPECT_NEAR(report.buffered_ms_min, (2'880.0 - 2'800.0) / 48.0, 1e-6);
  EXPECT_NEAR(report.buffered_ms_max, (12'000.0 - 2'800.0 * 1.01) / 48.0, 1e-6);  // read at ratio 1.01
  EXPECT_EQ(report.underruns, 0u);
  EXPECT_TRUE(report.deafen);

  render(mixer, 100);  // "dry" has 80 left: underrun
  EXPECT_EQ(mixer.diagnostics().underruns, 1u);
}

}  // namespace
}  // namespace zorvel::audio_engine
