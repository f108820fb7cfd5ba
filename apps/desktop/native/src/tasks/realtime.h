#pragma once
// The realtime event channel: one WebSocket to the backend for the chosen
// organisation, whose notices only decide which refresh to run. Started once
// at start-up; runs until the process ends, reconnecting after every failure:
//   wait 2 s -> session? organisation? -> ticket -> connect (time limit)
//   -> send the ticket -> read notices, while every second the session and
//   the organisation are checked -> any end: wait 2 s again.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace zorvel::desktop {

struct Native;

using RealtimeAction = std::function<boost::asio::awaitable<void>(std::shared_ptr<Native>)>;

// The refreshes a notice can start; each runs to its end, and its outcome is
// the action's own business. Notices that come while refreshes run fold into
// one more run of each kind they ask for.
struct RealtimeRefreshes {
  RealtimeAction general;
  RealtimeAction radio;
};

struct RealtimeTimings {
  std::chrono::milliseconds restart{2'000};
  // How soon an open connection notices a sign-out or another organisation.
  std::chrono::milliseconds check{1'000};
  // From the connect to the ticket sent.
  std::chrono::milliseconds connect_limit{10'000};
};

// The loop with its refreshes and timings given. Runtime task; never returns.
boost::asio::awaitable<void> run_realtime(std::shared_ptr<Native> native, RealtimeRefreshes refreshes,
                                          RealtimeTimings timings = {});

// The program's channel: the general refresh and radio::synchronize.
boost::asio::awaitable<void> realtime(std::shared_ptr<Native> native);

}  // namespace zorvel::desktop
