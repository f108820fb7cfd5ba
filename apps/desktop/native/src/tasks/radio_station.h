#pragma once
// Reading the organisation's station from the backend and sending it a
// control command.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"
#include "zorvel/radio/library.h"

namespace zorvel::desktop {
struct Native;
}

namespace zorvel::desktop::radio {

// The chosen organisation, copied under the preferences lock.
std::optional<base::Uuid> chosen_organization(Native& native);

// The station record of `organization` (JSON null when it has none), or the
// request's error. Runtime task.
boost::asio::awaitable<std::expected<base::json::Value, base::Error>> fetch_station(std::shared_ptr<Native> native,
                                                                                    base::Uuid organization);

// Sends a "radio_control" command and answers the station's new revision.
// Errors "organization_required" (nothing sent), the request's codes,
// "invalid_response". Holds no lock across the request. Runtime task.
boost::asio::awaitable<std::expected<std::int64_t, base::Error>> update_server_control(
    std::shared_ptr<Native> native, std::string_view action, std::optional<::zorvel::radio::RadioMedia> media,
    std::optional<std::int64_t> position_ms, std::optional<std::int64_t> revision);

}  // namespace zorvel::desktop::radio
