#pragma once
// Bridges a callback-completed operation to an Asio awaitable: the result is
// delivered once, on the awaiting coroutine's executor, and a cancellation of
// the awaiting coroutine completes it early with a given value.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvel::rtc::internal {

namespace asio = boost::asio;

template <class T>
class OneShot {
 public:
  explicit OneShot(std::move_only_function<void(T)> deliver) : deliver_(std::move(deliver)) {}

  // Returns false when the operation had already completed (or was cancelled).
  bool complete(T value) {
    std::move_only_function<void(T)> deliver;
    {
      std::lock_guard guard(lock_);
      if (done_) return false;
      done_ = true;
      deliver = std::move(deliver_);
      on_cancel_ = nullptr;
    }
    deliver(std::move(value));
    return true;
  }

  bool done() const {
    std::lock_guard guard(lock_);
    return done_;
  }

  // Runs when the awaiting side cancels, before the cancelled value is delivered.
  void on_cancel(std::move_only_function<void()> hook) {
    std::lock_guard guard(lock_);
    if (!done_) on_cancel_ = std::move(hook);
  }

  void cancel(T value) {
    std::move_only_function<void()> hook;
    {
      std::lock_guard guard(lock_);
      if (done_) return;
      hook = std::move(on_cancel_);
    }
    if (hook) hook();
    complete(std::move(value));
  }

 private:
  mutable std::mutex lock_;
  bool done_ = false;                          // guarded by lock_
  std::move_only_function<void(T)> deliver_;   // guarded by lock_
  std::move_only_function<void()> on_cancel_;  // guarded by lock_
};

template <class T>
using OneShotPtr = std::shared_ptr<OneShot<T>>;

// Awaits an operation that `start` begins with a OneShot it must complete
// exactly once (from any thread). Not a coroutine itself, and callers should
// not be either where they can avoid it: g++ 12 mishandles temporaries with
// destructors inside co_await expressions.
template <class T, class Start>
struct OneShotInitiation {
  Start start;
  T cancelled;

  template <class Handler>
  void operator()(Handler handler) {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto shot = std::make_shared<OneShot<T>>([handler = std::move(handler), executor](T value) mutable {
      asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
        std::move(handler)(std::move(value));
      });
    });
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr(shot), cancelled = cancelled](asio::cancellation_type) mutable {
        if (auto shot = weak.lock()) shot->cancel(std::move(cancelled));
      });
    }
    start(shot);
  }
};

template <class T, class Start>
asio::awaitable<T> await_one_shot(Start start, T cancelled_value) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      OneShotInitiation<T, Start>{std::move(start), std::move(cancelled_value)}, asio::use_awaitable);
}

}  // namespace zorvel::rtc::internal
