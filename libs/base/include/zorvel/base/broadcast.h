#pragma once
// A broadcast channel: every receiver gets its own copy of every value sent
// after it subscribed. The channel keeps the last `capacity` values; a
// receiver that falls further behind loses the oldest ones and is told how
// many on its next receive (`lagged`), then goes on with the oldest value
// kept. The channel is closed once every sender is gone; receivers still get
// what was kept, then `closed`.
//
// Senders are copyable and thread-safe. A receiver belongs to one task at a
// time; it may be moved to another thread between receives.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/wakeup.h"

namespace zorvel::base {

struct BroadcastError {
  enum class Kind : std::uint8_t {
    empty,   // nothing new yet (try_recv only)
    lagged,  // `missed` values were lost; the next receive goes on
    closed,  // every sender is gone and everything kept was received
  };
  Kind kind = Kind::empty;
  std::uint64_t missed = 0;

  bool operator==(const BroadcastError&) const = default;
};

template <typename T>
class BroadcastSender;
template <typename T>
class BroadcastReceiver;

template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(std::size_t capacity);

namespace broadcast_detail {

template <typename T>
struct State {
  explicit State(std::size_t capacity) : ring(capacity) {}

  std::mutex mutex;
  std::vector<std::optional<T>> ring;             // guarded by mutex; value n sits at n % size
  std::uint64_t tail = 0;                         // guarded by mutex; number of values ever sent
  std::size_t senders = 0;                        // guarded by mutex
  std::vector<std::shared_ptr<Wakeup>> receivers; // guarded by mutex

  std::uint64_t oldest_kept() const { return tail > ring.size() ? tail - ring.size() : 0; }
};

}  // namespace broadcast_detail

template <typename T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) { add_sender(); }
  BroadcastSender& operator=(const BroadcastSender& other) {
    if (this != &other) {
      BroadcastSender copy(other);
      std::swap(state_, copy.state_);
    }
    return *this;
  }
  BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
  BroadcastSender& operator=(BroadcastSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BroadcastSender() { release(); }

  // Keeps `value` for the receivers and wakes them. Returns the number of
  // receivers; 0 means nobody listens, which is not a failure.
  std::size_t send(T value) const {
    std::lock_guard lock(state_->mutex);
    state_->ring[state_->tail % state_->ring.size()] = std::move(value);
    ++state_->tail;
    for (auto& receiver : state_->receivers) receiver->notify();
    return state_->receivers.size();
  }

  // A receiver of the values sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers.size();
  }

 private:
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast<T>(std::size_t);
  explicit BroadcastSender(std::shared_ptr<broadcast_detail::State<T>> state) : state_(std::move(state)) {
    add_sender();
  }

  void add_sender() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    // The local reference outlives the lock: this may be the last one.
    const auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    if (--state->senders == 0) {
      for (auto& receiver : state->receivers) receiver->notify();
    }
  }

  std::shared_ptr<broadcast_detail::State<T>> state_;
};

template <typename T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), wakeup_(std::move(other.wakeup_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      wakeup_ = std::move(other.wakeup_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // The next value, or why there is none: `empty`, `lagged` or `closed`.
  std::expected<T, BroadcastError> try_recv() {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t oldest = state_->oldest_kept();
    if (next_ < oldest) {
      const std::uint64_t missed = oldest - next_;
      next_ = oldest;
      return std::unexpected(BroadcastError{BroadcastError::Kind::lagged, missed});
    }
    if (next_ < state_->tail) {
      return *state_->ring[next_++ % state_->ring.size()];
    }
    if (state_->senders == 0) return std::unexpected(BroadcastError{BroadcastError::Kind::closed});
    return std::unexpected(BroadcastError{BroadcastError::Kind::empty});
  }

  // Waits for the next value; the error is `lagged` or `closed`, never
  // `empty`. An abort of the waiting task ends it here.
  asio::awaitable<std::expected<T, BroadcastError>> recv() {
    while (true) {
      auto received = try_recv();
      if (received || received.error().kind != BroadcastError::Kind::empty) co_return received;
      co_await wakeup_->wait();
    }
  }

 private:
  friend class BroadcastSender<T>;
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast<T>(std::size_t);

  explicit BroadcastReceiver(std::shared_ptr<broadcast_detail::State<T>> state)
      : state_(std::move(state)), wakeup_(std::make_shared<Wakeup>()) {
    std::lock_guard lock(state_->mutex);
    next_ = state_->tail;
    state_->receivers.push_back(wakeup_);
  }

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      auto& list = state_->receivers;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == wakeup_) {
          list.erase(it);
          break;
        }
      }
    }
    state_.reset();
    wakeup_.reset();
  }

  std::shared_ptr<broadcast_detail::State<T>> state_;
  std::shared_ptr<Wakeup> wakeup_;
  std::uint64_t next_ = 0;  // number of the next value to read
};

// A channel keeping the last `capacity` (at least 1) values, with its first
// receiver (drop it when nobody listens yet).
template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(std::size_t capacity) {
  assert(capacity > 0);
  auto state = std::make_shared<broadcast_detail::State<T>>(capacity == 0 ? 1 : capacity);
  BroadcastSender<T> sender(state);
  BroadcastReceiver<T> receiver(std::move(state));
  return {std::move(sender), std::move(receiver)};
}

}  // namespace zorvel::base
