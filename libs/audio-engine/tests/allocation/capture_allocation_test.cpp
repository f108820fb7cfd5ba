// The capture path must not allocate per frame. Its runner links the
// counting allocation functions of counting_allocator.cpp.

#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "counting_allocator.h"

#include "zorvel/audio-engine/capture.h"
#include "zorvel/audio-engine/capture_queue.h"

namespace zorvel::audio_engine {
namespace {

using allocation::allocations;
using allocation::counting;

TEST(CaptureAllocation, ProcessingAFrameAllocatesNothing) {
  CaptureProcessor processor(make_noise_suppressor());
  CaptureQueue::Frame frame;
  allocations = 0;
  for (const Dsp dsp : {Dsp{.noise_suppression = true}, Dsp{.noise_suppression = false}}) {
    for (int n = 0; n < 300; ++n) {
      for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::int16_t>((i * 37 + n * 11) % 4000 - 2000);
      // The first frames may set up the suppressor's buffers.
      counting = n >= 10;
      processor.process(frame, dsp, true);
      counting = false;
    }
  }
  EXPECT_EQ(allocations, 0u);
}

TEST(CaptureAllocation, QueueHandsFramesOverWithoutAllocating) {
  CaptureQueue queue;
  CaptureQueue::Frame in{};
  CaptureQueue::Frame out{};
  allocations = 0;
  counting = true;
  for (int n = 0; n < 3 * static_cast<int>(CaptureQueue::kCapacity); ++n) {
    in[0] = static_cast<std::int16_t>(n);
    ASSERT_TRUE(queue.try_push(in));
    ASSERT_TRUE(queue.try_pop(out));
  }
  counting = false;
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(out[0], 3 * CaptureQueue::kCapacity - 1);
}

}  // namespace
}  // namespace zorvel::audio_engine
