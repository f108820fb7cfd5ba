#include "sample_queue.h"

#include <deque>
#include <vector>

#include <gtest/gtest.h>

namespace zorvel::audio_engine {
namespace {

// The read as the mixer describes it, one step per frame: interpolate
// between the first two queued samples, advance by the ratio, drop every
// sample passed.
std::vector<float> stepped_read(std::deque<float>& queue, double& position, double ratio, std::size_t frames) {
  std::vector<float> out;
  for (std::size_t f = 0; f < frames; ++f) {
    float s = 0.0f;
    if (!queue.empty()) {
      const float a = queue[0];
      const float b = queue.size() > 1 ? queue[1] : a;
      s = static_cast<float>(a + position * (b - a));
    }
    out.push_back(s);
    position += ratio;
    while (position >= 1.0) {
      if (!queue.empty()) queue.pop_front();
      position -= 1.0;
    }
  }
  return out;
}

TEST(SampleQueueTest, ReadsMatchSteppingAcrossTheRingsEndAndWhenRunningDry) {
  struct Case {
    const char* name;
    std::size_t consumed_first;  // moves the start of the queue towards the ring's end
    std::size_t queued;
    double ratio;
    std::size_t frames;
  };
  constexpr std::size_t kCapacity = 1'000;
  const Case cases[] = {
      {"one run", 0, 900, 1.01, 480},
      {"one run, slow", 100, 900, 0.99, 480},
      {"across the end", 700, 900, 1.01, 480},
      {"across the end, slow", 950, 600, 0.995, 480},
      {"running dry", 0, 300, 1.0, 480},
      {"running dry across the end", 800, 250, 1.01, 480},
      {"one sample left", 0, 1, 0.99, 4},
      {"empty", 0, 0, 1.0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<float> reference;
    std::vector<std::int16_t> samples(c.queued);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
      reference.push_back(samples[i] / 32768.0f);
    }

    for (double start : {0.0, 0.25, 0.75}) {
      SampleQueue copy(kCapacity);
      copy.append(std::vector<std::int16_t>(c.consumed_first, 1));
      copy.pop_front(c.consumed_first);
      copy.append(samples);
      std::deque<float> expected_queue = reference;
      double position = start, expected_position = start;
      std::vector<float> out(c.frames);
      copy.read(position, c.ratio, c.frames, [&](std::size_t f, float s) { out[f] = s; });
      const auto expected = stepped_read(expected_queue, expected_position, c.ratio, c.frames);
      for (std::size_t f = 0; f < c.frames; ++f) ASSERT_NEAR(out[f], expected[f], 1e-6) << "frame " << f;
      EXPECT_EQ(copy.size(), expected_queue.size());
      EXPECT_NEAR(position, expected_position, 1e-9);
      for (std::size_t i = 0; i < copy.size(); ++i) ASSERT_EQ(copy[i], expected_queue[i]);
    }
  }
}

TEST(SampleQueueTest, PeakSpansTheRingsEnd) {
  SampleQueue queue(100);
  queue.append(std::vector<std::int16_t>(90, 0));
  queue.pop_front(90);
  std::vector<std::int16_t> samples(20, 100);
  samples[15] = -16384;  // lands past the end of the ring
  queue.append(samples);
  EXPECT_EQ(queue.peak(20), 0.5f);
  EXPECT_EQ(queue.peak(15), 100.0f / 32768.0f);
  EXPECT_EQ(queue.peak(0), 0.0f);
}

}  // namespace
}  // namespace zorvel::audio_engine
