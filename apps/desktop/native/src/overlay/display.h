#pragma once
// Where the HUD window goes: a layer-shell surface on a Wayland compositor that
// offers it, otherwise an ordinary keep-above X11 window (on a Wayland session,
// the X server named by DISPLAY). GTK main thread only.

#include <gdk/gdk.h>

#include <expected>
#include <string_view>
#include <utility>

#include "zorvel/base/error.h"

namespace zorvel::desktop::overlay {

// An owned reference to a GDK display.
class DisplayRef {
public:
  DisplayRef() = default;
  // Takes a new reference to `display`.
  static DisplayRef share(GdkDisplay* display);
  DisplayRef(const DisplayRef&) = delete;
  DisplayRef& operator=(const DisplayRef&) = delete;
  DisplayRef(DisplayRef&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}
  DisplayRef& operator=(DisplayRef&& other) noexcept;
  ~DisplayRef();

  GdkDisplay* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }

private:
  explicit DisplayRef(GdkDisplay* display) : display_(display) {}
  GdkDisplay* display_ = nullptr;
};

struct SurfaceDisplay {
  DisplayRef display;
  bool layer_shell = false;
};

// True when a default GDK display exists and it is a Wayland display.
bool wayland();

// The display for the HUD and whether it is to be a layer-shell surface.
// Errors: "overlay_unavailable" (no display), "overlay_compositor_limited"
// (Wayland without layer shell and no X11 display to fall back to).
// The X11 fallback's display is cached per thread and reused while open.
std::expected<SurfaceDisplay, base::Error> surface_display();

// "Wayland · layer-shell", "XWayland", "X11" or "UNAVAILABLE"; keeps no display.
std::string_view backend();

// What the shell's start-up keeps for diagnostics: the backend label, and
// whether this is a Wayland session where the HUD has nowhere to go (no layer
// shell and no X11 display). Creates no window.
struct StartupProbe {
  std::string_view backend;
  bool wayland_limited = false;
};
StartupProbe startup_probe();

}  // namespace zorvel::desktop::overlay
