#include "zorvel/audio-engine/capture_queue.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvel::audio_engine {

namespace asio = boost::asio;

// A token channel of capacity one wakes the reader; a push leaves at most one
// token. The time-out is a timer that also leaves a token. It is armed for
// the deadline of the wait in progress and left running when a frame comes
// first: the next wait's deadline lies later, so the timer wakes the reader
// early at most once per time-out period and is then armed again. A frame
// therefore costs no timer operation.
struct CaptureQueue::Waiter {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> token{
      asio::any_io_executor(asio::system_executor()), 1};
  std::optional<asio::steady_timer> timer;  // the reader's own
  std::atomic<bool> armed{false};           // the timer waits; cleared by its handler

  void notify() { (void)token.try_send(boost::system::error_code{}); }
};

CaptureQueue::CaptureQueue() : waiter_(std::make_shared<Waiter>()) {}
CaptureQueue::~CaptureQueue() = default;

bool CaptureQueue::try_push(std::span<const std::int16_t, kFrameSamples> frame) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || size_ == kCapacity) return false;
    std::copy(frame.begin(), frame.end(), frames_[(first_ + size_) % kCapacity].begin());
    ++size_;
  }
  waiter_->notify();
  return true;
}

bool CaptureQueue::try_pop(Frame& out) {
  std::lock_guard lock(mutex_);
  if (size_ == 0) return false;
  out = frames_[first_];
  first_ = (first_ + 1) % kCapacity;
  --size_;
  return true;
}

std::size_t CaptureQueue::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

void CaptureQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  waiter_->notify();
}

bool CaptureQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

asio::awaitable<CaptureQueue::Received> CaptureQueue::receive(Frame& out,
                                                              std::chrono::steady_clock::duration timeout) {
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::shared_ptr<Waiter> waiter = waiter_;
  if (!waiter->timer) waiter->timer.emplace(executor);
  while (true) {
    if (try_pop(out)) co_return Received::frame;
    if (closed()) co_return Received::closed;
    if (std::chrono::steady_clock::now() >= deadline) co_return Received::timeout;
    if (!waiter->armed) {
      waiter->armed = true;
      waiter->timer->expires_at(deadline);
      // The timer belongs to the waiter: its handler must not keep the waiter.
      waiter->timer->async_wait(
          asio::bind_executor(executor, [weak = std::weak_ptr<Waiter>(waiter)](boost::system::error_code) {
            if (const auto w = weak.lock()) {
              w->armed = false;
              w->notify();
            }
          }));
    }
    co_await waiter->token.async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace zorvel::audio_engine
