// The broadcast gain stage and level meter against their worked examples.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "allocation/counting_allocator.h"
#include "zorvel/audio-engine/broadcast.h"

namespace zorvel::audio_engine::broadcast {
namespace {

using Input = std::array<std::byte, kBlockBytes>;
using Output = std::array<std::int16_t, kBlockSamples>;

// A block of one repeated sample, little-endian as the decoder writes it.
Input block_of(std::int16_t sample) {
  Input in{};
  const auto bits = static_cast<std::uint16_t>(sample);
  for (std::size_t i = 0; i < kBlockSamples; ++i) {
    in[2 * i] = static_cast<std::byte>(bits & 0xff);
    in[2 * i + 1] = static_cast<std::byte>(bits >> 8);
  }
  return in;
}

std::int16_t processed(std::int16_t sample, float factor) {
  const Input in = block_of(sample);
  Output out{};
  process_block(in, factor, out);
  return out[0];
}

TEST(BroadcastGain, FactorClampsVolumeCapAndGain) {
  struct Case {
    const char* name;
    float volume, gain_db, cap;
    float factor;
  };
  const Case cases[] = {
      {"unity", 1, 0, 1, 1},
      {"volume 1.5 under a cap of 0.5", 1.5f, 0, 0.5f, 0.5f},
      {"a cap of 0 silences", 2, 12, 0, 0},
      {"volume over 2 counts as 2", 3, 0, 2, 2},
      {"gain of +12 dB", 1, 12, 1, 3.981072f},
      {"gain of -12 dB", 1, -12, 1, 0.251189f},
      {"gain of -20 counts as -12", 1, -20, 1, 0.251189f},
      {"gain of 15 counts as 12", 1, 15, 1, 3.981072f},
      {"the largest the inputs allow", 2, 12, 2, 7.962144f},
      {"a volume that is not a number sends nothing", std::numeric_limits<float>::quiet_NaN(), 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(broadcast_factor(c.volume, c.gain_db, c.cap), c.factor, 1e-5f);
  }
}

TEST(BroadcastGain, BlocksFollowTheWorkedExamples) {
  const float largest = broadcast_factor(2, 12, 2);
  struct Case {
    std::int16_t in;
    float factor;
    std::int16_t out;
  };
  const Case cases[] = {
      // Unity: below the knee s becomes the integer nearest s x 32767 / 32768.
      {1'000, 1, 1'000},
      {16'384, 1, 16'384},
      {29'491, 1, 29'490},  // just past the knee
      {30'000, 1, 29'947},
      {32'767, 1, 31'234},
      {-32'768, 1, -31'234},
      {0, 1, 0},
      {10'000, 2, 19'999},
      // Full scale at the largest factor: the loudest the stage can send.
      {32'767, largest, 31'784},
      {-32'768, largest, -31'784},
      // The factor's own cap of 8, and no negative factor.
      {32'767, 100, 31'784},
      {10'000, -1, 0},
      {10'000, broadcast_factor(1.5f, 0, 0.5f), 5'000},
      {32'767, broadcast_factor(2, 12, 0), 0},
      {10'000, std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in << " at " << c.factor);
    EXPECT_EQ(processed(c.in, c.factor), c.out);
  }
}

TEST(BroadcastGain, ReadsLittleEndianSamplesOneByOne) {
  Input in{};
  in[0] = std::byte{0x34};  // 0x1234
  in[1] = std::byte{0x12};
  in[2] = std::byte{0x00};  // -32768
  in[3] = std::byte{0x80};
  in[4] = std::byte{0xff};  // -1
  in[5] = std::byte{0xff};
  Output out{};
  out.fill(7);
  process_block(in, 1, out);
  EXPECT_EQ(out[0], 0x1234);
  EXPECT_EQ(out[1], -31'234);
  EXPECT_EQ(out[2], -1);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[479], 0);
}

// Every input, in blocks of consecutive samples: the limiter never lets a
// louder input come out quieter, and never passes 31,784.
TEST(BroadcastGain, LimiterIsMonotonicAndBounded) {
  const float largest = broadcast_factor(2, 12, 2);
  for (const float factor : {1.0f, 2.0f, largest}) {
    SCOPED_TRACE(factor);
    int previous = std::numeric_limits<int>::min();
    for (int first = -32'768; first <= 32'767; first += static_cast<int>(kBlockSamples)) {
      Input in{};
      for (std::size_t i = 0; i < kBlockSamples; ++i) {
        const auto bits = static_cast<std::uint16_t>(std::min(first + static_cast<int>(i), 32'767));
        in[2 * i] = static_cast<std::byte>(bits & 0xff);
        in[2 * i + 1] = static_cast<std::byte>(bits >> 8);
      }
      Output out{};
      process_block(in, factor, out);
      for (std::size_t i = 0; i < kBlockSamples; ++i) {
        ASSERT_GE(out[i], previous) << "input " << first + static_cast<int>(i);
        ASSERT_LE(std::abs(out[i]), 31'784) << "input " << first + static_cast<int>(i);
        previous = out[i];
      }
    }
  }
}

// The transport runs the stage for every 10 ms block: it must not allocate.
TEST(BroadcastGain, StageAndMeterAllocateNothing) {
  const Input in = block_of(30'000);
  Output out{};
  LevelMeter meter;
  allocation::allocations = 0;
  allocation::counting = true;
  meter.reset();
  for (int i = 0; i < 10; ++i) {
    process_block(in, broadcast_factor(1.5f, 6, 2), out);
    meter.add(out);
  }
  const Level level = meter.read();
  allocation::counting = false;
  EXPECT_EQ(allocation::allocations, 0u);
  EXPECT_GT(level.peak_dbfs, -1);
}

TEST(BroadcastMeter, LevelsOfAChunk) {
  const float largest = broadcast_factor(2, 12, 2);
  // A full-scale square wave through the stage, ten blocks as the transport sends.
  auto square = [](float factor) {
    const Input high = block_of(32'767), low = block_of(-32'768);
    Output out{};
    LevelMeter meter;
    meter.reset();
    for (int i = 0; i < 10; ++i) {
      process_block(i % 2 ? low : high, factor, out);
      meter.add(out);
    }
    return meter.read();
  };
  auto constant = [](std::int16_t sample) {
    Output block;
    block.fill(sample);
    LevelMeter meter;
    for (int i = 0; i < 10; ++i) meter.add(block);
    return meter.read();
  };
  struct Case {
    const char* name;
    Level level;
    float rms, peak, tolerance;
  };
  const Case cases[] = {
      {"silence", constant(0), -60, -60, 0},
      {"nothing added", LevelMeter{}.read(), -60, -60, 0},
      // 32 / 32768 is just under 0.001, the floor; 33 / 32768 just over it.
      {"at the floor", constant(32), -60, -60, 0},
      {"just above the floor", constant(33), -59.94f, -59.94f, 0.01f},
      {"full-scale square at unity", square(1), -0.42f, -0.42f, 0.005f},
      {"the loudest the stage sends", square(largest), -0.26f, -0.26f, 0.01f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.level.rms_dbfs, c.rms, c.tolerance);
    EXPECT_NEAR(c.level.peak_dbfs, c.peak, c.tolerance);
    EXPECT_LE(c.level.peak_dbfs, 0);
  }
}

TEST(BroadcastMeter, RmsAndPeakDifferAndResetStartsAfresh) {
  LevelMeter meter;
  Output loud{}, quiet{};
  loud[0] = 16'384;  // one sample at half scale: peak -6 dBFS, RMS far below
  meter.add(loud);
  meter.add(quiet);
  const Level level = meter.read();
  EXPECT_NEAR(level.peak_dbfs, -6.0206f, 1e-3f);
  EXPECT_NEAR(level.rms_dbfs, -6.0206f - 10 * std::log10(960.0f), 1e-3f);
  meter.reset();
  meter.add(quiet);
  EXPECT_EQ(meter.read().peak_dbfs, -60);
  EXPECT_EQ(meter.read().rms_dbfs, -60);
}

}  // namespace
}  // namespace zorvel::audio_engine::broadcast
