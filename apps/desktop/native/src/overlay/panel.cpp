#include "overlay/panel.h"

#include <gtk-layer-shell.h>

#include <algorithm>
#include <cassert>
#include <utility>

#include "overlay/display.h"
#include "overlay/drag_handlers.h"
#include "overlay/style.h"

namespace zorvel::desktop::overlay {
namespace {

// GTK's application priority: above the theme, below user settings.
constexpr guint provider_priority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION;

struct HandleSpec {
  const char* text;
  GtkAlign halign;
  GtkAlign valign;
};

constexpr std::array<HandleSpec, 4> handle_specs{{
    {"◤", GTK_ALIGN_START, GTK_ALIGN_START},
    {"◥", GTK_ALIGN_END, GTK_ALIGN_START},
    {"◣", GTK_ALIGN_START, GTK_ALIGN_END},
    {"◢", GTK_ALIGN_END, GTK_ALIGN_END},
}};

// Closing the HUD from the compositor or window manager only hides it: the panel lives on.
gboolean hide_instead_of_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  return TRUE;
}

GtkWidget* text_label(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 42);
  return label;
}

void pack(GtkWidget* box, GtkWidget* child) { gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, 0); }

void set_scale(GtkWidget* label, double scale) {
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_scale_new(scale));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
}

base::Error unavailable(const char* message) { return {"overlay_unavailable", message}; }

}  // namespace

std::expected<Panel, base::Error> Panel::create(std::shared_ptr<Native> native) {
  auto probed = surface_display();
  if (!probed) return std::unexpected(std::move(probed.error()));

  Panel panel;
  panel.owner_ = std::this_thread::get_id();
  panel.layer_shell = probed->layer_shell;
  panel.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref(panel.window);
  GtkWindow* window = GTK_WINDOW(panel.window);
  gtk_window_set_screen(window, gdk_display_get_default_screen(probed->display.get()));
  gtk_window_set_title(window, "ZORVEL Overlay");
  gtk_widget_set_app_paintable(panel.window, TRUE);
  if (GdkScreen* screen = gtk_widget_get_screen(panel.window)) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(panel.window, visual);
  }
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_accept_focus(window, FALSE);

  if (panel.layer_shell) {
    gtk_layer_init_for_window(window);
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    // -1: reserves no space and is not pushed aside by other surfaces' zones.
    gtk_layer_set_exclusive_zone(window, -1);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  } else {
    gtk_window_set_keep_above(window, TRUE);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
  gtk_widget_set_name(box, "zorvel-hud");
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), box);

  panel.provider = gtk_css_provider_new();
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(panel.provider, initial_style_sheet.data(),
                                       static_cast<gssize>(initial_style_sheet.size()), &error)) {
    g_clear_error(&error);
    g_object_ref_sink(overlay);
    g_object_unref(overlay);
    return std::unexpected(unavailable("the initial style sheet did not load"));
  }
  GdkScreen* screen = gtk_window_get_screen(window);
  if (screen == nullptr) {
    g_object_ref_sink(overlay);
    g_object_unref(overlay);
    return std::unexpected(unavailable("the overlay window has no screen"));
  }
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(panel.provider), provider_priority);

  panel.title = text_label("ZORVEL · Organisation");
  gtk_style_context_add_class(gtk_widget_get_style_context(panel.title), "title");
  panel.body = text_label("");
  panel.rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  for (GtkWidget* child : {panel.title, panel.body, panel.rows}) {
    pack(box, child);
    g_object_ref(child);
  }

  for (size_t i = 0; i < handle_specs.size(); ++i) {
    GtkWidget* handle = gtk_label_new(handle_specs[i].text);
    gtk_style_context_add_class(gtk_widget_get_style_context(handle), "resize-handle");
    gtk_widget_set_halign(handle, handle_specs[i].halign);
    gtk_widget_set_valign(handle, handle_specs[i].valign);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), handle);
    // The pointer over a handle reaches the window, where dragging is handled.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), handle, TRUE);
    panel.handles[i] = GTK_WIDGET(g_object_ref(handle));
  }

  gtk_container_add(GTK_CONTAINER(panel.window), overlay);

  if (native) {
    // Dragging and resizing read these events on the window itself.
    gtk_widget_add_events(panel.window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    connect_drag_handlers(GTK_WINDOW(panel.window), std::move(native), panel.layer_shell);
  }
  g_signal_connect(panel.window, "delete-event", G_CALLBACK(hide_instead_of_delete), nullptr);
  return panel;
}

Panel::Panel(Panel&& other) noexcept { *this = std::move(other); }

Panel& Panel::operator=(Panel&& other) noexcept {
  if (this != &other) {
    release();
    handles = std::exchange(other.handles, {});
    window = std::exchange(other.window, nullptr);
    title = std::exchange(other.title, nullptr);
    body = std::exchange(other.body, nullptr);
    rows = std::exchange(other.rows, nullptr);
    provider = std::exchange(other.provider, nullptr);
    rows_key = std::move(other.rows_key);
    refresh = std::exchange(other.refresh, std::nullopt);
    layer_shell = other.layer_shell;
    owner_ = other.owner_;
  }
  return *this;
}

Panel::~Panel() { release(); }

void Panel::release() {
  assert((window == nullptr || std::this_thread::get_id() == owner_) && "GTK main thread only");
  if (refresh) g_source_remove(*refresh);
  refresh.reset();
  if (provider != nullptr) {
    if (window != nullptr) {
      if (GdkScreen* screen = gtk_window_get_screen(GTK_WINDOW(window))) {
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider));
      }
    }
    g_object_unref(std::exchange(provider, nullptr));
  }
  if (window != nullptr) gtk_widget_destroy(window);
  for (GtkWidget*& widget : handles) {
    if (widget != nullptr) g_object_unref(std::exchange(widget, nullptr));
  }
  for (GtkWidget** widget : {&title, &body, &rows, &window}) {
    if (*widget != nullptr) g_object_unref(std::exchange(*widget, nullptr));
  }
}

void Panel::apply(const OverlayOptions& options, bool locked) {
  assert(std::this_thread::get_id() == owner_ && "GTK main thread only");
  const std::string sheet = style_sheet(options);
  GError* error = nullptr;
  gtk_css_provider_load_from_data(provider, sheet.data(), static_cast<gssize>(sheet.size()), &error);
  g_clear_error(&error);

  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_widget_set_opacity(window, 1.0);
  gtk_window_set_resizable(gtk_window, !locked);

  const PanelSize size = panel_size(options);
  gtk_widget_set_size_request(window, size.width, size.height);
  gtk_window_resize(gtk_window, size.width, size.height);

  const double scale = text_scale(options);
  set_scale(title, scale);
  set_scale(body, scale);

  if (layer_shell) {
    place_on_wayland_monitor(gtk_window, options.x, options.y);
  } else {
    gtk_window_move(gtk_window, options.x, options.y);
  }

  gtk_widget_show_all(window);
  for (GtkWidget* handle : handles) gtk_widget_set_visible(handle, !locked);
  apply_input_shape(locked);
}

void Panel::apply_input_shape(bool locked) {
  assert(std::this_thread::get_id() == owner_ && "GTK main thread only");
  if (gtk_widget_get_window(window) == nullptr) return;
  cairo_region_t* region = nullptr;
  if (locked) {
    region = cairo_region_create();
  } else {
    const cairo_rectangle_int_t whole{0, 0, std::max(1, gtk_widget_get_allocated_width(window)),
                                      std::max(1, gtk_widget_get_allocated_height(window))};
    region = cairo_region_create_rectangle(&whole);
  }
  gtk_widget_input_shape_combine_region(window, region);
  cairo_region_destroy(region);
}

void place_on_wayland_monitor(GtkWindow* window, std::int32_t x, std::int32_t y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr) return;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  gtk_layer_set_monitor(window, monitor);
  const Margins margins = monitor_margins(x, y, geometry.x, geometry.y);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, margins.left);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, margins.top);
}

}  // namespace zorvel::desktop::overlay
