#pragma once
// The control-plane loop: opens the saved audio devices, then every 2 s
// while signed in synchronises with the backend and tells the page the
// control state ("CONNECTED", "OFFLINE", "DEGRADED"). A backend out of
// reach for more than 900 s, or a lost session, costs every voice room.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"

namespace zorvel::desktop {

struct Native;

inline constexpr std::chrono::seconds kControlPeriod{2};
inline constexpr std::chrono::seconds kOfflineLimit{900};

// Time as the loop sees it; the defaults are the steady clock and a timer.
struct ControlClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)> sleep;
};

using OpenSavedAudio = boost::asio::awaitable<std::expected<void, base::Error>> (*)(std::shared_ptr<Native>);

// Runs on the runtime for the life of the process.
boost::asio::awaitable<void> control_loop(std::shared_ptr<Native> native, OpenSavedAudio open_saved_audio,
                                          ControlClock clock = {});

}  // namespace zorvel::desktop
