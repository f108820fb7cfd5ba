#include "overlay/display.h"

#include <gdk/gdkwayland.h>
#include <glib.h>
#include <gtk-layer-shell.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace zorvel::desktop::overlay {
namespace {

bool type_name_contains(GdkDisplay* display, const char* part) {
  return std::strstr(G_OBJECT_TYPE_NAME(display), part) != nullptr;
}

// Asks the compositor itself, on a private event queue so GDK's own queue is
// untouched: the layer-shell library warns on standard error when it finds
// the protocol missing, and that case is an ordinary outcome here.
bool compositor_offers_layer_shell(GdkDisplay* display) {
  if (!GDK_IS_WAYLAND_DISPLAY(display)) return false;
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  if (connection == nullptr) return false;
  wl_event_queue* queue = wl_display_create_queue(connection);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(connection));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  bool found = false;
  static const wl_registry_listener listener{
      [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(data) = true;
      },
      [](void*, wl_registry*, uint32_t) {},
  };
  wl_registry_add_listener(registry, &listener, &found);
  wl_display_roundtrip_queue(connection, queue);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_event_queue_destroy(queue);
  return found;
}

// The X11 display opened by the fallback, kept for later probes of this thread.
thread_local DisplayRef x11_display;

DisplayRef open_x11_display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0' || !g_utf8_validate(name, -1, nullptr)) return {};
  // The display manager keeps the display it opens; the cache holds a reference of its own.
  GdkDisplay* opened = gdk_display_open(name);
  if (opened == nullptr) return {};
  if (!type_name_contains(opened, "X11")) {
    if (opened != gdk_display_get_default()) gdk_display_close(opened);
    return {};
  }
  return DisplayRef::share(opened);
}

std::expected<SurfaceDisplay, base::Error> x11_fallback() {
  if (x11_display && !gdk_display_is_closed(x11_display.get())) {
    return SurfaceDisplay{DisplayRef::share(x11_display.get()), false};
  }
  x11_display = open_x11_display();
  if (!x11_display) {
    return std::unexpected(base::Error{"overlay_compositor_limited",
                                       "the compositor has no layer shell and no X11 display can be opened"});
  }
  return SurfaceDisplay{DisplayRef::share(x11_display.get()), false};
}

}  // namespace

DisplayRef DisplayRef::share(GdkDisplay* display) {
  if (display != nullptr) g_object_ref(display);
  return DisplayRef(display);
}

DisplayRef& DisplayRef::operator=(DisplayRef&& other) noexcept {
  if (this != &other) {
    if (display_ != nullptr) g_object_unref(display_);
    display_ = std::exchange(other.display_, nullptr);
  }
  return *this;
}

DisplayRef::~DisplayRef() {
  if (display_ != nullptr) g_object_unref(display_);
}

bool wayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && type_name_contains(display, "Wayland");
}

std::expected<SurfaceDisplay, base::Error> surface_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(base::Error{"overlay_unavailable", "no default display"});
  if (!wayland()) return SurfaceDisplay{DisplayRef::share(display), false};
  if (compositor_offers_layer_shell(display) && gtk_layer_is_supported()) {
    return SurfaceDisplay{DisplayRef::share(display), true};
  }
  return x11_fallback();
}

std::string_view backend() {
  const auto probed = surface_display();
  if (!probed) return "UNAVAILABLE";
  if (probed->layer_shell) return "Wayland · layer-shell";
  return wayland() ? "XWayland" : "X11";
}

// The display a Wayland probe obtains is released at once; only whether it
// could be had matters.
StartupProbe startup_probe() {
  StartupProbe probe;
  if (wayland()) probe.wayland_limited = !surface_display().has_value();
  probe.backend = backend();
  return probe;
}

}  // namespace zorvel::desktop::overlay
