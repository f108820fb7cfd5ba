#include "tasks/control_loop.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state/native.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/rooms.h"

namespace zorvel::desktop {
namespace {

boost::asio::awaitable<void> timer_sleep(std::chrono::steady_clock::duration delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> signed_in(Native& native) {
  auto held = co_await native.session.lock.lock();
  co_return native.session.value.has_value();
}

bool offline_code(const std::string& code) {
  return code == "client_access_required" || code == "subscription_required" || code == "session_expired";
}

}  // namespace

boost::asio::awaitable<void> control_loop(std::shared_ptr<Native> native, OpenSavedAudio open_saved_audio,
                                          ControlClock clock) {
  if (!clock.now) clock.now = [] { return std::chrono::steady_clock::now(); };
  if (!clock.sleep) clock.sleep = timer_sleep;

  if (open_saved_audio != nullptr) (void)co_await open_saved_audio(native);
  auto last_success = clock.now();
  for (;;) {
    co_await clock.sleep(kControlPeriod);
    if (!co_await signed_in(*native)) continue;
    auto synced = co_await native->synchronize();
    if (synced) {
      last_success = clock.now();
      const bool chosen = native->preferences.with([](const Preferences& p) { return p.organization.has_value(); });
      native->emit("control-state", chosen ? "\"CONNECTED\"" : "\"OFFLINE\"");
      continue;
    }
    const std::string& code = synced.error().code;
    native->emit("control-state", offline_code(code) ? "\"OFFLINE\"" : "\"DEGRADED\"");
    // Rooms the backend no longer confirms are left.
    if (clock.now() - last_success > kOfflineLimit || code == "session_expired") {
      if (native->engine) co_await audio_engine::native::disconnect_all(native->engine);
      native->connections.with([](auto& map) { map.clear(); });
    }
  }
}

}  // namespace zorvel::desktop
