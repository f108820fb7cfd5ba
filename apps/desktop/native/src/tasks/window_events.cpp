#include "tasks/window_events.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <mutex>

#include "state/native.h"
#include "zorvel/base/runtime.h"
#include "zorvel/webshell/main_thread.h"
#include "zorvel/webshell/window.h"

namespace zorvel::desktop {
namespace {

namespace asio = boost::asio;

std::mutex route_mutex;
std::weak_ptr<Native> routed_native;  // guarded by route_mutex

std::optional<WindowReading> read_window(webshell::Window& window) {
  const auto position = window.outer_position();
  const auto size = window.inner_size();
  const auto maximized = window.is_maximized();
  if (!position || !size || !maximized) return std::nullopt;
  return WindowReading{position->x, position->y, size->width, size->height, *maximized};
}

std::uint32_t extent(std::int32_t value) { return static_cast<std::uint32_t>(std::max(value, 0)); }

asio::awaitable<void> save_when_quiet(std::shared_ptr<Native> native, std::uint64_t generation) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kWindowSaveDelay);
  co_await timer.async_wait(asio::use_awaitable);
  if (native->window_geometry_generation.load() != generation) co_return;
  auto save = [native] { (void)native->save_window_geometry(); };
  co_await base::Runtime::get().spawn_blocking(std::move(save));
}

}  // namespace

WindowGeometry geometry_to_keep(const WindowReading& reading, const std::optional<WindowGeometry>& remembered) {
  if (reading.maximized && remembered) {
    WindowGeometry kept = *remembered;
    kept.maximized = true;
    return kept;
  }
  return {reading.x, reading.y, extent(reading.width), extent(reading.height), reading.maximized};
}

void remember_window_geometry(const std::shared_ptr<Native>& native, const WindowGeometry& geometry) {
  native->window_geometry.set(geometry);
  const std::uint64_t generation = native->window_geometry_generation.fetch_add(1) + 1;
  base::Runtime::get().spawn(save_when_quiet(native, generation), "window-geometry");
}

void on_main_window_event(const std::shared_ptr<Native>& native, webshell::Window& window,
                          const webshell::WindowEvent& event) {
  assert(webshell::on_main_thread());
  using Kind = webshell::WindowEvent::Kind;
  if (!native || window.label() != "main") return;
  if (event.kind != Kind::Moved && event.kind != Kind::Resized && event.kind != Kind::CloseRequested) return;
  const auto reading = read_window(window);
  if (!reading) return;
  const WindowGeometry geometry = geometry_to_keep(*reading, native->window_geometry.get());
  if (event.kind == Kind::CloseRequested) {
    // Saved before the window goes; the close itself goes on whatever happens.
    native->window_geometry.set(geometry);
    (void)native->save_window_geometry();
  } else {
    remember_window_geometry(native, geometry);
  }
}

void route_window_events_to(std::weak_ptr<Native> native) {
  std::lock_guard lock(route_mutex);
  routed_native = std::move(native);
}

void on_window_event_routed(webshell::Window& window, const webshell::WindowEvent& event) {
  std::shared_ptr<Native> native;
  {
    std::lock_guard lock(route_mutex);
    native = routed_native.lock();
  }
  on_main_window_event(native, window, event);
}

}  // namespace zorvel::desktop
