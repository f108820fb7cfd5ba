#pragma once
// The unbounded queue of effective-target changes from the engine to its
// gating task. Sending never waits; the one receiver handles values in the
// order sent.

#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/wakeup.h"

namespace zorvel::audio_engine {

class Engine::TargetQueue {
 public:
  // Dropped silently once closed.
  void send(const Target& target) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      values_.push_back(target);
    }
    wakeup_.notify();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wakeup_.notify();
  }

  // The next value; none once closed (values still queued are dropped).
  asio::awaitable<std::optional<Target>> receive() {
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (closed_) co_return std::nullopt;
        if (!values_.empty()) {
          Target next = values_.front();
          values_.pop_front();
          co_return next;
        }
      }
      co_await wakeup_.wait();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<Target> values_;  // guarded by mutex_
  bool closed_ = false;        // guarded by mutex_
  base::Wakeup wakeup_;
};

}  // namespace zorvel::audio_engine
