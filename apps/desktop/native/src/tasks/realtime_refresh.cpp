#include "tasks/realtime_refresh.h"

#include <nlohmann/json.hpp>

#include "state/native.h"

namespace zorvel::desktop {

// One synchronisation pass; its failures reach the page through the control
// loop's next pass.
boost::asio::awaitable<void> realtime_general_refresh(std::shared_ptr<Native> native) {
  auto ignored = co_await native->synchronize();
  (void)ignored;
}

}  // namespace zorvel::desktop
