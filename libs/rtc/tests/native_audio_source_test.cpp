// The native source's queue: it takes what fits, holds back a capture while
// full, and its pacing drains 10 ms per 10 ms, which paces any producer.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "run.h"
#include "zorvel/rtc/audio.h"

namespace zorvel::rtc {
namespace {

using namespace std::chrono_literals;

std::vector<int16_t> frame_of(size_t samples) { return std::vector<int16_t>(samples, 1000); }

TEST(NativeAudioSource, ProducerRunsAtRealTime) {
  // 2 s of audio into a 100 ms queue: everything beyond the queue waits for the pacing.
  NativeAudioSource source({}, 48000, 1, 100);
  auto frame = frame_of(480);
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(source.capture_frame_blocking(frame, 2s));
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, 1850ms);
  EXPECT_LE(elapsed, 3s);
}

TEST(NativeAudioSource, FirstFramesFillTheQueueWithoutWaiting) {
  NativeAudioSource source({}, 48000, 2, 250);
  auto frame = frame_of(960);  // 10 ms of stereo
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(source.capture_frame_blocking(frame, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 150ms);
}

TEST(NativeAudioSource, RefusesFramesThatAreNotWholeSampleGroups) {
  NativeAudioSource source({}, 48000, 2, 100);
  auto result = source.capture_frame_blocking(frame_of(481), 1s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "invalid_frame");
}

TEST(NativeAudioSource, TimedOutCaptureLeavesTheFrameUntaken) {
  NativeAudioSource source({}, 48000, 1, 100);
  ASSERT_TRUE(source.capture_frame_blocking(frame_of(4800), 1s));  // fills the queue
  auto late = source.capture_frame_blocking(frame_of(4800), 1ms);  // needs 100 ms of pacing
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "timed_out");
  // The source is free again for the next capture.
  EXPECT_TRUE(source.capture_frame_blocking(frame_of(480), 2s));
}

TEST(NativeAudioSource, AwaitedCaptureCanBeRacedAgainstATimer) {
  using namespace boost::asio::experimental::awaitable_operators;
  NativeAudioSource source({}, 48000, 1, 1000);
  ASSERT_TRUE(source.capture_frame_blocking(frame_of(48000), 1s));  // a second of backlog
  auto raced = testing::run([&]() -> boost::asio::awaitable<int> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 50ms);
    auto frame = frame_of(4800);  // needs 100 ms of pacing to fit
    auto capture = source.capture_frame(frame);
    auto wait = timer.async_wait(boost::asio::use_awaitable);
    auto winner = co_await (std::move(capture) || std::move(wait));
    co_return static_cast<int>(winner.index());
  }());
  EXPECT_EQ(raced, 1);  // the timer won; the capture was cancelled, not left hanging
  source.clear_buffer();
  EXPECT_TRUE(source.capture_frame_blocking(frame_of(480), 1s));
}

TEST(NativeAudioSource, SecondWaitingCaptureIsBusy) {
  NativeAudioSource source({}, 48000, 1, 1000);
  ASSERT_TRUE(source.capture_frame_blocking(frame_of(48000), 1s));
  // Goes in over 100 ms as the pacing makes room.
  std::thread waiting([&] { EXPECT_TRUE(source.capture_frame_blocking(frame_of(4800), 2s)); });
  std::this_thread::sleep_for(20ms);
  auto busy = source.capture_frame_blocking(frame_of(480), 1s);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "capture_busy");
  waiting.join();
}

}  // namespace
}  // namespace zorvel::rtc
