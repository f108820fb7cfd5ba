#include "tasks/update_check_loop.h"

#include <nlohmann/json.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state/native.h"
#include "state/update_settings.h"
#include "zorvel/base/runtime.h"

namespace zorvel::desktop {

namespace asio = boost::asio;

asio::awaitable<void> update_check_loop(std::shared_ptr<Native> native) {
  co_await update_check_loop_every(std::move(native), kUpdateCheckPeriod);
}

asio::awaitable<void> update_check_loop_every(std::shared_ptr<Native> native, std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    if (under_flatpak()) continue;
    auto updater = build_updater(*native);
    if (!updater) continue;
    auto check = [updater = *updater] { return updater.check(std::chrono::milliseconds(0)); };
    auto checked = co_await base::Runtime::get().spawn_blocking(std::move(check));
    if (!checked || !*checked) continue;
    native->emit("update-available", base::json::to_compact(base::json::Value((*checked)->version)));
  }
}

}  // namespace zorvel::desktop
