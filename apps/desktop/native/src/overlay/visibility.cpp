#include "overlay/visibility.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "overlay/panel.h"
#include "state/native.h"

namespace zorvel::desktop::overlay {
namespace {

constexpr guint kRefreshMs = 100;
constexpr double kSmallWidth = 240, kSmallHeight = 100, kOpenWidth = 380, kOpenHeight = 180;

// Never destroyed: the panel lives as long as the process, and its widgets
// must not outlive GTK at exit.
thread_local Panel* PANEL = nullptr;

struct Tick {
  std::shared_ptr<Native> native;
};

void stop_refresh(Panel& panel) {
  if (panel.refresh) g_source_remove(*std::exchange(panel.refresh, std::nullopt));
}

// Runs while the window is visible; a window closed by the compositor or the
// window manager stops it, and the next `show` starts it again.
gboolean refresh_tick(gpointer data) {
  if (!PANEL) return G_SOURCE_REMOVE;
  Panel& panel = *PANEL;
  if (!gtk_widget_get_visible(panel.window)) {
    panel.refresh.reset();
    return G_SOURCE_REMOVE;
  }
  Native& native = *static_cast<Tick*>(data)->native;
  panel.update(native);
  const bool locked = native.preferences.with([](const Preferences& p) { return p.overlay_options.locked; });
  panel.apply_input_shape(locked);
  return G_SOURCE_CONTINUE;
}

// Raises a small unlocked HUD to a size that can be grabbed; the copy, or none.
std::optional<Preferences> enlarge_small(Native& native) {
  return native.preferences.with([](Preferences& p) -> std::optional<Preferences> {
    auto& o = p.overlay_options;
    if (o.width >= kSmallWidth && o.height >= kSmallHeight) return std::nullopt;
    o.width = std::max(o.width, kOpenWidth);
    o.height = std::max(o.height, kOpenHeight);
    return p;
  });
}

}  // namespace

std::expected<void, base::Error> show(std::string_view mode, std::shared_ptr<Native> native, bool locked) {
  if (mode == "HIDDEN") {
    if (PANEL) {
      gtk_widget_hide(PANEL->window);
      stop_refresh(*PANEL);
    }
    return {};
  }
  if (!PANEL) {
    auto created = Panel::create(native);
    if (!created) return std::unexpected(std::move(created.error()));
    PANEL = new Panel(std::move(*created));
  }
  Panel& panel = *PANEL;
  if (!locked) {
    // Emitted after the lock is released: listeners may take it again.
    if (auto enlarged = enlarge_small(*native)) native->emit("preferences-updated", json::to_compact(*enlarged));
  }
  panel.update(*native);
  native->preferences.with([&](const Preferences& p) { panel.apply(p.overlay_options, locked); });
  if (!panel.refresh) {
    panel.refresh = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kRefreshMs, refresh_tick, new Tick{native},
        [](gpointer data) { delete static_cast<Tick*>(data); });
  }
  return {};
}

void refresh_overlay(Native& native) {
  if (PANEL && gtk_widget_get_visible(PANEL->window)) PANEL->update(native);
}

void hide_from_any_thread(std::shared_ptr<Native> native) {
  auto* held = new std::shared_ptr<Native>(std::move(native));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (void)show("HIDDEN", *static_cast<std::shared_ptr<Native>*>(data), true);
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Native>*>(data); });
}

Panel* current_panel() { return PANEL; }

}  // namespace zorvel::desktop::overlay
