#pragma once
// The main window's events: every move and resize is remembered for the
// window file and saved after a quiet period, a close request saves it at
// once. GTK thread.

#include <chrono>
#include <memory>
#include <optional>

#include "state/window_geometry.h"

namespace zorvel::webshell {
class Window;
struct WindowEvent;
}  // namespace zorvel::webshell

namespace zorvel::desktop {

struct Native;

// What the window tells of itself: its outer position, inner size and
// maximised state; none when one of them cannot be read.
struct WindowReading {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool maximized = false;
};

// The geometry to keep for a reading. A maximised window keeps the
// placement last remembered before it was maximised, so that it survives.
WindowGeometry geometry_to_keep(const WindowReading& reading, const std::optional<WindowGeometry>& remembered);

// How long moves and resizes must stop before the geometry is saved.
inline constexpr std::chrono::milliseconds kWindowSaveDelay{300};

// Stores the geometry to save next and saves it after `kWindowSaveDelay`
// unless a newer one came meanwhile. Any thread; the save runs on the
// process-wide runtime, which must be started.
void remember_window_geometry(const std::shared_ptr<Native>& native, const WindowGeometry& geometry);

// GTK thread. Acts only on the window labelled "main".
void on_main_window_event(const std::shared_ptr<Native>& native, webshell::Window& window,
                          const webshell::WindowEvent& event);

// The shared state the shell's window events go to; set by the setup hook
// once it exists. Events before that are ignored.
void route_window_events_to(std::weak_ptr<Native> native);
// GTK thread: the shell's window-event handler.
void on_window_event_routed(webshell::Window& window, const webshell::WindowEvent& event);

}  // namespace zorvel::desktop
