#pragma once
// The page's start-up wait and the commands this platform answers as unsupported.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "zorvel/base/error.h"

namespace zorvel::desktop {

struct WaitPolicy {
  int attempts = 300;
  std::chrono::milliseconds interval{50};
};

// Resolves once `registered` reports the shared state, checking `attempts` times with
// `interval` between checks; fails with "native_startup_timeout". Runs on the runtime.
boost::asio::awaitable<std::expected<void, base::Error>> wait_for_native(std::function<bool()> registered,
                                                                         WaitPolicy policy = {});

// There is no system microphone privacy page on this platform.
std::expected<void, base::Error> open_microphone_settings();

}  // namespace zorvel::desktop
