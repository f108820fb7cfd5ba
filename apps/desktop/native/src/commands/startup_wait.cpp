#include "commands/startup_wait.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvel::desktop {

boost::asio::awaitable<std::expected<void, base::Error>> wait_for_native(std::function<bool()> registered,
                                                                         WaitPolicy policy) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    if (registered()) co_return std::expected<void, base::Error>{};
    timer.expires_after(policy.interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return std::unexpected(base::Error("native_startup_timeout"));
}

std::expected<void, base::Error> open_microphone_settings() {
  return std::unexpected(base::Error("microphone_settings_unavailable"));
}

}  // namespace zorvel::desktop
