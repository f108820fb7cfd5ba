#pragma once
// The general refresh a realtime notice starts.

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace zorvel::desktop {

struct Native;

// Brings the organisation's state up to date with the backend; its outcome
// is dropped. Runtime task.
boost::asio::awaitable<void> realtime_general_refresh(std::shared_ptr<Native> native);

}  // namespace zorvel::desktop
