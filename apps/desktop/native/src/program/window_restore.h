#pragma once
// Reopening the main window where it was: the size (never below the minimum),
// the position when it still overlaps a monitor well enough, otherwise the
// centre, both kept within the monitor's work area, then the maximised state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "state/window_geometry.h"
#include "zorvel/webshell/window.h"

typedef struct _GdkDisplay GdkDisplay;

namespace zorvel::webshell {
class App;
}

namespace zorvel::desktop {

// A monitor's rectangle in physical pixels.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The manifest's minimum inner size of the main window.
inline constexpr webshell::PhysicalSize kMainWindowMinimum{720, 540};
// How far the saved rectangle must reach into a monitor, in both directions.
inline constexpr std::int64_t kMinimumOverlap = 64;

// The requests to send, in this order: size, position or centre, maximise.
struct RestorePlan {
  webshell::PhysicalSize size;
  std::optional<webshell::PhysicalPosition> position;  // none: centre the window
  bool maximize = false;
  std::size_t monitor = 0;  // with a position: the monitor that kept it

  bool operator==(const RestorePlan&) const = default;
};

// A window's outer position and inner size, physical pixels.
struct WindowPlacement {
  webshell::PhysicalPosition position;
  webshell::PhysicalSize size;

  bool operator==(const WindowPlacement&) const = default;
};

// The placement kept within a monitor's work area: the size no larger than
// the area but never below `minimum`, then the position moved just far
// enough for the window to lie inside (its top-left corner inside when it
// is larger). An undecorated window on a short screen has no window manager
// to do this for it.
WindowPlacement fit_into(const WindowPlacement& placement, const MonitorRect& work_area,
                         webshell::PhysicalSize minimum = kMainWindowMinimum);

// The first monitor (in the order given) that the saved rectangle, at its
// restored size, overlaps by at least 64 pixels both ways keeps the position.
RestorePlan plan_window_restore(const WindowGeometry& saved, std::span<const MonitorRect> monitors,
                                webshell::PhysicalSize minimum = kMainWindowMinimum);

// The display's monitors in its order, and their work areas (without the
// desktop's panels) in the same order. GTK thread.
std::vector<MonitorRect> monitor_rects(GdkDisplay* display);
std::vector<MonitorRect> work_area_rects(GdkDisplay* display);

// Applies the saved geometry to the "main" window, fitted into the work area
// of its monitor; nothing when there is no such window or no geometry.
// Failing requests are ignored. GTK thread.
void restore_main_window(webshell::App& app, const std::optional<WindowGeometry>& saved);

}  // namespace zorvel::desktop
