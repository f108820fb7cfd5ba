// The HUD panel in this process, on a private X server: widget tree, options
// applied to real widgets and styles, click-through, the display probes.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "overlay/display.h"
#include "overlay/panel.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop::overlay {
namespace {

using namespace std::chrono_literals;

// Runs the GTK main loop until the predicate holds or the timeout passes.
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

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

GdkRGBA rgba(int r, int g, int b, double a) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

::testing::AssertionResult same_colour(const GdkRGBA& actual, const GdkRGBA& expected) {
  const double tolerance = 0.002;
  if (std::abs(actual.red - expected.red) < tolerance && std::abs(actual.green - expected.green) < tolerance &&
      std::abs(actual.blue - expected.blue) < tolerance && std::abs(actual.alpha - expected.alpha) < tolerance) {
    return ::testing::AssertionSuccess();
  }
  gchar* a = gdk_rgba_to_string(&actual);
  gchar* e = gdk_rgba_to_string(&expected);
  auto failure = ::testing::AssertionFailure() << a << " instead of " << e;
  g_free(a);
  g_free(e);
  return failure;
}

GdkRGBA style_colour(GtkWidget* widget, const char* property) {
  GdkRGBA* value = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(widget), GTK_STATE_FLAG_NORMAL, property, &value, nullptr);
  GdkRGBA out = value != nullptr ? *value : GdkRGBA{-1, -1, -1, -1};
  if (value != nullptr) gdk_rgba_free(value);
  return out;
}

GtkWidget* hud_box(const Panel& panel) {
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(panel.window));
  return overlay != nullptr ? gtk_bin_get_child(GTK_BIN(overlay)) : nullptr;
}

class OverlayPanelTest : public ::testing::Test {
protected:
  // GTK on an X server of its own, unless this process already runs it on one.
  static void SetUpTestSuite() {
    GdkDisplay* current = gdk_display_get_default();
    if (current != nullptr && GDK_IS_X11_DISPLAY(current)) return;
    display_ = zorvel::testing::XDisplay::start();
    if (!display_) return;
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    if (current == nullptr) {
      gtk_init_check(nullptr, nullptr);
    } else if (GdkDisplay* x11 = gdk_display_open(display_->name().c_str())) {
      gdk_display_manager_set_default_display(gdk_display_manager_get(), x11);
    }
  }

  void SetUp() override {
    ASSERT_TRUE(gdk_display_get_default() != nullptr && GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        << "no X display for GTK";
    auto created = Panel::create(nullptr);
    ASSERT_TRUE(created) << created.error().code << ": " << created.error().message;
    panel_.emplace(std::move(*created));
  }

  void TearDown() override {
    panel_.reset();
    pump_for(50ms);
  }

  static inline std::optional<zorvel::testing::XDisplay> display_;
  std::optional<Panel> panel_;
};

TEST_F(OverlayPanelTest, CreateBuildsTheHiddenWindowAndItsWidgets) {
  const Panel& panel = *panel_;
  GtkWindow* window = GTK_WINDOW(panel.window);
  EXPECT_FALSE(panel.layer_shell);
  EXPECT_FALSE(gtk_widget_get_visible(panel.window));
  EXPECT_STREQ(gtk_window_get_title(window), "ZORVEL Overlay");
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(window));
  EXPECT_FALSE(gtk_window_get_accept_focus(window));
  EXPECT_TRUE(gtk_widget_get_app_paintable(panel.window));
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(panel.window))) {
    EXPECT_EQ(gtk_widget_get_visual(panel.window), visual);
  }
  EXPECT_TRUE(panel.rows_key.empty());
  EXPECT_FALSE(panel.refresh);

  GtkWidget* box = hud_box(panel);
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(gtk_widget_get_name(box), "zorvel-hud");
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 7);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(panel.rows)), 4);
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  ASSERT_EQ(g_list_length(children), 3u);
  EXPECT_EQ(g_list_nth_data(children, 0), panel.title);
  EXPECT_EQ(g_list_nth_data(children, 1), panel.body);
  EXPECT_EQ(g_list_nth_data(children, 2), panel.rows);
  g_list_free(children);

  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(panel.title)), "ZORVEL · Organisation");
  EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(panel.title), "title"));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(panel.body)), "");
  for (GtkWidget* label : {panel.title, panel.body}) {
    EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(label)), 0.0f);
    EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(label)), PANGO_ELLIPSIZE_END);
    EXPECT_EQ(gtk_label_get_max_width_chars(GTK_LABEL(label)), 42);
  }

  struct Handle {
    const char* text;
    GtkAlign halign, valign;
  };
  const Handle expected[] = {{"◤", GTK_ALIGN_START, GTK_ALIGN_START},
                             {"◥", GTK_ALIGN_END, GTK_ALIGN_START},
                             {"◣", GTK_ALIGN_START, GTK_ALIGN_END},
                             {"◢", GTK_ALIGN_END, GTK_ALIGN_END}};
  GtkOverlay* overlay = GTK_OVERLAY(gtk_bin_get_child(GTK_BIN(panel.window)));
  for (size_t i = 0; i < 4; ++i) {
    GtkWidget* handle = panel.handles[i];
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(handle)), expected[i].text);
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(handle), "resize-handle"));
    EXPECT_EQ(gtk_widget_get_halign(handle), expected[i].halign) << i;
    EXPECT_EQ(gtk_widget_get_valign(handle), expected[i].valign) << i;
    EXPECT_EQ(gtk_widget_get_parent(handle), GTK_WIDGET(overlay));
    EXPECT_TRUE(gtk_overlay_get_overlay_pass_through(overlay, handle)) << i;
  }
}

TEST_F(OverlayPanelTest, LockStateDecidesResizingAndHandles) {
  for (const bool locked : {true, false, true}) {
    panel_->apply(OverlayOptions::defaults(), locked);
    EXPECT_TRUE(gtk_widget_get_visible(panel_->window));
    EXPECT_EQ(gtk_window_get_resizable(GTK_WINDOW(panel_->window)), !locked);
    for (GtkWidget* handle : panel_->handles) EXPECT_EQ(gtk_widget_get_visible(handle), !locked);
    EXPECT_EQ(gtk_widget_get_opacity(panel_->window), 1.0);
  }
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(panel_->window); }));
}

TEST_F(OverlayPanelTest, SizeAndTextScaleAreClamped) {
  struct Case {
    double width, height, text_scale;
    int request_width, request_height;
    double scale;
  };
  const Case cases[] = {{10, 5000, 3.0, 40, 2000, 2.5}, {2500.9, 24, 0.1, 2000, 24, 0.5}, {239.7, 260, 1.3, 239, 260, 1.3}};
  for (const auto& c : cases) {
    OverlayOptions options;
    options.width = c.width;
    options.height = c.height;
    options.text_scale = c.text_scale;
    panel_->apply(options, true);
    int width = 0, height = 0;
    gtk_widget_get_size_request(panel_->window, &width, &height);
    EXPECT_EQ(width, c.request_width);
    EXPECT_EQ(height, c.request_height);
    for (GtkWidget* label : {panel_->title, panel_->body}) {
      PangoAttrList* attributes = gtk_label_get_attributes(GTK_LABEL(label));
      ASSERT_NE(attributes, nullptr);
      PangoAttrIterator* iterator = pango_attr_list_get_iterator(attributes);
      auto* scale = reinterpret_cast<PangoAttrFloat*>(pango_attr_iterator_get(iterator, PANGO_ATTR_SCALE));
      ASSERT_NE(scale, nullptr);
      EXPECT_DOUBLE_EQ(scale->value, c.scale);
      pango_attr_iterator_destroy(iterator);
    }
  }
  OverlayOptions options;
  options.width = 239.7;
  options.height = 131.2;
  panel_->apply(options, true);
  EXPECT_TRUE(pump_until([&] {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(panel_->window), &width, &height);
    return width == 239 && height == 131;
  }));
}

// GTK's own CSS engine reads the sheet: what it computes is what the HUD draws,
// also when the C locale writes a decimal comma.
TEST_F(OverlayPanelTest, StyleSheetReachesTheWidgetsInEveryLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "fr_FR.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale << " (scripts/setup.sh generates it)";
    OverlayOptions options;
    options.background = "#204060";
    options.opacity = 0.55;
    options.text = "#abcdef";
    options.border = "#123456";
    options.font = "monospace";
    panel_->apply(options, false);
    GtkWidget* box = hud_box(*panel_);
    EXPECT_TRUE(same_colour(style_colour(box, "background-color"), rgba(0x20, 0x40, 0x60, 0.55))) << locale;
    EXPECT_TRUE(same_colour(style_colour(box, "border-top-color"), rgba(0x12, 0x34, 0x56, 1))) << locale;
    EXPECT_TRUE(same_colour(style_colour(panel_->title, "color"), rgba(0xab, 0xcd, 0xef, 1))) << locale;
    EXPECT_TRUE(same_colour(style_colour(panel_->body, "color"), rgba(0xab, 0xcd, 0xef, 1))) << locale;
    EXPECT_TRUE(same_colour(style_colour(panel_->handles[0], "color"), rgba(0x12, 0x34, 0x56, 1))) << locale;

    options.show_background = false;
    options.show_border = false;
    panel_->apply(options, false);
    EXPECT_EQ(style_colour(box, "background-color").alpha, 0.0) << locale;
    EXPECT_EQ(style_colour(box, "border-top-color").alpha, 0.0) << locale;
    EXPECT_TRUE(same_colour(style_colour(panel_->handles[3], "color"), rgba(0x12, 0x34, 0x56, 1))) << locale;
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(OverlayPanelTest, LockedHudLetsClicksThroughToTheWindowBelow) {
  GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(below), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(below), 600, 400);
  gtk_widget_add_events(below, GDK_BUTTON_PRESS_MASK);
  int presses = 0;
  g_signal_connect(below, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     ++*static_cast<int*>(data);
                     return FALSE;
                   }),
                   &presses);
  gtk_widget_show_all(below);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(below); }));
  pump_for(200ms);

  const auto click = [&](bool locked) {
    OverlayOptions options;
    options.x = 50;
    options.y = 50;
    panel_->apply(options, locked);
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(panel_->window); }));
    pump_for(200ms);
    const int before = presses;
    zorvel::testing::run_capture({"xdotool", "mousemove", "150", "150", "click", "1"}, 10s);
    pump_for(500ms);
    return presses - before;
  };
  // Xvfb's test pointer may deliver one click as two presses: count only whether any arrived.
  EXPECT_GT(click(true), 0) << "a locked HUD must not catch the pointer";
  EXPECT_EQ(click(false), 0) << "an unlocked HUD takes the pointer over its whole window";
  EXPECT_GT(click(true), 0);
  gtk_widget_destroy(below);
}

TEST_F(OverlayPanelTest, ClosingTheWindowOnlyHidesIt) {
  panel_->apply(OverlayOptions::defaults(), true);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(panel_->window); }));
  gtk_window_close(GTK_WINDOW(panel_->window));
  EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_visible(panel_->window); }));
  EXPECT_TRUE(GTK_IS_WINDOW(panel_->window));
  panel_->apply(OverlayOptions::defaults(), true);
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(panel_->window); }));
}

TEST_F(OverlayPanelTest, InputShapeBeforeRealisationIsLeftAlone) {
  EXPECT_EQ(gtk_widget_get_window(panel_->window), nullptr);
  panel_->apply_input_shape(true);
  panel_->apply_input_shape(false);
  EXPECT_EQ(gtk_widget_get_window(panel_->window), nullptr);
}

TEST_F(OverlayPanelTest, ProbesOnAnX11Session) {
  EXPECT_FALSE(wayland());
  auto probed = surface_display();
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->display.get(), gdk_display_get_default());
  EXPECT_FALSE(probed->layer_shell);
  EXPECT_EQ(backend(), "X11");
}

}  // namespace
}  // namespace zorvel::desktop::overlay
