#include "zorvel/base/async_mutex.h"

#include <cassert>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvel::base {

// The lock is a token in a channel of capacity one: locking receives it,
// unlocking sends it back. The channel hands a sent token straight to the
// longest waiting receiver and drops cancelled receivers from its queue, which
// gives first-come order and safe aborts.
struct AsyncMutex::Impl {
  Impl() { [[maybe_unused]] const bool sent = channel.try_send(boost::system::error_code{}); assert(sent); }

  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel{
      asio::any_io_executor(asio::system_executor()), 1};
};

AsyncMutex::AsyncMutex() : impl_(std::make_unique<Impl>()) {}
AsyncMutex::~AsyncMutex() = default;

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await impl_->channel.async_receive(asio::use_awaitable);
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  bool taken = false;
  (void)impl_->channel.try_receive([&taken](boost::system::error_code) { taken = true; });
  if (!taken) return std::nullopt;
  return Guard(this);
}

void AsyncMutex::unlock() {
  [[maybe_unused]] const bool sent = impl_->channel.try_send(boost::system::error_code{});
  assert(sent && "AsyncMutex unlocked twice");
}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    mutex_ = other.mutex_;
    other.mutex_ = nullptr;
  }
  return *this;
}

void AsyncMutex::Guard::release() {
  if (mutex_ == nullptr) return;
  mutex_->unlock();
  mutex_ = nullptr;
}

}  // namespace zorvel::base
