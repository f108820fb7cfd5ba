#include "tasks/realtime_refresh.h"

#include <nlohmann/json.hpp>

#include "state/native.h"

namespace zorvel::desktop {

// Until the organisation synchronisation lands, the least it can do: ask the
// backend for the user's organisations again.
boost::asio::awaitable<void> realtime_general_refresh(std::shared_ptr<Native> native) {
  auto ignored = co_await native->request("GET", "/api/v1/me/organizations", std::nullopt);
  (void)ignored;
}

}  // namespace zorvel::desktop
