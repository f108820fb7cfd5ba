#pragma once
// The shell's state behind Window. GTK thread only unless said otherwise.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge_parts.h"

#include "zorvel/webshell/app.h"
#include "zorvel/webshell/context.h"
#include "zorvel/webshell/window.h"

namespace zorvel::webshell {

struct Window::Impl {
  App::Impl* app = nullptr;
  std::string label;  // immutable
  WindowConfig config;  // immutable
  std::weak_ptr<Window> self;  // set once at creation
  std::atomic<bool> alive{false};

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;

  // The page's event listeners: listener id -> event name. Cleared when a
  // new document commits.
  std::map<std::uint64_t, std::string> page_listeners;
  // The long page message arriving in parts. Cleared with the listeners.
  detail::BridgeParts parts;

  // The last primary-button press on the page, for window drags.
  struct Press {
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
    bool held = false;
  };
  Press press;

  std::optional<PhysicalPosition> last_position;
  std::optional<PhysicalSize> last_size;

  // Runs `fn` with this window on the GTK thread if it is still alive. Any thread.
  void post(std::function<void(Impl&)> fn);
  // The script that hands an event to this page, "" when it does not listen.
  std::string delivery_script(const std::string& event, const std::string& payload_json) const;
  // Runs delivery scripts in the page's bridge world.
  void run_in_bridge_world(const std::string& script);
  void notify_geometry();
};

namespace detail {

// The colour a window and its view show until the page paints, when the
// config names one that parses.
std::optional<GdkRGBA> background_of(const WindowConfig& config);

// Creates a window of `config` with its web view and loads its page.
std::expected<std::shared_ptr<Window>, std::string> create_window(App::Impl& app, const WindowConfig& config);

// The address of a window's page, or an error for a page outside the app.
std::expected<std::string, std::string> page_url(std::string_view url);
// Whether the view may go to `uri`: the app's origin, or an empty frame.
bool navigation_allowed(std::string_view uri);

// Web view pieces (web_view.cpp).
WebKitWebView* create_web_view(Window::Impl& window);
// The web context of every view of the app, once per process: the app's
// scheme, and WebKit's stored data in private directories named after the
// app's identifier under the user's data and cache directories.
WebKitWebContext* create_web_context(const std::string& identifier, const AssetResolver* resolver);

// Automation (automation.cpp): lets WebDriver sessions start on the default
// web context and drive `App::Impl::automation_window`'s view. GTK thread,
// before the windows exist.
void allow_automation(App::Impl& app);
// Whether this window's view is the one automation drives.
bool automated(const Window::Impl& window);

}  // namespace detail

}  // namespace zorvel::webshell
