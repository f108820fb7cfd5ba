#pragma once
// A shell window: a GtkWindow holding the web view of one page.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zorvel::webshell {

// Physical pixels: logical pixels times the window's scale factor.
struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// What the native window-event handler receives, on the GTK thread.
struct WindowEvent {
  enum class Kind { Moved, Resized, CloseRequested, Destroyed, Focused };
  Kind kind;
  PhysicalPosition position;  // Moved: the new outer position
  PhysicalSize size;          // Resized: the new inner size
  bool focused = false;       // Focused: gained (true) or lost (false)
};

enum class ResizeEdge { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

class Window {
public:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Any thread.
  const std::string& label() const;
  bool is_alive() const;  // false once the window was destroyed

  // GTK thread only (asserted); nullptr once destroyed.
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

  // Requests: any thread; posted to the GTK loop when called elsewhere.
  // A destroyed window ignores them. Sizes and positions in physical pixels.
  void show();
  void hide();
  void present();
  void focus();
  void minimize();
  void unminimize();
  void maximize();
  void unmaximize();
  void toggle_maximize();
  void close();  // as the user closing it: close requested, then destroyed
  void set_size(PhysicalSize inner);
  void set_min_size(PhysicalSize inner);
  void set_position(PhysicalPosition outer);
  void set_always_on_top(bool on_top);

  // Queries: GTK thread only (asserted); an error text once destroyed.
  std::expected<bool, std::string> is_maximized() const;
  std::expected<bool, std::string> is_minimized() const;
  std::expected<bool, std::string> is_visible() const;
  std::expected<bool, std::string> is_focused() const;
  std::expected<PhysicalSize, std::string> inner_size() const;
  std::expected<PhysicalSize, std::string> outer_size() const;
  std::expected<PhysicalPosition, std::string> inner_position() const;
  std::expected<PhysicalPosition, std::string> outer_position() const;
  std::expected<double, std::string> scale_factor() const;

  // Starts a window-manager move or resize with the pointer of the page's
  // last primary-button press. GTK thread only.
  std::expected<void, std::string> start_dragging();
  std::expected<void, std::string> start_resize_dragging(ResizeEdge edge);

  // Emits `event` to this window's page only (not to native listeners).
  // Any thread; the payload must be JSON text.
  void emit(std::string_view event, std::string_view payload_json);

  // The shell's own state; its type is private to the shell.
  Impl& impl() { return *impl_; }

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvel::webshell
