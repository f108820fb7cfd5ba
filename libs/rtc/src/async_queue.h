#pragma once
// An unbounded queue with one reader that may wait for the next item, from
// a coroutine or a blocked thread. Any thread may push or close.

#include <deque>
#include <expected>
#include <future>
#include <mutex>
#include <optional>

#include "one_shot.h"

namespace zorvel::rtc::internal {

template <class T>
class AsyncQueue {
 public:
  void push(T item) {
    OneShotPtr<std::optional<T>> waiting;
    {
      std::lock_guard guard(lock_);
      if (closed_) return;
      if (!waiting_) {
        items_.push_back(std::move(item));
        return;
      }
      waiting = std::move(waiting_);
    }
    waiting->complete(std::move(item));
  }

  void close() {
    OneShotPtr<std::optional<T>> waiting;
    {
      std::lock_guard guard(lock_);
      closed_ = true;
      waiting = std::move(waiting_);
    }
    if (waiting) waiting->complete(std::nullopt);
  }

  enum class Empty { no_item, closed };

  std::expected<T, Empty> try_pop() {
    std::lock_guard guard(lock_);
    if (!items_.empty()) {
      T item = std::move(items_.front());
      items_.pop_front();
      return item;
    }
    return std::unexpected(closed_ ? Empty::closed : Empty::no_item);
  }

  // Completes `shot` with the next item, or nothing once closed and drained.
  void pop(OneShotPtr<std::optional<T>> shot) {
    std::unique_lock guard(lock_);
    if (!items_.empty()) {
      T item = std::move(items_.front());
      items_.pop_front();
      guard.unlock();
      shot->complete(std::move(item));
      return;
    }
    if (closed_) {
      guard.unlock();
      shot->complete(std::nullopt);
      return;
    }
    if (waiting_) {
      auto previous = std::move(waiting_);
      guard.unlock();
      previous->complete(std::nullopt);
      guard.lock();
    }
    waiting_ = shot;
    shot->on_cancel([this, weak = std::weak_ptr(shot)] {
      std::lock_guard guard(lock_);
      if (waiting_ == weak.lock()) waiting_.reset();
    });
  }

  asio::awaitable<std::optional<T>> pop_async() {
    return await_one_shot<std::optional<T>>(
        [this](OneShotPtr<std::optional<T>> shot) { pop(std::move(shot)); }, std::optional<T>());
  }

  std::optional<T> pop_for(std::chrono::milliseconds timeout) {
    std::promise<std::optional<T>> promise;
    auto future = promise.get_future();
    auto shot = std::make_shared<OneShot<std::optional<T>>>(
        [&promise](std::optional<T> item) { promise.set_value(std::move(item)); });
    pop(shot);
    if (future.wait_for(timeout) != std::future_status::ready) shot->cancel(std::nullopt);
    return future.get();
  }

 private:
  std::mutex lock_;
  std::deque<T> items_;                   // guarded by lock_
  OneShotPtr<std::optional<T>> waiting_;  // guarded by lock_
  bool closed_ = false;                   // guarded by lock_
};

}  // namespace zorvel::rtc::internal
