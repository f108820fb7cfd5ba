// The probes and the layer-shell placement in this process, against a headless
// sway with two outputs (layer shell) and a headless weston (none).
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <fstream>
#include <iterator>
#include <thread>

#include "overlay/display.h"
#include "overlay/panel.h"
#include "state/native.h"
#include "zorvel/base/runtime.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/sway.h"
#include "zorvel/testing/weston.h"

namespace zorvel::desktop::overlay {
namespace {

using namespace std::chrono_literals;
using zorvel::testing::Rgb;

constexpr int output_width = 1280, output_height = 800;

template <typename Predicate>
bool pump_until(Predicate&& predicate, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

GdkDisplay* open_wayland(const std::string& socket) {
  ::setenv("GDK_BACKEND", "wayland", 1);
  GdkDisplay* display = gdk_display_open(socket.c_str());
  // Later X11 fallbacks open their display by name with any backend.
  ::unsetenv("GDK_BACKEND");
  return display;
}

// One compositor of each kind for the whole suite: the layer-shell library
// keeps the globals of the first Wayland display it meets for the process.
class OverlayWaylandTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sway_ = zorvel::testing::SwayCompositor::start(output_width, output_height, "#5a5a5a", 2);
    weston_ = zorvel::testing::WestonCompositor::start();
    x_ = zorvel::testing::XDisplay::start();
    if (!sway_ || !weston_ || !x_) return;
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
      runtime_ = zorvel::testing::make_temp_dir("zorvel-test-runtime");
      ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    ::setenv("NO_AT_BRIDGE", "1", 1);
    if (gdk_display_get_default() == nullptr) {
      ::setenv("WAYLAND_DISPLAY", sway_->socket().c_str(), 1);
      ::setenv("GDK_BACKEND", "wayland", 1);
      gtk_init_check(nullptr, nullptr);
      ::unsetenv("GDK_BACKEND");
      ::unsetenv("WAYLAND_DISPLAY");
      sway_display_ = gdk_display_get_default();
    } else {
      previous_default_ = gdk_display_get_default();
      sway_display_ = open_wayland(sway_->socket());
    }
    if (sway_display_ != nullptr) weston_display_ = open_wayland(weston_->socket());
  }

  static void TearDownTestSuite() {
    if (previous_default_ != nullptr) {
      gdk_display_manager_set_default_display(gdk_display_manager_get(), previous_default_);
    }
    if (!runtime_.empty()) zorvel::testing::run_capture({"rm", "-rf", runtime_});
  }

  void SetUp() override {
    ASSERT_TRUE(sway_) << "sway did not start";
    ASSERT_TRUE(weston_) << "weston did not start";
    ASSERT_TRUE(x_) << "Xvfb did not start";
    ASSERT_NE(sway_display_, nullptr) << "GTK cannot reach sway";
    ASSERT_NE(weston_display_, nullptr) << "GTK cannot reach weston";
  }

  static void use(GdkDisplay* display) { gdk_display_manager_set_default_display(gdk_display_manager_get(), display); }

  static inline std::optional<zorvel::testing::SwayCompositor> sway_;
  static inline std::optional<zorvel::testing::WestonCompositor> weston_;
  static inline std::optional<zorvel::testing::XDisplay> x_;
  static inline GdkDisplay* sway_display_ = nullptr;
  static inline GdkDisplay* weston_display_ = nullptr;
  static inline GdkDisplay* previous_default_ = nullptr;
  static inline std::string runtime_;
};

TEST_F(OverlayWaylandTest, ProbesWithLayerShell) {
  use(sway_display_);
  EXPECT_TRUE(wayland());
  auto probed = surface_display();
  ASSERT_TRUE(probed);
  EXPECT_TRUE(probed->layer_shell);
  EXPECT_EQ(probed->display.get(), sway_display_);
  EXPECT_EQ(backend(), "Wayland · layer-shell");
  const StartupProbe startup = startup_probe();
  EXPECT_EQ(startup.backend, "Wayland · layer-shell");
  EXPECT_FALSE(startup.wayland_limited);
}

TEST_F(OverlayWaylandTest, ProbesWithoutLayerShellFallBackToTheXServer) {
  use(weston_display_);
  EXPECT_TRUE(wayland());

  ::setenv("DISPLAY", x_->name().c_str(), 1);
  auto probed = surface_display();
  ASSERT_TRUE(probed) << probed.error().code;
  EXPECT_FALSE(probed->layer_shell);
  ASSERT_TRUE(probed->display);
  EXPECT_NE(std::strstr(G_OBJECT_TYPE_NAME(probed->display.get()), "X11"), nullptr);
  EXPECT_EQ(backend(), "XWayland");
  EXPECT_EQ(startup_probe().backend, "XWayland");
  EXPECT_FALSE(startup_probe().wayland_limited);

  // The opened display is cached: later probes reuse it, whatever DISPLAY now says.
  ::setenv("DISPLAY", "", 1);
  auto again = surface_display();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->display.get(), probed->display.get());

  // Once it is closed, the cache is renewed from DISPLAY.
  gdk_display_close(probed->display.get());
  for (const auto& value : {std::optional<std::string>(""), std::optional<std::string>(":4999"),
                            std::optional<std::string>()}) {
    if (value) {
      ::setenv("DISPLAY", value->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    auto limited = surface_display();
    ASSERT_FALSE(limited) << value.value_or("(unset)");
    EXPECT_EQ(limited.error().code, "overlay_compositor_limited");
    EXPECT_EQ(backend(), "UNAVAILABLE");
    const StartupProbe startup = startup_probe();
    EXPECT_EQ(startup.backend, "UNAVAILABLE");
    EXPECT_TRUE(startup.wayland_limited);
  }
  ::setenv("DISPLAY", x_->name().c_str(), 1);
  auto renewed = surface_display();
  ASSERT_TRUE(renewed);
  EXPECT_FALSE(renewed->layer_shell);
}

TEST_F(OverlayWaylandTest, HudIsALayerSurfacePlacedOnTheMonitorUnderThePoint) {
  use(sway_display_);
  ASSERT_EQ(gdk_display_get_n_monitors(sway_display_), 2);
  auto created = Panel::create(nullptr);
  ASSERT_TRUE(created) << created.error().code;
  Panel& panel = *created;
  GtkWindow* window = GTK_WINDOW(panel.window);
  ASSERT_TRUE(panel.layer_shell);
  EXPECT_TRUE(gtk_layer_is_layer_window(window));
  EXPECT_EQ(gtk_layer_get_layer(window), GTK_LAYER_SHELL_LAYER_OVERLAY);
  EXPECT_TRUE(gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT));
  EXPECT_TRUE(gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_TOP));
  EXPECT_FALSE(gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT));
  EXPECT_FALSE(gtk_layer_get_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM));
  EXPECT_EQ(gtk_layer_get_exclusive_zone(window), -1);
  EXPECT_EQ(gtk_layer_get_keyboard_mode(window), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);

  struct Case {
    int x, y;
    int monitor;
    int left, top;
  };
  const Case cases[] = {
      {24, 24, 0, 24, 24},   {-50, 10, 0, 0, 10},  {output_width, 0, 1, 0, 0},
      {output_width + 100, 40, 1, 100, 40},
  };
  for (const auto& c : cases) {
    OverlayOptions options;
    options.x = c.x;
    options.y = c.y;
    panel.apply(options, true);
    EXPECT_EQ(gtk_layer_get_monitor(window), gdk_display_get_monitor(sway_display_, c.monitor)) << c.x << "," << c.y;
    EXPECT_EQ(gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_LEFT), c.left) << c.x << "," << c.y;
    EXPECT_EQ(gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_TOP), c.top) << c.x << "," << c.y;
  }

  // The last placement, as the compositor shows it: 100 px into the second output.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(panel.window); }));
  const int left = output_width + 100, top = 40;
  std::optional<zorvel::testing::Screenshot> shot;
  const Rgb desktop{0x5a, 0x5a, 0x5a};
  const auto is_hud = [](Rgb c) { return c.r < 40 && c.g < 45 && c.b < 50; };
  const bool shown = pump_until(
      [&] {
        shot = sway_->capture();
        return shot && shot->width == 2 * output_width && is_hud(shot->at(left + 190, top + 200));
      },
      10s);
  ASSERT_TRUE(shot) << "no screenshot";
  EXPECT_TRUE(shown) << "no HUD at " << left + 190 << "," << top + 200;
  const Rgb outside = shot->at(left - 4, top + 150);
  EXPECT_EQ(outside.r, desktop.r);
  EXPECT_EQ(outside.g, desktop.g);
  EXPECT_EQ(outside.b, desktop.b);
  EXPECT_FALSE(is_hud(shot->at(24 + 190, 24 + 200))) << "the HUD left the first output";
}

// Synthetic pointer events through the HUD's own handlers (headless sway has
// no pointer to drive): positions on a layer surface are surface-local, so
// the drag counts from the origin the surface had when the event was made.
TEST_F(OverlayWaylandTest, LayerSurfaceDragMovesByMarginsAndIgnoresItsOwnMoves) {
  use(sway_display_);
  if (!base::Runtime::started()) base::Runtime::start();
  const std::string config = zorvel::testing::make_temp_dir("zorvel-hud-config");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  auto native = std::make_shared<Native>(Native::Parts{});
  native->preferences.with([](Preferences& p) {
    p.overlay_options.locked = false;
    p.overlay_options.x = 24;
    p.overlay_options.y = 24;
  });
  auto created = Panel::create(native);
  ASSERT_TRUE(created) << created.error().code;
  Panel& panel = *created;
  ASSERT_TRUE(panel.layer_shell);
  GtkWindow* window = GTK_WINDOW(panel.window);
  panel.apply(native->preferences.get().overlay_options, false);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(panel.window); }));
  int wx = 0, wy = 0;
  gtk_window_get_position(window, &wx, &wy);

  auto send = [&](GdkEventType type, double x, double y) {
    GdkEvent* event = gdk_event_new(type);
    GdkWindow* gdk_window = gtk_widget_get_window(panel.window);
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.window = GDK_WINDOW(g_object_ref(gdk_window));
      event->motion.x = event->motion.x_root = x;
      event->motion.y = event->motion.y_root = y;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(gdk_window));
      event->button.button = 1;
      event->button.x = event->button.x_root = x;
      event->button.y = event->button.y_root = y;
    }
    gtk_widget_event(panel.window, event);
    gdk_event_free(event);
  };
  auto margins = [&] {
    return std::pair(gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_LEFT),
                     gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_TOP));
  };

  send(GDK_BUTTON_PRESS, 190, 130);
  // Two events before the compositor has the new margins: both from the old origin.
  send(GDK_MOTION_NOTIFY, 220, 150);
  EXPECT_EQ(margins(), std::pair(54, 44));
  send(GDK_MOTION_NOTIFY, 225, 150);
  EXPECT_EQ(margins(), std::pair(59, 44));
  pump_until([] { return false; }, 200ms);
  // The surface now sits under the still pointer: no further move.
  for (int i = 0; i < 3; ++i) {
    send(GDK_MOTION_NOTIFY, 190, 130);
    EXPECT_EQ(margins(), std::pair(59, 44));
    pump_until([] { return false; }, 60ms);
  }
  // Across onto the second output: its monitor and margins from its origin.
  send(GDK_MOTION_NOTIFY, 190 + output_width, 130);
  EXPECT_EQ(gtk_layer_get_monitor(window), gdk_display_get_monitor(sway_display_, 1));
  EXPECT_EQ(margins(), std::pair(59, 44));
  EXPECT_EQ(native->preferences.get().overlay_options.x, output_width + 59);
  send(GDK_BUTTON_RELEASE, 190 + output_width, 130);

  int after_x = 0, after_y = 0;
  gtk_window_get_position(window, &after_x, &after_y);
  EXPECT_EQ(std::pair(after_x, after_y), std::pair(wx, wy)) << "a window move on a layer surface";
  EXPECT_TRUE(pump_until([&] {
    std::ifstream in(config + "/com.zorvel.app/preferences.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("\"x\": " + std::to_string(output_width + 59)) != std::string::npos ||
           text.find("\"x\":" + std::to_string(output_width + 59)) != std::string::npos;
  })) << "saved on release";
  zorvel::testing::run_capture({"rm", "-rf", config});
}

}  // namespace
}  // namespace zorvel::desktop::overlay
