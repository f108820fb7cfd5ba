#pragma once
// The one send clock of every NativeAudioSource in the process: a single
// thread that hands each source's tracks their frames when they are due, so
// that a program with many published tracks wakes once per turn, not once per
// source. The thread runs while any source lives.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvel::rtc::internal {

// What the clock serves.
class ClockedSource {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ClockedSource() = default;
  // One turn at `now` on the clock's thread, outside the clock's lock;
  // returns when the next is due.
  virtual Clock::time_point turn(Clock::time_point now) = 0;
};

class SendClock {
 public:
  using Clock = ClockedSource::Clock;

  // Process-wide; never destroyed, so no exit waits for its thread.
  static SendClock& get();

  // From now on serves `source` (first turn at once) until it is gone.
  void add(std::weak_ptr<ClockedSource> source);
  // The source's next turn is now: its producer made a frame, or what it
  // sends changed. Any thread; never waits for a turn.
  void poke(const ClockedSource* source);

 private:
  struct Entry {
    std::weak_ptr<ClockedSource> source;
    const ClockedSource* key = nullptr;
    Clock::time_point due;
    bool poked = false;  // since its turn began
  };

  void run();

  std::mutex lock_;
  std::condition_variable woken_;
  std::vector<Entry> entries_;  // guarded by lock_
  bool poked_ = false;          // guarded by lock_
  bool running_ = false;        // guarded by lock_
  std::thread thread_;          // guarded by lock_: joined before a new one starts
};

}  // namespace zorvel::rtc::internal
