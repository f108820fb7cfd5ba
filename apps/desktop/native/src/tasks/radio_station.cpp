#include "tasks/radio_station.h"

#include <nlohmann/json.hpp>

#include "state/native.h"
#include "zorvel/radio/station.h"

namespace zorvel::desktop::radio {

std::optional<base::Uuid> chosen_organization(Native& native) {
  return native.preferences.with([](const Preferences& p) { return p.organization; });
}

boost::asio::awaitable<std::expected<base::json::Value, base::Error>> fetch_station(std::shared_ptr<Native> native,
                                                                                    base::Uuid organization) {
  co_return co_await native->request("GET", "/api/v1/me/radio?organization_id=" + organization.to_string(),
                                     std::nullopt);
}

boost::asio::awaitable<std::expected<std::int64_t, base::Error>> update_server_control(
    std::shared_ptr<Native> native, std::string_view action, std::optional<::zorvel::radio::RadioMedia> media,
    std::optional<std::int64_t> position_ms, std::optional<std::int64_t> revision) {
  const auto organization = chosen_organization(*native);
  if (!organization) co_return std::unexpected(base::Error("organization_required", "no organisation is chosen"));
  auto body = ::zorvel::radio::control_request(*organization, action, media ? &*media : nullptr, position_ms, revision);
  auto reply = co_await native->request("POST", "/api/v1/commands", std::move(body));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return ::zorvel::radio::read_control_reply(*reply);
}

}  // namespace zorvel::desktop::radio
