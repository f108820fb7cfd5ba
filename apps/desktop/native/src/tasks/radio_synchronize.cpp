#include "tasks/radio_synchronize.h"

#include <nlohmann/json.hpp>

#include "state/native.h"

namespace zorvel::desktop::radio {

boost::asio::awaitable<std::expected<base::json::Value, base::Error>> synchronize(std::shared_ptr<Native> native) {
  std::optional<base::AsyncMutex::Guard> control;
  if (native->radio) control.emplace(co_await native->radio->control.lock());
  const auto organization = native->preferences.with([](const Preferences& p) { return p.organization; });
  if (!organization) {
    co_return std::unexpected(base::Error{"organization_required", "no organisation is chosen"});
  }
  co_return co_await native->request("GET", "/api/v1/me/radio?organization_id=" + organization->to_string(),
                                     std::nullopt);
}

}  // namespace zorvel::desktop::radio
