#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "app_impl.h"
#include "main_thread_internal.h"
#include "page_scripts.h"
#include "window_impl.h"
#include "zorvel/webshell/grant.h"

namespace zorvel::webshell {

namespace {

const std::string kGone = "the window was destroyed";

GdkWindowEdge to_gdk(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

int scale_of(const Window::Impl& w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); }

int to_logical(int physical, int scale) { return static_cast<int>(std::lround(static_cast<double>(physical) / scale)); }

// The window-manager frame, or the window itself before it is mapped.
GdkRectangle frame_of(const Window::Impl& w) {
  GdkRectangle rect{};
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (gdk != nullptr) {
    gdk_window_get_frame_extents(gdk, &rect);
  } else {
    gtk_window_get_position(w.window, &rect.x, &rect.y);
    gtk_window_get_size(w.window, &rect.width, &rect.height);
  }
  return rect;
}

// --- GtkWindow signals -----------------------------------------------------

std::shared_ptr<Window> owner(gpointer data) { return static_cast<Window::Impl*>(data)->self.lock(); }

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Window::Impl*>(data)->notify_geometry();
  return FALSE;
}

// The maximised state settles after the configure that resized the window:
// the page hears of the size again, so that its reading of the state is current.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
    auto* impl = static_cast<Window::Impl*>(data);
    impl->last_size.reset();
    impl->notify_geometry();
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto window = owner(data)) {
    window->impl().app->handle_window_event(window, WindowEvent{.kind = WindowEvent::Kind::CloseRequested});
  }
  return FALSE;  // the close goes on
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  if (auto window = owner(data)) {
    window->impl().app->handle_window_event(
        window, WindowEvent{.kind = WindowEvent::Kind::Focused, .focused = event->in != 0});
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  auto window = impl->self.lock();
  if (!window) return;
  impl->alive.store(false);
  if (impl->content != nullptr) {
    g_signal_handlers_disconnect_by_data(impl->content, impl);
    g_object_unref(impl->content);
    impl->content = nullptr;
  }
  impl->view = nullptr;
  impl->window = nullptr;
  impl->page_listeners.clear();
  impl->app->handle_window_event(window, WindowEvent{.kind = WindowEvent::Kind::Destroyed});
  impl->app->window_destroyed(*window);
}

}  // namespace

// --- Window::Impl ------------------------------------------------------------

void Window::Impl::post(std::function<void(Impl&)> fn) {
  auto window = self.lock();
  if (!window) return;
  run_on_main([window = std::move(window), fn = std::move(fn)] {
    if (window->impl().window != nullptr) fn(window->impl());
  });
}

std::string Window::Impl::delivery_script(const std::string& event, const std::string& payload_json) const {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (view == nullptr) return {};
  std::vector<std::uint64_t> ids;
  for (const auto& [id, name] : page_listeners) {
    if (name == event) ids.push_back(id);
  }
  if (ids.empty()) return {};
  return detail::deliver_event_script(detail::event_detail(event, ids, payload_json));
}

void Window::Impl::run_in_bridge_world(const std::string& script) {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (view == nullptr || script.empty()) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), detail::kBridgeWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Window::Impl::notify_geometry() {
  ZORVEL_ASSERT_MAIN_THREAD();
  auto window_ptr = self.lock();
  if (!window_ptr || window == nullptr) return;
  Window& w = *window_ptr;
  if (auto position = w.outer_position(); position && position != last_position) {
    last_position = *position;
    app->queue_page_event(label, "shell:window-moved",
                          nlohmann::json{{"x", position->x}, {"y", position->y}}.dump());
    app->handle_window_event(window_ptr, WindowEvent{.kind = WindowEvent::Kind::Moved, .position = *position});
  }
  if (auto size = w.inner_size(); size && size != last_size) {
    last_size = *size;
    app->queue_page_event(label, "shell:window-resized",
                          nlohmann::json{{"width", size->width}, {"height", size->height}}.dump());
    app->handle_window_event(window_ptr, WindowEvent{.kind = WindowEvent::Kind::Resized, .size = *size});
  }
}

// --- Window ------------------------------------------------------------------

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

const std::string& Window::label() const { return impl_->label; }
bool Window::is_alive() const { return impl_->alive.load(); }

GtkWindow* Window::gtk_window() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  return impl_->window;
}

WebKitWebView* Window::web_view() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  return impl_->view;
}

void Window::show() {
  impl_->post([](Impl& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}
void Window::hide() {
  impl_->post([](Impl& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}
void Window::present() {
  impl_->post([](Impl& w) { gtk_window_present(w.window); });
}
void Window::focus() {
  impl_->post([](Impl& w) {
    gtk_window_present_with_time(w.window, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
  });
}
void Window::minimize() {
  impl_->post([](Impl& w) { gtk_window_iconify(w.window); });
}
void Window::unminimize() {
  impl_->post([](Impl& w) { gtk_window_deiconify(w.window); });
}
void Window::maximize() {
  impl_->post([](Impl& w) { gtk_window_maximize(w.window); });
}
void Window::unmaximize() {
  impl_->post([](Impl& w) { gtk_window_unmaximize(w.window); });
}
void Window::toggle_maximize() {
  impl_->post([](Impl& w) {
    if (gtk_window_is_maximized(w.window)) {
      gtk_window_unmaximize(w.window);
    } else {
      gtk_window_maximize(w.window);
    }
  });
}
void Window::close() {
  impl_->post([](Impl& w) { gtk_window_close(w.window); });
}
void Window::set_size(PhysicalSize inner) {
  impl_->post([inner](Impl& w) {
    const int scale = scale_of(w);
    gtk_window_resize(w.window, std::max(1, to_logical(inner.width, scale)), std::max(1, to_logical(inner.height, scale)));
  });
}
void Window::set_min_size(PhysicalSize inner) {
  impl_->post([inner](Impl& w) {
    const int scale = scale_of(w);
    GdkGeometry geometry{};
    geometry.min_width = std::max(1, to_logical(inner.width, scale));
    geometry.min_height = std::max(1, to_logical(inner.height, scale));
    gtk_window_set_geometry_hints(w.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  });
}
void Window::set_position(PhysicalPosition outer) {
  impl_->post([outer](Impl& w) {
    const int scale = scale_of(w);
    gtk_window_move(w.window, to_logical(outer.x, scale), to_logical(outer.y, scale));
  });
}
void Window::set_always_on_top(bool on_top) {
  impl_->post([on_top](Impl& w) { gtk_window_set_keep_above(w.window, on_top); });
}

std::expected<bool, std::string> Window::is_maximized() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  return gtk_window_is_maximized(impl_->window) != FALSE;
}

std::expected<bool, std::string> Window::is_minimized() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(impl_->window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::expected<bool, std::string> Window::is_visible() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  return gtk_widget_get_visible(GTK_WIDGET(impl_->window)) != FALSE;
}

std::expected<bool, std::string> Window::is_focused() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  return gtk_window_is_active(impl_->window) != FALSE;
}

std::expected<PhysicalSize, std::string> Window::inner_size() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  int width = 0;
  int height = 0;
  gtk_window_get_size(impl_->window, &width, &height);
  const int scale = scale_of(*impl_);
  return PhysicalSize{width * scale, height * scale};
}

std::expected<PhysicalSize, std::string> Window::outer_size() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  const GdkRectangle frame = frame_of(*impl_);
  const int scale = scale_of(*impl_);
  return PhysicalSize{frame.width * scale, frame.height * scale};
}

std::expected<PhysicalPosition, std::string> Window::inner_position() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  int x = 0;
  int y = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(impl_->window))) {
    gdk_window_get_origin(gdk, &x, &y);
  } else {
    gtk_window_get_position(impl_->window, &x, &y);
  }
  const int scale = scale_of(*impl_);
  return PhysicalPosition{x * scale, y * scale};
}

std::expected<PhysicalPosition, std::string> Window::outer_position() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  const GdkRectangle frame = frame_of(*impl_);
  const int scale = scale_of(*impl_);
  return PhysicalPosition{frame.x * scale, frame.y * scale};
}

std::expected<double, std::string> Window::scale_factor() const {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  return static_cast<double>(scale_of(*impl_));
}

std::expected<void, std::string> Window::start_dragging() {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  const Impl::Press press = impl_->press;
  if (!press.held) return std::unexpected(std::string("no pointer button is held on the window"));
  gtk_window_begin_move_drag(impl_->window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  impl_->press.held = false;  // the window manager has the button now: one drag per press
  return {};
}

std::expected<void, std::string> Window::start_resize_dragging(ResizeEdge edge) {
  ZORVEL_ASSERT_MAIN_THREAD();
  if (impl_->window == nullptr) return std::unexpected(kGone);
  const Impl::Press press = impl_->press;
  if (!press.held) return std::unexpected(std::string("no pointer button is held on the window"));
  gtk_window_begin_resize_drag(impl_->window, to_gdk(edge), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
  impl_->press.held = false;
  return {};
}

void Window::emit(std::string_view event, std::string_view payload_json) {
  if (!detail::is_json(payload_json)) {
    std::fprintf(stderr, "[webshell] event %s dropped: the payload is not JSON\n", std::string(event).c_str());
    return;
  }
  impl_->app->queue_page_event(impl_->label, std::string(event), std::string(payload_json));
}

// --- creation ----------------------------------------------------------------

namespace detail {

std::expected<std::string, std::string> page_url(std::string_view url) {
  if (is_app_url(url)) return std::string(url);
  if (url.find(':') != std::string_view::npos || url.starts_with("//")) {
    return std::unexpected("the page " + std::string(url) + " is not of the app's origin");
  }
  std::string out(kAppOrigin);
  if (!url.starts_with('/')) out += '/';
  out += url;
  return out;
}

bool navigation_allowed(std::string_view uri) {
  return is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

std::optional<GdkRGBA> background_of(const WindowConfig& config) {
  GdkRGBA colour;
  if (config.background_color.empty() || !gdk_rgba_parse(&colour, config.background_color.c_str())) return std::nullopt;
  return colour;
}

namespace {

// The window itself is drawn in the colour from its first frame: until the
// page's process has painted, the view draws nothing over it.
void paint_background(GtkWindow* window, const GdkRGBA& colour) {
  const auto channel = [](double value) { return std::to_string(static_cast<int>(std::lround(value * 255))); };
  const std::string css = "window { background-color: rgb(" + channel(colour.red) + "," + channel(colour.green) + "," +
                          channel(colour.blue) + "); }";
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(provider);
}

// The configured size, no larger than the work area of the monitor the
// window opens on (never below the minimum size): on a shorter screen an
// undecorated window would reach past its bottom, and without a window
// manager nothing would shrink it. Logical pixels.
std::pair<int, int> default_size_within_work_area(const WindowConfig& config) {
  int width = std::max(1, config.width);
  int height = std::max(1, config.height);
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {width, height};
  GdkMonitor* monitor = config.x && config.y ? gdk_display_get_monitor_at_point(display, *config.x, *config.y)
                                             : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {width, height};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width > 0) width = std::max(std::min(width, area.width), config.min_width.value_or(1));
  if (area.height > 0) height = std::max(std::min(height, area.height), config.min_height.value_or(1));
  return {width, height};
}

}  // namespace

std::expected<std::shared_ptr<Window>, std::string> create_window(App::Impl& app, const WindowConfig& config) {
  ZORVEL_ASSERT_MAIN_THREAD();
  auto url = page_url(config.url);
  if (!url) return std::unexpected(url.error());

  auto impl = std::make_unique<Window::Impl>();
  Window::Impl* w = impl.get();
  w->app = &app;
  w->label = config.label;
  w->config = config;
  auto window = std::make_shared<Window>(std::move(impl));
  w->self = window;

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (app.gtk_app != nullptr) gtk_window_set_application(w->window, app.gtk_app);
  gtk_window_set_title(w->window, config.title.c_str());
  const auto [width, height] = default_size_within_work_area(config);
  gtk_window_set_default_size(w->window, width, height);
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = std::max(1, config.min_width.value_or(1));
    geometry.min_height = std::max(1, config.min_height.value_or(1));
    gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w->window, config.decorations);
  gtk_window_set_resizable(w->window, config.resizable);
  gtk_window_set_keep_above(w->window, config.always_on_top);
  gtk_window_set_focus_on_map(w->window, config.focused);
  if (config.center) {
    gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  } else if (config.x && config.y) {
    gtk_window_move(w->window, *config.x, *config.y);
  }
  if (config.maximized) gtk_window_maximize(w->window);
  if (auto background = background_of(config)) paint_background(w->window, *background);

  w->view = create_web_view(*w);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);

  w->alive.store(true);
  gtk_widget_show(GTK_WIDGET(w->view));
  // The load first: it launches the page's processes, which then start
  // while the window is realised and mapped.
  webkit_web_view_load_uri(w->view, url->c_str());
  if (config.visible) gtk_widget_show(GTK_WIDGET(w->window));
  return window;
}

}  // namespace detail

}  // namespace zorvel::webshell
