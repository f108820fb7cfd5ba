#include "program/window_restore.h"

#include <cassert>
#include <gtk/gtk.h>

#include <algorithm>
#include <limits>

#include "zorvel/webshell/app.h"
#include "zorvel/webshell/main_thread.h"

namespace zorvel::desktop {
namespace {

int to_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::int64_t overlap(std::int64_t monitor_start, std::int64_t monitor_length, std::int64_t start, std::int64_t length) {
  return std::min(monitor_start + monitor_length, start + length) - std::max(monitor_start, start);
}

// The monitor that holds the window now, else the primary, else the first.
GdkMonitor* window_monitor(GtkWindow* gtk) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(gtk));
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

MonitorRect physical_rect(GdkMonitor* monitor, void (*area_of)(GdkMonitor*, GdkRectangle*)) {
  GdkRectangle area;
  area_of(monitor, &area);
  const std::int64_t scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return MonitorRect{
      .x = static_cast<std::int32_t>(area.x * scale),
      .y = static_cast<std::int32_t>(area.y * scale),
      .width = static_cast<std::uint32_t>(std::max(0, area.width) * scale),
      .height = static_cast<std::uint32_t>(std::max(0, area.height) * scale),
  };
}

std::vector<MonitorRect> monitor_areas(GdkDisplay* display, void (*area_of)(GdkMonitor*, GdkRectangle*)) {
  std::vector<MonitorRect> out;
  if (display == nullptr) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(physical_rect(monitor, area_of));
  }
  return out;
}

std::int64_t fit_start(std::int64_t start, std::int64_t length, std::int64_t area_start, std::int64_t area_length) {
  return std::max(std::min(start, area_start + area_length - length), area_start);
}

std::int64_t fit_length(std::int64_t length, std::int64_t area_length, std::int64_t minimum) {
  return std::max(std::min(length, area_length), minimum);
}

void place_window(webshell::Window& window, const WindowPlacement& placement) {
  window.set_size(placement.size);
  window.set_position(placement.position);
}

// The window's work area, and `size` centred in it (kept inside its top-left
// corner).
std::optional<WindowPlacement> centred_in_work_area(webshell::Window& window, webshell::PhysicalSize size) {
  GdkMonitor* monitor = window_monitor(window.gtk_window());
  if (monitor == nullptr) return std::nullopt;
  const MonitorRect area = physical_rect(monitor, gdk_monitor_get_workarea);
  size = fit_into({{area.x, area.y}, size}, area).size;
  const std::int64_t x = area.x + (std::int64_t{area.width} - size.width) / 2;
  const std::int64_t y = area.y + (std::int64_t{area.height} - size.height) / 2;
  return WindowPlacement{{to_int(std::max<std::int64_t>(x, area.x)), to_int(std::max<std::int64_t>(y, area.y))}, size};
}

}  // namespace

RestorePlan plan_window_restore(const WindowGeometry& saved, std::span<const MonitorRect> monitors,
                                webshell::PhysicalSize minimum) {
  const std::int64_t width = std::max<std::int64_t>(saved.width, minimum.width);
  const std::int64_t height = std::max<std::int64_t>(saved.height, minimum.height);
  RestorePlan plan{.size = {to_int(width), to_int(height)}, .maximize = saved.maximized};
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorRect& m = monitors[i];
    if (overlap(m.x, m.width, saved.x, width) >= kMinimumOverlap &&
        overlap(m.y, m.height, saved.y, height) >= kMinimumOverlap) {
      plan.position = webshell::PhysicalPosition{saved.x, saved.y};
      plan.monitor = i;
      break;
    }
  }
  return plan;
}

WindowPlacement fit_into(const WindowPlacement& placement, const MonitorRect& work_area, webshell::PhysicalSize minimum) {
  const std::int64_t width = fit_length(placement.size.width, work_area.width, minimum.width);
  const std::int64_t height = fit_length(placement.size.height, work_area.height, minimum.height);
  return WindowPlacement{{to_int(fit_start(placement.position.x, width, work_area.x, work_area.width)),
                          to_int(fit_start(placement.position.y, height, work_area.y, work_area.height))},
                         {to_int(width), to_int(height)}};
}

std::vector<MonitorRect> monitor_rects(GdkDisplay* display) { return monitor_areas(display, gdk_monitor_get_geometry); }

std::vector<MonitorRect> work_area_rects(GdkDisplay* display) { return monitor_areas(display, gdk_monitor_get_workarea); }

void restore_main_window(webshell::App& app, const std::optional<WindowGeometry>& saved) {
  assert(webshell::on_main_thread());
  auto window = app.get_window("main");
  if (!window || !saved || window->gtk_window() == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window->gtk_window()));
  const auto monitors = monitor_rects(display);
  const auto work_areas = work_area_rects(display);
  const RestorePlan plan = plan_window_restore(*saved, monitors);
  if (plan.position && plan.monitor < work_areas.size()) {
    place_window(*window, fit_into({*plan.position, plan.size}, work_areas[plan.monitor]));
  } else if (auto centre = centred_in_work_area(*window, plan.size)) {
    place_window(*window, *centre);
  } else {
    window->set_size(plan.size);
  }
  if (plan.maximize) window->maximize();
}

}  // namespace zorvel::desktop
