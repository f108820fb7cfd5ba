#pragma once
// The queue of 10 ms microphone frames from the device thread to the capture
// task: 128 frames (1.28 s) of fixed room, filled without waiting (a full
// queue refuses the frame) and read by the one capture task with a time-out.
// Neither side allocates per frame.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "zorvel/audio-engine/frame.h"

namespace zorvel::audio_engine {

class CaptureQueue {
 public:
  static constexpr std::size_t kCapacity = 128;
  using Frame = std::array<std::int16_t, kFrameSamples>;

  CaptureQueue();
  ~CaptureQueue();
  CaptureQueue(const CaptureQueue&) = delete;
  CaptureQueue& operator=(const CaptureQueue&) = delete;

  // Any thread; never waits. False when the queue is full or closed.
  bool try_push(std::span<const std::int16_t, kFrameSamples> frame);
  // Copies the oldest frame into `out`; false when none is queued.
  bool try_pop(Frame& out);
  std::size_t size() const;
  // Refuses further frames and wakes the reader.
  void close();
  bool closed() const;

  // Any thread: the reader's wait ends as `nudged` (once, however often it
  // is called before), so that it can look again at what it waits for.
  void nudge();

  enum class Received { frame, timeout, closed, nudged };
  // The one reader, from a task: the oldest frame, waiting at most `timeout`
  // for one. Frames queued before `close` are still handed out.
  boost::asio::awaitable<Received> receive(Frame& out, std::chrono::steady_clock::duration timeout);

 private:
  struct Waiter;
  mutable std::mutex mutex_;
  std::array<Frame, kCapacity> frames_;  // guarded by mutex_
  std::size_t first_ = 0;                // guarded by mutex_
  std::size_t size_ = 0;                 // guarded by mutex_
  bool closed_ = false;                  // guarded by mutex_
  bool nudged_ = false;                  // guarded by mutex_
  std::shared_ptr<Waiter> waiter_;       // the reader's wake-up and timer
};

}  // namespace zorvel::audio_engine
