#include "overlay/reachable.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace zorvel::desktop::overlay {
namespace {

bool holds(const MonitorRect& m, std::int64_t x, std::int64_t y) {
  return x >= m.x && y >= m.y && x < std::int64_t(m.x) + m.width && y < std::int64_t(m.y) + m.height;
}

bool on_some(std::span<const MonitorRect> monitors, std::int64_t x, std::int64_t y) {
  return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorRect& m) { return holds(m, x, y); });
}

// How far outside the monitor the point lies along one axis.
std::int64_t gap(std::int64_t v, std::int64_t low, std::int64_t size) {
  if (v < low) return low - v;
  if (v >= low + size) return v - (low + size - 1);
  return 0;
}

std::int64_t place(std::int64_t v, std::int64_t low, std::int64_t size) {
  const std::int64_t high = low + std::max<std::int64_t>(0, size - kReachableGrip);
  return std::clamp(v, low, high);
}

}  // namespace

Position reachable_position(std::int32_t x, std::int32_t y, std::span<const MonitorRect> monitors) {
  if (monitors.empty()) return {x, y};
  const std::int64_t far_x = std::int64_t(x) + kReachableGrip - 1, far_y = std::int64_t(y) + kReachableGrip - 1;
  if (on_some(monitors, x, y) && on_some(monitors, far_x, far_y)) return {x, y};

  const MonitorRect* best = nullptr;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const MonitorRect& m : monitors) {
    const double dx = double(gap(x, m.x, m.width)), dy = double(gap(y, m.y, m.height));
    const double distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best_distance = distance;
      best = &m;
    }
  }
  return {static_cast<std::int32_t>(place(x, best->x, best->width)),
          static_cast<std::int32_t>(place(y, best->y, best->height))};
}

Position reachable_on_screen(std::int32_t x, std::int32_t y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {x, y};
  std::vector<MonitorRect> monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    monitors.push_back({g.x, g.y, g.width, g.height});
  }
  return reachable_position(x, y, monitors);
}

}  // namespace zorvel::desktop::overlay
