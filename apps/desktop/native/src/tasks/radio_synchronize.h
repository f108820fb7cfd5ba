#pragma once
// Bringing the local broadcast in step with the station the backend holds,
// and the watchdog that does so when a broadcast died on its own.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace zorvel::desktop {
struct Native;
}

namespace zorvel::desktop::radio {

// Under the radio control lock for its whole run: reads the chosen
// organisation's station, starts, pauses or stops the local transport to
// match, reports a local failure with "radio-error" and ends with
// "radio-state". Never fails; a failed read changes nothing and sends
// nothing. Runtime task.
boost::asio::awaitable<void> synchronize(std::shared_ptr<Native> native);

// Every 2 s, and at once when the transport ends: a synchronisation when
// the broadcast should run but its transport is gone. Never ends.
boost::asio::awaitable<void> radio_watchdog(std::shared_ptr<Native> native);
// The same at another period.
boost::asio::awaitable<void> radio_watchdog(std::shared_ptr<Native> native, std::chrono::milliseconds period);

}  // namespace zorvel::desktop::radio
