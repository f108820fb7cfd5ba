#pragma once
// Signing in through the desktop's browser with a proof key, and signing out.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "commands/command_result.h"
#include "zorvel/base/error.h"

namespace zorvel::desktop {

struct Native;

namespace sign_in {

struct LoginOptions {
  // Between the browser's start and the first exchange, and between exchanges.
  std::chrono::milliseconds poll_interval{2'000};
  int max_exchanges = 145;
  // none: `open_browser` with the desktop's opener.
  std::function<std::expected<void, base::Error>(std::string_view url)> open;
  // Whether plain http to a loopback address may be opened (never in a
  // release build).
  bool allow_loopback_http = true;
};

// The options the commands run with.
LoginOptions default_login_options();

// Whether the start reply's address may go to the browser: https, or http
// to a loopback host when `allow_loopback_http`.
bool openable_authorize_url(std::string_view url, bool allow_loopback_http);

// Tasks on the runtime.
boost::asio::awaitable<CommandResult> login(std::shared_ptr<Native> native);
boost::asio::awaitable<CommandResult> login_with(std::shared_ptr<Native> native, LoginOptions options);
boost::asio::awaitable<CommandResult> logout(std::shared_ptr<Native> native);

}  // namespace sign_in
}  // namespace zorvel::desktop
