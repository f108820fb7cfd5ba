// The render path must not allocate: the device thread renders every few
// milliseconds under the mixer lock. Its runner links
// the counting allocation functions of allocation/counting_allocator.cpp.

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "allocation/counting_allocator.h"

#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/mixer.h"
#include "zorvel/base/runtime.h"

namespace zorvel::audio_engine {
namespace {

using allocation::allocations;
using allocation::counting;

base::Uuid id(std::uint8_t n) {
  base::Uuid::Bytes bytes{};
  bytes[15] = n;
  return base::Uuid(bytes);
}

// 16 participants on 4 networks with every feature that render touches in
// play: a ducking winner, an exclusive bus, pan, participant gains, the
// transmit attenuation, and one stream that has run dry.
template <typename Push>
void set_up(Mixer& mixer, Push push) {
  mixer.set_bus(id(1), BusSettings{.pan = -0.5f, .priority = 5, .policy = MixPolicy::Duck});
  mixer.set_bus(id(2), BusSettings{.gain = 1.5f, .priority = 3, .policy = MixPolicy::Exclusive});
  mixer.set_bus(id(3), BusSettings{.pan = 0.7f, .priority = 3});
  mixer.set_bus(id(4), BusSettings{.muted = true});
  mixer.set_participant_gain("p1", 2.0f);
  mixer.set_participant_gain("p6", 0.5f);
  mixer.set_tx_attenuation(-12.0f);
  mixer.set_transmit_active(true);
  push(4'800);
}

struct Streams {
  std::vector<std::int16_t> frame = std::vector<std::int16_t>(480, 2000);
  std::vector<std::int16_t> start = std::vector<std::int16_t>(4'800, 2000);
  const char* keys[16] = {"p0:T", "p1:T", "p2:T", "p3:T", "p4:T", "p5:T", "p6:T", "p7:T",
                          "p8:T", "p9:T", "p10:T", "p11:T", "p12:T", "p13:T", "p14:T", "p15:T"};
  const char* names[16] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7",
                           "p8", "p9", "p10", "p11", "p12", "p13", "p14", "p15"};

  // Stream 15 gets audio only at the start and runs dry.
  void push(Mixer& mixer, std::size_t samples) {
    for (std::uint8_t i = 0; i < 16; ++i) {
      if (i == 15 && samples != start.size()) continue;
      const auto& source = samples == start.size() ? start : frame;
      mixer.push_participant(id(1 + i % 4), keys[i], names[i], source);
    }
  }
};

TEST(MixerAllocationTest, CounterSeesAllocations) {
  counting = true;
  allocations = 0;
  auto one = std::make_unique<int>(1);
  std::vector<float> two(10);
  counting = false;
  EXPECT_EQ(allocations, 2u);
}

TEST(MixerAllocationTest, SteadyStateRendersAndPushesAllocateNothing) {
  Mixer mixer;
  Streams streams;
  set_up(mixer, [&](std::size_t n) { streams.push(mixer, n); });
  std::vector<float> out(2 * 480);
  mixer.render(out);  // warm-up

  counting = true;
  allocations = 0;
  for (int i = 0; i < 200; ++i) mixer.render(out);  // drains everything: underruns included
  const std::size_t in_renders = allocations;
  for (int i = 0; i < 200; ++i) {
    streams.push(mixer, 480);
    mixer.render(out);
  }
  const std::size_t in_steady_state = allocations - in_renders;
  counting = false;

  EXPECT_EQ(in_renders, 0u);
  EXPECT_EQ(in_steady_state, 0u);
  EXPECT_EQ(mixer.diagnostics().streams, 16u);
  EXPECT_GT(mixer.diagnostics().underruns, 0u);
}

TEST(MixerAllocationTest, EngineRenderUnderItsLockAllocatesNothing) {
  base::Runtime runtime(base::Runtime::Options{.threads = 1});
  auto engine = Engine::create(runtime.executor());
  Streams streams;
  engine->with_mixer([&](Mixer& mixer) { set_up(mixer, [&](std::size_t n) { streams.push(mixer, n); }); });
  std::vector<float> out(2 * 960);
  engine->render(out);

  counting = true;
  allocations = 0;
  for (int i = 0; i < 100; ++i) engine->render(out);
  counting = false;
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace zorvel::audio_engine
