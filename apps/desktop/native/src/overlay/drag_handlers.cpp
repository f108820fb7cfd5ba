#include "overlay/drag_handlers.h"

#include <gtk-layer-shell.h>

#include <optional>

#include "overlay/drag.h"
#include "overlay/panel.h"
#include "state/native.h"
#include "zorvel/base/runtime.h"

namespace zorvel::desktop::overlay {
namespace {

struct DragState {
  std::shared_ptr<Native> native;
  bool layer_shell = false;
  std::optional<Drag> drag;
  LayerOrigin origin;
  gulong after_paint = 0;
  GdkFrameClock* clock = nullptr;
};

// Root coordinates of a layer-shell surface's events are surface-local.
Point global_point(const DragState& state, double x, double y, double x_root, double y_root) {
  if (state.layer_shell) return state.origin.global({x, y});
  return {x_root, y_root};
}

struct LayerPlace {
  std::int32_t x, y;
};

// Where the surface really is: margins are never negative, so a stored point
// before its monitor's origin is not the surface's origin.
LayerPlace layer_origin(GtkWindow* window, std::int32_t x, std::int32_t y) {
  GdkMonitor* monitor = gtk_layer_get_monitor(window);
  if (monitor == nullptr) return {x, y};
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  return {geometry.x + gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_LEFT),
          geometry.y + gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_TOP)};
}

void place(GtkWindow* window, DragState& state, std::int32_t x, std::int32_t y) {
  if (state.layer_shell) {
    place_on_wayland_monitor(window, x, y);
    state.origin.placed(x, y);
    // The new margins reach the compositor with the next frame's commit.
    gtk_widget_queue_draw(GTK_WIDGET(window));
  } else {
    gtk_window_move(window, x, y);
  }
}

void on_after_paint(GdkFrameClock*, gpointer data) { static_cast<DragState*>(data)->origin.committed(); }

void forget_frame_clock(DragState& state) {
  if (state.clock == nullptr) return;
  g_signal_handler_disconnect(state.clock, state.after_paint);
  g_object_remove_weak_pointer(G_OBJECT(state.clock), reinterpret_cast<gpointer*>(&state.clock));
  state.clock = nullptr;
}

// The frame clock exists once the window is realised; followed from then on.
void follow_frame_clock(GtkWidget* widget, DragState& state) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (clock == state.clock) return;
  forget_frame_clock(state);
  if (clock == nullptr) return;
  state.clock = clock;
  // Cleared by GObject when the clock goes with its window.
  g_object_add_weak_pointer(G_OBJECT(clock), reinterpret_cast<gpointer*>(&state.clock));
  state.after_paint = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), &state);
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto& state = *static_cast<DragState*>(data);
  if (event->button != 1) return FALSE;
  const OverlayOptions options = state.native->preferences.with([](const Preferences& p) { return p.overlay_options; });
  if (options.locked) return FALSE;
  if (state.layer_shell) {
    follow_frame_clock(widget, state);
    const LayerPlace where = layer_origin(GTK_WINDOW(widget), options.x, options.y);
    state.origin.reset(where.x, where.y);
  }
  const Point global = global_point(state, event->x, event->y, event->x_root, event->y_root);
  state.drag = start_drag({event->x, event->y}, global, gtk_widget_get_allocated_width(widget),
                          gtk_widget_get_allocated_height(widget), options.x, options.y);
  return FALSE;
}

void set_hover_cursor(GtkWidget* widget, const GdkEventMotion* event) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return;
  const char* name = hover_cursor({event->x, event->y}, gtk_widget_get_allocated_width(widget),
                                  gtk_widget_get_allocated_height(widget));
  GdkCursor* cursor = name != nullptr ? gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), name) : nullptr;
  gdk_window_set_cursor(gdk_window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto& state = *static_cast<DragState*>(data);
  if (!state.drag) {
    set_hover_cursor(widget, event);
    return FALSE;
  }
  GtkWindow* window = GTK_WINDOW(widget);
  const DragGeometry geometry =
      drag_to(*state.drag, global_point(state, event->x, event->y, event->x_root, event->y_root));
  if (geometry.width && geometry.height) {
    state.native->preferences.with([&](Preferences& p) {
      p.overlay_options.width = *geometry.width;
      p.overlay_options.height = *geometry.height;
    });
    gtk_widget_set_size_request(widget, *geometry.width, *geometry.height);
    gtk_window_resize(window, *geometry.width, *geometry.height);
  }
  state.native->preferences.with([&](Preferences& p) {
    p.overlay_options.x = geometry.x;
    p.overlay_options.y = geometry.y;
  });
  place(window, state, geometry.x, geometry.y);
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& state = *static_cast<DragState*>(data);
  if (event->button != 1 || !state.drag) return FALSE;
  state.drag.reset();
  save_and_announce(state.native);
  return FALSE;
}

void free_state(gpointer data) {
  auto* state = static_cast<DragState*>(data);
  forget_frame_clock(*state);
  delete state;
}

boost::asio::awaitable<void> save_then_announce(std::shared_ptr<Native> native) {
  // A synced file write: never on the GTK thread, nor on the runtime's own.
  auto write = [native] { return native->save_preferences(); };
  (void)co_await base::Runtime::get().spawn_blocking(std::move(write));
  // A failed save keeps the new geometry in memory, and the page still learns it.
  const std::string payload = json::to_compact(native->preferences.get());
  native->emit("preferences-updated", payload);
}

}  // namespace

void connect_drag_handlers(GtkWindow* window, std::shared_ptr<Native> native, bool layer_shell) {
  auto* state = new DragState{.native = std::move(native), .layer_shell = layer_shell};
  g_object_set_data_full(G_OBJECT(window), "zorvel-hud-drag", state, free_state);
  g_signal_connect(window, "button-press-event", G_CALLBACK(on_press), state);
  g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_motion), state);
  g_signal_connect(window, "button-release-event", G_CALLBACK(on_release), state);
}

void save_and_announce(std::shared_ptr<Native> native) {
  if (!native) return;
  base::Runtime::get().spawn(save_then_announce(std::move(native)), "overlay save");
}

}  // namespace zorvel::desktop::overlay
