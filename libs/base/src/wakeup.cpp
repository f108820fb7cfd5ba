#include "zorvel/base/wakeup.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvel::base {

// A channel of capacity one holds the token; Asio then takes care of the
// hand-over between threads and of the cancellation of a waiting receive.
struct Wakeup::Impl {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel{
      asio::any_io_executor(asio::system_executor()), 1};
};

Wakeup::Wakeup() : impl_(std::make_unique<Impl>()) {}
Wakeup::~Wakeup() = default;

void Wakeup::notify() {
  // A full channel already holds a token: nothing to add.
  (void)impl_->channel.try_send(boost::system::error_code{});
}

bool Wakeup::try_take() {
  bool taken = false;
  (void)impl_->channel.try_receive([&taken](boost::system::error_code) { taken = true; });
  return taken;
}

asio::awaitable<void> Wakeup::wait() {
  co_await impl_->channel.async_receive(asio::use_awaitable);
}

}  // namespace zorvel::base
