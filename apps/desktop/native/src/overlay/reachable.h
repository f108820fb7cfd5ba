#pragma once
// Keeping a HUD position the page reports on some monitor, so that a point
// far off every screen never leaves the HUD where no pointer can grab it.

#include <cstdint>
#include <span>

namespace zorvel::desktop::overlay {

struct MonitorRect {
  std::int32_t x, y, width, height;
};

struct Position {
  std::int32_t x, y;
  bool operator==(const Position&) const = default;
};

// The square at the HUD's top-left corner that must stay on a monitor.
inline constexpr std::int32_t kReachableGrip = 40;

// (x, y) unchanged when the grip square's top-left and bottom-right pixels
// both lie on monitors; otherwise the nearest monitor's closest point that
// holds the whole square. Without monitors, unchanged.
Position reachable_position(std::int32_t x, std::int32_t y, std::span<const MonitorRect> monitors);

// The same over the monitors of the default GDK display. GTK main thread.
Position reachable_on_screen(std::int32_t x, std::int32_t y);

}  // namespace zorvel::desktop::overlay
