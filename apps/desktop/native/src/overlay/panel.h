#pragma once
// The HUD window and the widgets later steps fill, drag and resize.
// Everything here runs on the GTK main thread.

#include <gtk/gtk.h>

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "state/native.h"
#include "state/overlay_options.h"
#include "zorvel/base/error.h"

namespace zorvel::desktop::overlay {

class Panel {
public:
  // Builds the window and its widget tree on the display `surface_display`
  // picks; not shown until the first `apply`. With `native` the window takes
  // pointer events for dragging and resizing; without it (the self-test) it
  // cannot be moved. Errors: those of `surface_display`, "overlay_unavailable".
  static std::expected<Panel, base::Error> create(std::shared_ptr<Native> native);

  Panel(Panel&& other) noexcept;
  Panel& operator=(Panel&& other) noexcept;
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
  // Destroys the window and releases every widget.
  ~Panel();

  // Restyles, resizes, places and shows the window; `locked` makes it fixed and
  // click-through. `options.locked` is not read. Never fails.
  void apply(const OverlayOptions& options, bool locked);

  // Title, quality and rows from the current shared state; the rows are
  // rebuilt (and the window resized) only when they changed. Reads `native`,
  // never writes it.
  void update(Native& native);

  // Locked: an empty input region, so the pointer reaches the windows below.
  // Unlocked: the whole window. Does nothing before the window is realised.
  void apply_input_shape(bool locked);

  // Corner handles in the order top-left, top-right, bottom-left, bottom-right.
  std::array<GtkWidget*, 4> handles{};
  GtkWidget* window = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* body = nullptr;
  GtkWidget* rows = nullptr;
  GtkCssProvider* provider = nullptr;
  // Key of the rows last built, kept by the content refresh.
  std::string rows_key;
  // The 100 ms refresh timer while it runs.
  std::optional<guint> refresh;
  bool layer_shell = false;

private:
  Panel() = default;
  void release();

  // The GTK main thread that built the panel; checked in debug builds.
  std::thread::id owner_;
};

// Binds a layer-shell window to the monitor under the global point (x, y) and
// sets its margins so that its top-left corner lands there. No monitor: nothing changes.
void place_on_wayland_monitor(GtkWindow* window, std::int32_t x, std::int32_t y);

}  // namespace zorvel::desktop::overlay
