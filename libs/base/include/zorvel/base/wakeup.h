#pragma once
// A wake-up call for one waiting task. `notify` leaves a token (at most one is
// kept, from any thread); `wait` takes it, suspending until one is there. A
// notify that comes before the wait is not lost, so a task may test shared
// state under its own lock, release the lock and then wait: any change made
// after the test has left a token. Waking without a change is allowed; the
// waiter tests its state again.

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace zorvel::base {

namespace asio = boost::asio;

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Thread-safe, never blocks.
  void notify();
  // Takes the token when there is one.
  bool try_take();
  // Completes once a token is there and takes it. An abort of the waiting task
  // ends the wait by its cancellation (the task ends there).
  asio::awaitable<void> wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvel::base
