// The native source: a file-like producer is held back while the queue is
// full and paced out 10 ms per 10 ms; a live producer's pushes go out at
// once, silence fills its pauses, and what waits too long is dropped.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "audio_internal.h"
#include "run.h"
#include "zorvel/rtc/audio.h"

namespace zorvel::rtc {
namespace {

using namespace std::chrono_literals;

std::vector<int16_t> frame_of(size_t samples) { return std::vector<int16_t>(samples, 1000); }

bool wait_for(const std::function<bool()>& condition) {
  auto end = std::chrono::steady_clock::now() + 2s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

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
  // Goes in over a second as the pacing makes room. Our probe below waits
  // 1 ms itself while nobody else does, so this one may find it and retry.
  std::thread waiting([&] {
    for (;;) {
      auto taken = source.capture_frame_blocking(frame_of(48000), 3s);
      if (!taken && taken.error().code == "capture_busy") continue;
      EXPECT_TRUE(taken) << taken.error().code;
      return;
    }
  });
  // Until the other capture waits, ours only times out on the full queue.
  std::expected<void, base::Error> busy;
  for (int i = 0; i < 100; ++i) {
    busy = source.capture_frame_blocking(frame_of(480), 1ms);
    if (!busy && busy.error().code == "capture_busy") break;
    std::this_thread::sleep_for(5ms);
  }
  waiting.join();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "capture_busy");
}

// What the source hands its tracks: the first sample of every 10 ms frame
// (0 for silence), and a gate that can stall the sending.
class FrameLog : public webrtc::AudioTrackSinkInterface {
 public:
  void OnData(const void* data, int, int, size_t, size_t) override {
    std::unique_lock guard(lock_);
    open_.wait(guard, [&] { return !stalled_; });
    firsts_.push_back(static_cast<const int16_t*>(data)[0]);
    times_.push_back(std::chrono::steady_clock::now());
    threads_.insert(std::this_thread::get_id());
  }
  std::vector<int16_t> firsts() const {
    std::lock_guard guard(lock_);
    return firsts_;
  }
  // Frames that came since `from`, and in how many bursts (frames less than
  // 3 ms apart make one).
  std::pair<size_t, size_t> since(size_t from) const {
    std::lock_guard guard(lock_);
    size_t bursts = 0;
    for (size_t i = from; i < times_.size(); ++i) {
      if (i == from || times_[i] - times_[i - 1] > 3ms) ++bursts;
    }
    return {times_.size() - std::min(from, times_.size()), bursts};
  }
  size_t count() const {
    std::lock_guard guard(lock_);
    return times_.size();
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard guard(lock_);
    return threads_;
  }
  void stall(bool stalled) {
    {
      std::lock_guard guard(lock_);
      stalled_ = stalled;
    }
    open_.notify_all();
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable open_;
  std::vector<int16_t> firsts_;  // guarded by lock_
  std::vector<std::chrono::steady_clock::time_point> times_;  // guarded by lock_
  std::set<std::thread::id> threads_;                         // guarded by lock_
  bool stalled_ = false;                                      // guarded by lock_
};

struct LiveSource {
  LiveSource() { source.impl()->adapter->AddSink(&log); }
  ~LiveSource() {
    log.stall(false);
    source.impl()->adapter->RemoveSink(&log);
  }
  // Frames `first`..`last` (each holding its number), one every `period`;
  // returns what the source held just before most pushes (nine in ten: a
  // busy machine may wake the clock's thread late now and then, but a
  // backlog would show before every push).
  size_t speak(int16_t first, int16_t last, std::chrono::microseconds period = 10ms) {
    std::vector<size_t> held;
    auto due = std::chrono::steady_clock::now();
    for (int16_t n = first; n <= last; ++n) {
      if (n > first) held.push_back(source.stats().queued_samples);
      EXPECT_TRUE(push(std::vector<int16_t>(480, n)));
      due += period;
      std::this_thread::sleep_until(due);
    }
    if (held.empty()) return 0;
    auto ninth = held.begin() + static_cast<std::ptrdiff_t>(held.size() * 9 / 10);
    std::nth_element(held.begin(), ninth, held.end());
    return *ninth;
  }
  // A push of the test's producer; the gaps between them tell whether it
  // kept its pace.
  bool push(std::span<const int16_t> samples) {
    const auto now = std::chrono::steady_clock::now();
    if (last_push_) longest_gap_ = std::max(longest_gap_, now - *last_push_);
    last_push_ = now;
    return source.push_frame(samples);
  }
  // The next gap is a pause the test means.
  void pause() { last_push_.reset(); }
  // A gap near the live hold that the test did not mean: the machine held
  // the producer back, and the source rightly took it for a pause.
  bool producer_stalled() const { return longest_gap_ >= NativeAudioSource::Impl::kLiveHold - 10ms; }
  // At most one frame not yet sent when the next one comes.
  static constexpr size_t kLate = 480;
  // The numbered frames the tracks got, in order, and the silent ones.
  std::pair<std::vector<int16_t>, size_t> heard() const {
    std::vector<int16_t> spoken;
    size_t silent = 0;
    for (int16_t first : log.firsts()) {
      if (first == 0) {
        ++silent;
      } else {
        spoken.push_back(first);
      }
    }
    return {spoken, silent};
  }

  NativeAudioSource source{{}, 48000, 1, 250};
  FrameLog log;

 private:
  std::optional<std::chrono::steady_clock::time_point> last_push_;
  std::chrono::steady_clock::duration longest_gap_{};
};

// A producer that waits for room itself: told once the queue has room, then
// its frames go in without waiting; and a broadcast's source sends nothing
// before its first frame, which then goes out first.
TEST(FileAudioSource, TakesFramesWhileThereIsRoomAndTellsWhenRoomComes) {
  struct Told {
    std::mutex lock;
    std::condition_variable changed;
    bool told = false;
    static void ring(void* context) {
      auto* self = static_cast<Told*>(context);
      std::lock_guard guard(self->lock);
      self->told = true;
      self->changed.notify_all();
    }
  } told;
  NativeAudioSource source({}, 48000, 1, 100, NativeAudioSource::Start::with_first_frame);
  FrameLog log;
  source.impl()->adapter->AddSink(&log);
  // The same clock serves a voice's source, which sends silence from the start.
  NativeAudioSource voice({}, 48000, 1, 100);
  FrameLog voice_log;
  voice.impl()->adapter->AddSink(&voice_log);
  ASSERT_TRUE(wait_for([&] { return voice_log.count() >= 5; }));
  EXPECT_EQ(log.count(), 0u) << "silence before the first frame";
  EXPECT_EQ(source.stats().silent_samples, 0u);

  int16_t next = 1;
  while (source.try_capture(std::vector<int16_t>(480, next))) ++next;
  // The queue's ten frames, and the first ones the clock took meanwhile.
  EXPECT_GE(next, 11);
  EXPECT_LE(next, 14);
  EXPECT_FALSE(source.try_capture(frame_of(481)));
  ASSERT_FALSE(source.when_room(5 * 480, &Told::ring, &told));
  {
    std::unique_lock guard(told.lock);
    ASSERT_TRUE(told.changed.wait_for(guard, 5s, [&] { return told.told; }));
  }
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(source.try_capture(std::vector<int16_t>(480, next++)));
  {
    std::lock_guard guard(told.lock);
    told.told = false;
  }
  // A withdrawn call never comes, though the queue empties.
  ASSERT_FALSE(source.when_room(100 * 480, &Told::ring, &told));
  (void)source.when_room(0, nullptr, nullptr);
  ASSERT_TRUE(wait_for([&] { return source.stats().queued_samples == 0; }));
  EXPECT_TRUE(source.when_room(100 * 480, &Told::ring, &told)) << "room for the whole queue, answered at once";
  {
    std::lock_guard guard(told.lock);
    EXPECT_FALSE(told.told);
  }

  ASSERT_TRUE(wait_for([&] { return log.count() >= 15u; }));
  const auto firsts = log.firsts();
  EXPECT_EQ(firsts[0], 1) << "the first frame was not the first sent";
  for (std::size_t i = 1; i < 15; ++i) EXPECT_EQ(firsts[i], firsts[i - 1] + 1) << "at " << i;
  source.impl()->adapter->RemoveSink(&log);
  voice.impl()->adapter->RemoveSink(&voice_log);
}

// A file's track that goes out in 20 ms packets gets its frames two at a
// time, in order: nothing waits on the clock for a packet's second half.
TEST(FileAudioSource, APacketsFramesGoTogether) {
  NativeAudioSource source({}, 48000, 1, 100, NativeAudioSource::Start::with_first_frame);
  FrameLog log;
  source.impl()->adapter->AddSink(&log);
  source.impl()->set_packet_length(20ms);
  int16_t next = 1;
  while (source.try_capture(std::vector<int16_t>(480, next))) ++next;
  ASSERT_TRUE(wait_for([&] { return log.count() >= 10u; }));
  const auto [frames, bursts] = log.since(0);
  // The first may go alone, if the clock took it before the second came.
  EXPECT_LE(bursts, frames / 2 + 1) << frames << " frames";
  const auto firsts = log.firsts();
  for (std::size_t i = 1; i < 10; ++i) EXPECT_EQ(firsts[i], firsts[i - 1] + 1) << "at " << i;
  source.impl()->adapter->RemoveSink(&log);
}

// Runs a live producer's case and judges the first try in which the test's
// own producer kept its pace (a busy machine may stall it for longer than
// the live hold); a few tries at most, then it says so.
void with_a_steady_producer(const std::function<void(LiveSource&)>& attempt) {
  constexpr int kTries = 4;
  for (int i = 1;; ++i) {
    LiveSource live;
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      attempt(live);
    }
    if (live.producer_stalled() && i < kTries) continue;
    for (int k = 0; k < results.size(); ++k) {
      const auto& r = results.GetTestPartResult(k);
      ADD_FAILURE_AT(r.file_name() ? r.file_name() : "?", r.line_number()) << r.message();
    }
    EXPECT_FALSE(live.producer_stalled()) << "the machine held the test's producer back in all " << kTries << " tries";
    return;
  }
}

std::vector<int16_t> numbers(int16_t first, int16_t last) {
  std::vector<int16_t> out;
  for (int16_t n = first; n <= last; ++n) out.push_back(n);
  return out;
}

TEST(LiveAudioSource, PushedAudioGoesOutWholeAndSilenceKeepsTheClockBetweenSpurts) {
  with_a_steady_producer([](LiveSource& live) {
    EXPECT_LE(live.speak(1, 20), LiveSource::kLate);
    std::this_thread::sleep_for(500ms);
    live.pause();
    auto silent_before = live.heard().second;
    EXPECT_LE(live.speak(21, 40), LiveSource::kLate);
    std::this_thread::sleep_for(100ms);
    auto [spoken, silent] = live.heard();
    EXPECT_EQ(spoken, numbers(1, 40));
    // About 50 frames of silence in the pause: the clock went on.
    EXPECT_GT(silent_before, 30u);
    EXPECT_EQ(live.source.stats().dropped_samples, 0u);
    EXPECT_EQ(live.source.stats().queued_samples, 0u);
  });
}

TEST(LiveAudioSource, ALeadInBurstGoesOutAtOnceWithoutHoldingTheRest) {
  with_a_steady_producer([](LiveSource& live) {
    std::this_thread::sleep_for(50ms);
    // Ten frames of lead-in and the current one at once, then live frames.
    for (int16_t n = 1; n <= 10; ++n) ASSERT_TRUE(live.source.push_lead_in(std::vector<int16_t>(480, n)));
    ASSERT_TRUE(live.push(std::vector<int16_t>(480, 11)));
    EXPECT_TRUE(wait_for([&] { return live.heard().first.size() == 11; }));
    EXPECT_EQ(live.source.stats().queued_samples, 0u);
    // The lead-in is not held in front of the live frames.
    EXPECT_LE(live.speak(12, 40), LiveSource::kLate);
    EXPECT_EQ(live.heard().first, numbers(1, 40));
    EXPECT_EQ(live.source.stats().dropped_samples, 0u);
  });
}

TEST(LiveAudioSource, ADriftingMicrophoneBuildsNoBacklog) {
  struct Case {
    const char* name;
    std::chrono::microseconds period;  // 5 % fast and 5 % slow
  };
  for (auto c : {Case{"fast", 9500us}, Case{"slow", 10500us}}) {
    SCOPED_TRACE(c.name);
    with_a_steady_producer([&](LiveSource& live) {
      std::this_thread::sleep_for(50ms);
      const auto silent_before = live.heard().second;
      // Nothing waits for a slower clock, nothing is dropped for a faster one,
      // and no silence cuts into the speech.
      EXPECT_LE(live.speak(1, 300, c.period), LiveSource::kLate);
      EXPECT_LE(live.heard().second, silent_before + 1);  // one may fall before the first push
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(live.heard().first, numbers(1, 300));
      EXPECT_EQ(live.source.stats().dropped_samples, 0u);
    });
  }
}

TEST(LiveAudioSource, AStalledSendDropsTheOldestAndRecoversItsLowDelay) {
  LiveSource live;
  (void)live.speak(1, 10);
  live.log.stall(true);
  std::thread release([&] {
    std::this_thread::sleep_for(500ms);
    live.log.stall(false);
  });
  (void)live.speak(11, 100);  // 900 ms: the send is stuck for the first 500
  release.join();
  std::this_thread::sleep_for(50ms);
  auto spoken = live.heard().first;
  // What came during the stall was dropped oldest first; the newest went on.
  auto stats = live.source.stats();
  EXPECT_GE(stats.dropped_samples, 30u * 480);
  EXPECT_EQ(stats.queued_samples, 0u);
  ASSERT_GE(spoken.size(), 50u);
  EXPECT_EQ(spoken.back(), 100);
  // After the stall every frame comes, in order: the last forty are whole.
  std::vector<int16_t> last(spoken.end() - 40, spoken.end());
  EXPECT_EQ(last, numbers(61, 100));
  EXPECT_TRUE(std::is_sorted(spoken.begin(), spoken.end()));
}

// A producer that stalls and then hands over what it held: within the
// clock's hold its late frames keep their time and all go out; past it, the
// clock has sent that time as silence, so the late audio is dropped, oldest
// first, rather than put the stream ahead of real time.
TEST(LiveAudioSource, AudioLateAfterAStallKeepsTheStreamAtRealTime) {
  struct Case {
    const char* name;
    std::chrono::milliseconds stall;
    bool dropped;
  };
  for (auto c : {Case{"within the hold", 60ms, false}, Case{"past the hold", 300ms, true}}) {
    SCOPED_TRACE(c.name);
    with_a_steady_producer([&](LiveSource& live) {
      std::this_thread::sleep_for(50ms);
      (void)live.speak(1, 20);
      const size_t from = live.log.count();
      const auto stalled = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(c.stall);
      if (c.dropped) live.pause();
      // What the producer held comes at once, in one push (a clock turn
      // between frames pushed one by one would make it two arrivals), then
      // it is live again.
      const auto held = static_cast<int16_t>(c.stall / 10ms);
      std::vector<int16_t> backlog;
      for (int16_t n = 21; n < 21 + held; ++n) backlog.insert(backlog.end(), 480, n);
      ASSERT_TRUE(live.push(backlog));
      std::this_thread::sleep_for(10ms);
      const auto resumed = static_cast<int16_t>(21 + held);
      EXPECT_LE(live.speak(resumed, static_cast<int16_t>(resumed + 19)), LiveSource::kLate);
      // Past the hold after the last push, whose silence the clock then pays.
      std::this_thread::sleep_for(150ms);
      const double sent_ms = 10.0 * double(live.log.count() - from);
      const double spent_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stalled).count();
      EXPECT_LE(sent_ms, spent_ms + 30);
      EXPECT_GE(sent_ms, spent_ms - 40);

      auto spoken = live.heard().first;
      const auto stats = live.source.stats();
      if (c.dropped) {
        // All but a frame or two of it (some of it may have found no room first).
        EXPECT_GE(stats.dropped_samples, static_cast<uint64_t>(held - 2) * 480);
        EXPECT_GT(stats.behind_clock_samples, 0u);
        // The newest of the held audio and everything after it went out.
        ASSERT_GE(spoken.size(), 21u);
        EXPECT_EQ(std::vector<int16_t>(spoken.end() - 21, spoken.end()), numbers(resumed - 1, resumed + 19));
      } else {
        EXPECT_EQ(stats.dropped_samples, 0u);
        EXPECT_EQ(spoken, numbers(1, resumed + 19));
      }
    });
  }
}

// Muted tracks have nothing to send: their source's silence goes out ten
// frames at a time, still at real time, on the one clock of all sources.
TEST(LiveAudioSource, AllSourcesShareOneClockAndMutedOnesSendTheirSilenceInBatches) {
  std::array<LiveSource, 3> sources;
  std::vector<LocalAudioTrack> tracks;
  for (auto& live : sources) {
    tracks.push_back(LocalAudioTrack::create("microphone", live.source));
    tracks.back().mute();
  }
  // Past the pace they keep for a while after going idle.
  std::this_thread::sleep_for(1s);
  std::vector<size_t> from;
  for (auto& live : sources) from.push_back(live.log.count());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(i);
    auto [frames, bursts] = sources[i].log.since(from[i]);
    EXPECT_NEAR(double(frames), ms / 10, 12);
    EXPECT_LE(bursts, 14u);
  }
  std::set<std::thread::id> threads;
  for (auto& live : sources) threads.merge(live.log.threads());
  EXPECT_EQ(threads.size(), 1u);

  // Unmuted, a source is paced frame by frame again, and its first turn pays
  // the silence owed (up to a batch, for time before the unmute), so that
  // from then on, speech pushed next included, it keeps real time.
  auto& live = sources[0];
  tracks[0].unmute();
  std::this_thread::sleep_for(30ms);
  const size_t before = live.log.count();
  const auto unmuted = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  EXPECT_GE(live.log.since(before).second, 20u);
  EXPECT_LE(live.speak(1, 20), LiveSource::kLate);
  // Past the source's 100 ms hold after the last push, whose silence the
  // clock then pays.
  std::this_thread::sleep_for(150ms);
  const double sent_ms = 10.0 * double(live.log.count() - before);
  const double spent_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - unmuted).count();
  EXPECT_NEAR(sent_ms, spent_ms, 40);
  EXPECT_EQ(live.heard().first, numbers(1, 20));
}

}  // namespace
}  // namespace zorvel::rtc
