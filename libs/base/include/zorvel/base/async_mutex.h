#pragma once
// A mutex for tasks: held across waits (network calls, device waits) without
// blocking a runtime thread. Waiters get the lock in the order they asked; a
// waiter whose task is aborted leaves the queue without it.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace zorvel::base {

namespace asio = boost::asio;

class AsyncMutex {
 public:
  // Holds the lock until destroyed; movable.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    void release();
    AsyncMutex* mutex_;
  };

  AsyncMutex();
  // No guard may outlive the mutex, and no task may be waiting.
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. An abort of the waiting task ends it here, unlocked.
  asio::awaitable<Guard> lock();
  // The lock when it is free now.
  std::optional<Guard> try_lock();

 private:
  void unlock();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvel::base
