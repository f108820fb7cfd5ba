#include "zorvel/audio-engine/capture_queue.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvel::audio_engine {

namespace asio = boost::asio;

// The reader's wake-up: a token, or the one waiting handler. A push takes
// the handler under the lock and posts it after releasing it, so the woken
// reader never finds the lock held and goes to sleep once more (a channel
// completes its waiter while holding its own lock: two wake-ups per frame).
// The time-out is a timer that also notifies. It is armed for the deadline of
// the wait in progress and left running when a frame comes first: the next
// wait's deadline lies later, which the timer then follows without waking
// the reader. A frame therefore costs no timer operation.
struct CaptureQueue::Waiter : std::enable_shared_from_this<CaptureQueue::Waiter> {
  // Posts the waiting handler onto its own executor, never running it inline
  // on the notifying thread.
  using Handler = std::move_only_function<void(boost::system::error_code)>;

  std::mutex mutex;
  bool token = false;  // guarded by mutex
  Handler waiting;     // guarded by mutex
  std::optional<asio::steady_timer> timer;  // the reader's own
  bool armed = false;                       // the reader's strand: the timer waits
  std::chrono::steady_clock::time_point due;  // the reader's strand: the wait in progress ends

  // Any thread.
  void notify() { complete({}); }

  // The reader's strand, before each wait: the timer notifies at `deadline`.
  void time_out_at(const asio::any_io_executor& executor, std::chrono::steady_clock::time_point deadline) {
    due = deadline;
    if (!armed) {
      armed = true;
      arm(executor);
    } else if (deadline < timer->expiry()) {
      // Sooner than the timer: its cancelled wait arms it again for `due`.
      timer->expires_at(deadline);
    }
  }

  // The reader's strand.
  bool try_take() {
    std::lock_guard lock(mutex);
    return std::exchange(token, false);
  }

  // Completes once a token is there; aborted by the handler's cancellation.
  template <typename Token>
  auto async_wait(Token&& completion) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          {
            std::lock_guard lock(mutex);
            if (!std::exchange(token, false)) {
              if (slot.is_connected()) {
                slot.assign([weak = weak_from_this()](asio::cancellation_type) {
                  if (const auto self = weak.lock()) self->complete(asio::error::operation_aborted, false);
                });
              }
              waiting = poster(std::move(handler));
              return;
            }
          }
          poster(std::move(handler))({});
        },
        completion);
  }

 private:
  // Hands `code` to the waiting handler; without one, a success leaves the token.
  void complete(boost::system::error_code code, bool keep = true) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      if (!waiting) {
        if (keep) token = true;
        return;
      }
      handler = std::move(waiting);
    }
    handler(code);
  }

  // A timer that fires before `due` (frames came first, and a later wait
  // moved the deadline) follows it without waking the reader.
  void arm(const asio::any_io_executor& executor) {
    timer->expires_at(due);
    // The timer belongs to the waiter: its handler must not keep the waiter.
    timer->async_wait(asio::bind_executor(executor, [weak = weak_from_this(), executor](boost::system::error_code) {
      const auto self = weak.lock();
      if (!self) return;
      if (std::chrono::steady_clock::now() < self->due) {
        self->arm(executor);
        return;
      }
      self->armed = false;
      self->notify();
    }));
  }

  template <typename H>
  static Handler poster(H handler) {
    return [handler = std::move(handler)](boost::system::error_code code) mutable {
      const auto executor = asio::get_associated_executor(handler);
      asio::post(executor, asio::append(std::move(handler), code));
    };
  }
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

void CaptureQueue::nudge() {
  {
    std::lock_guard lock(mutex_);
    nudged_ = true;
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
    {
      std::lock_guard lock(mutex_);
      if (std::exchange(nudged_, false)) co_return Received::nudged;
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return Received::timeout;
    waiter->time_out_at(executor, deadline);
    if (waiter->try_take()) continue;
    co_await waiter->async_wait(asio::use_awaitable);
  }
}

}  // namespace zorvel::audio_engine
