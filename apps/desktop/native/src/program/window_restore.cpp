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

// Centres `size` on the monitor that holds the window now (else the first
// one), kept inside the monitor's top-left corner.
void centre(webshell::Window& window, webshell::PhysicalSize size) {
  GtkWindow* gtk = window.gtk_window();
  if (gtk == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(gtk));
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const std::int64_t x = std::int64_t{area.x} * scale + (std::int64_t{area.width} * scale - size.width) / 2;
  const std::int64_t y = std::int64_t{area.y} * scale + (std::int64_t{area.height} * scale - size.height) / 2;
  window.set_position({to_int(std::max<std::int64_t>(x, std::int64_t{area.x} * scale)),
                       to_int(std::max<std::int64_t>(y, std::int64_t{area.y} * scale))});
}

}  // namespace

RestorePlan plan_window_restore(const WindowGeometry& saved, std::span<const MonitorRect> monitors,
                                webshell::PhysicalSize minimum) {
  const std::int64_t width = std::max<std::int64_t>(saved.width, minimum.width);
  const std::int64_t height = std::max<std::int64_t>(saved.height, minimum.height);
  RestorePlan plan{.size = {to_int(width), to_int(height)}, .maximize = saved.maximized};
  for (const MonitorRect& m : monitors) {
    if (overlap(m.x, m.width, saved.x, width) >= kMinimumOverlap &&
        overlap(m.y, m.height, saved.y, height) >= kMinimumOverlap) {
      plan.position = webshell::PhysicalPosition{saved.x, saved.y};
      break;
    }
  }
  return plan;
}

std::vector<MonitorRect> monitor_rects(GdkDisplay* display) {
  std::vector<MonitorRect> rects;
  if (display == nullptr) return rects;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const std::int64_t scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    rects.push_back(MonitorRect{
        .x = static_cast<std::int32_t>(area.x * scale),
        .y = static_cast<std::int32_t>(area.y * scale),
        .width = static_cast<std::uint32_t>(std::max(0, area.width) * scale),
        .height = static_cast<std::uint32_t>(std::max(0, area.height) * scale),
    });
  }
  return rects;
}

void restore_main_window(webshell::App& app, const std::optional<WindowGeometry>& saved) {
  assert(webshell::on_main_thread());
  auto window = app.get_window("main");
  if (!window || !saved || window->gtk_window() == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window->gtk_window()));
  const auto monitors = monitor_rects(display);
  const RestorePlan plan = plan_window_restore(*saved, monitors);
  window->set_size(plan.size);
  if (plan.position) {
    window->set_position(*plan.position);
  } else {
    centre(*window, plan.size);
  }
  if (plan.maximize) window->maximize();
}

}  // namespace zorvel::desktop
