#pragma once
// Tells the page every 6 hours, the first time 6 hours after start-up, when
// a newer release exists ("update-available" with its version text).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace zorvel::desktop {

struct Native;

inline constexpr std::chrono::seconds kUpdateCheckPeriod{21'600};

// A task on the runtime that never ends.
boost::asio::awaitable<void> update_check_loop(std::shared_ptr<Native> native);
// The same with another period, for tests.
boost::asio::awaitable<void> update_check_loop_every(std::shared_ptr<Native> native, std::chrono::milliseconds period);

}  // namespace zorvel::desktop
