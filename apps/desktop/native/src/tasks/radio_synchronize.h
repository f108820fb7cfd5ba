#pragma once
// Bringing the radio in step with the station the backend holds.

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {
struct Native;
}

namespace zorvel::desktop::radio {

// Under the radio control lock for its whole run: reads the chosen
// organisation's station record (null when there is none). Error
// "organization_required" without an organisation, else the request's codes.
// Runtime task.
boost::asio::awaitable<std::expected<base::json::Value, base::Error>> synchronize(std::shared_ptr<Native> native);

}  // namespace zorvel::desktop::radio
