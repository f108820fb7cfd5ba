// The capture path must not allocate per frame: the microphone's frames pass
// the processor, the queue and a room's source every 10 ms. Its runner links
// the counting allocation functions of counting_allocator.cpp.

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "counting_allocator.h"

#include "rooms/room_session.h"
#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/capture_queue.h"

namespace zorvel::audio_engine {
namespace {

using allocation::allocations;
using allocation::counting;

// One step of a hot path for frame `n`; what it needs lives in the closure.
using Step = std::function<void(int n)>;

struct HotPath {
  std::string name;
  std::function<Step()> make;
};
void PrintTo(const HotPath& path, std::ostream* out) { *out << path.name; }

void fill(CaptureQueue::Frame& frame, int n) {
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::int16_t>((i * 37 + n * 11) % 4000 - 2000);
}

Step processing(Dsp dsp) {
  auto processor = std::make_shared<CaptureProcessor>(make_noise_suppressor());
  auto frame = std::make_shared<CaptureQueue::Frame>();
  return [processor, frame, dsp](int n) {
    fill(*frame, n);
    processor->process(*frame, dsp, true);
  };
}

Step queue_hand_over() {
  auto queue = std::make_shared<CaptureQueue>();
  auto in = std::make_shared<CaptureQueue::Frame>();
  auto out = std::make_shared<CaptureQueue::Frame>();
  return [queue, in, out](int n) {
    fill(*in, n);
    ASSERT_TRUE(queue->try_push(*in));
    ASSERT_TRUE(queue->try_pop(*out));
    ASSERT_EQ((*out)[0], (*in)[0]);
  };
}

Step room_source() {
  auto capture = std::make_shared<native::RoomCapture>(rtc::NativeAudioSource({}, kSampleRate, 1, 250));
  auto frame = std::make_shared<CaptureQueue::Frame>();
  return [capture, frame](int n) {
    fill(*frame, n);
    capture->capture_frame(*frame);
  };
}

class CaptureAllocation : public ::testing::TestWithParam<HotPath> {};

TEST_P(CaptureAllocation, AFrameAllocatesNothing) {
  auto step = GetParam().make();
  allocations = 0;
  // More frames than any queue on the way holds, so full queues count too.
  for (int n = 0; n < 3 * static_cast<int>(CaptureQueue::kCapacity); ++n) {
    // The first frames may set up buffers.
    counting = n >= 10;
    step(n);
    counting = false;
  }
  EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    HotPaths, CaptureAllocation,
    ::testing::Values(HotPath{"processing_with_noise_suppression", [] { return processing(Dsp{.noise_suppression = true}); }},
                      HotPath{"processing_without_noise_suppression",
                              [] { return processing(Dsp{.noise_suppression = false}); }},
                      HotPath{"queue_hand_over", queue_hand_over}, HotPath{"room_source", room_source}),
    [](const ::testing::TestParamInfo<HotPath>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvel::audio_engine
