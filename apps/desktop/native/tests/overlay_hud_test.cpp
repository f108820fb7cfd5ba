// The HUD in this process on a private X server, driven through its commands:
// when it shows and hides, its refresh, the size rules, what the commands
// store, save and announce, and what its labels say.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/overlay_commands.h"
#include "commands/preferences_commands.h"
#include "overlay/panel.h"
#include "overlay/visibility.h"
#include "state/native.h"
#include "tasks/overlay_refresh.h"
#include "zorvel/base/runtime.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

template <typename Predicate>
bool pump_until(Predicate&& predicate, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}
void pump_for(std::chrono::milliseconds d) { pump_until([] { return false; }, d); }

const base::Uuid kOps = *base::Uuid::parse("11111111-1111-4111-8111-111111111111");

struct Emitted {
  std::string event;
  json payload;
  bool lock_free;  // the preferences lock could be taken while it was emitted
};

class OverlayHudTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    display_ = zorvel::testing::XDisplay::start();
    if (!display_) return;
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    gtk_init_check(nullptr, nullptr);
    if (!base::Runtime::started()) base::Runtime::start();
  }

  void SetUp() override {
    ASSERT_TRUE(gdk_display_get_default() != nullptr && GDK_IS_X11_DISPLAY(gdk_display_get_default()));
    config_home_ = zorvel::testing::make_temp_dir("zorvel-hud-config");
    ::setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
    native_ = std::make_shared<Native>(Native::Parts{.on_emit = [this](std::string_view event,
                                                                                std::string_view payload) {
      // Another thread tries the lock: held here, it would wait.
      auto probe = std::async(std::launch::async, [this] { (void)native_->preferences.get(); });
      const bool free = probe.wait_for(1s) == std::future_status::ready;
      std::lock_guard lock(mutex_);
      emitted_.push_back({std::string(event), json::parse(payload), free});
    }});
  }

  void TearDown() override {
    (void)overlay::show("HIDDEN", native_, true);
    pump_for(20ms);
    fs::remove_all(config_home_);
  }

  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  void set_size(double width, double height, bool locked = false) {
    native_->preferences.with([&](Preferences& p) {
      p.overlay_options.width = width;
      p.overlay_options.height = height;
      p.overlay_options.locked = locked;
    });
  }
  OverlayOptions options() const { return native_->preferences.get().overlay_options; }
  fs::path preferences_file() const { return fs::path(config_home_) / "com.zorvel.app" / "preferences.json"; }

  CommandResult run(InlineReply reply) {
    if (auto* done = std::get_if<CommandResult>(&reply)) return *done;
    auto task = std::move(std::get<boost::asio::awaitable<CommandResult>>(reply));
    return boost::asio::co_spawn(base::Runtime::get().executor(), std::move(task), boost::asio::use_future).get();
  }

  static std::vector<std::string> row_texts(const overlay::Panel& panel) {
    std::vector<std::string> texts;
    GList* children = gtk_container_get_children(GTK_CONTAINER(panel.rows));
    for (GList* c = children; c != nullptr; c = c->next) texts.push_back(gtk_label_get_text(GTK_LABEL(c->data)));
    g_list_free(children);
    return texts;
  }

  static inline std::optional<zorvel::testing::XDisplay> display_;
  std::string config_home_;
  std::shared_ptr<Native> native_;
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

TEST_F(OverlayHudTest, ShowHideAndCloseFollowTheModeAndStopTheTimer) {
  ASSERT_TRUE(overlay::show("HIDDEN", native_, true));
  EXPECT_EQ(overlay::current_panel(), nullptr) << "hiding never builds a window";

  ASSERT_TRUE(overlay::show("STANDARD", native_, true));
  overlay::Panel* panel = overlay::current_panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->refresh);
  const guint timer = *panel->refresh;
  ASSERT_TRUE(overlay::show("STANDARD", native_, true));
  EXPECT_EQ(overlay::current_panel(), panel);
  EXPECT_EQ(panel->refresh, timer) << "a second show adds no timer";
  EXPECT_TRUE(gtk_widget_get_visible(panel->window));

  ASSERT_TRUE(overlay::show("HIDDEN", native_, true));
  EXPECT_FALSE(gtk_widget_get_visible(panel->window));
  EXPECT_FALSE(panel->refresh);
  ASSERT_TRUE(overlay::show("hidden", native_, true));
  EXPECT_TRUE(gtk_widget_get_visible(panel->window)) << "only the exact text hides";
  EXPECT_TRUE(panel->refresh);

  // Closed by the window manager: hidden, kept, and its timer stops.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(panel->window); }));
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(panel->window)));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_FALSE(gtk_widget_get_visible(panel->window));
  EXPECT_EQ(overlay::current_panel(), panel);
  EXPECT_TRUE(pump_until([&] { return !panel->refresh; }, 1s)) << "the timer runs on behind a closed HUD";
  ASSERT_TRUE(overlay::show("STANDARD", native_, false));
  EXPECT_TRUE(gtk_widget_get_visible(panel->window));
  EXPECT_TRUE(panel->refresh);
}

TEST_F(OverlayHudTest, UnlockedShowEnlargesASmallHudInMemoryOnly) {
  struct Case {
    double width, height;
    bool locked;
    double want_width, want_height;
    bool announced;
  };
  const Case cases[] = {
      {200, 300, false, 380, 300, true}, {240, 100, false, 240, 100, false}, {500, 90, false, 500, 180, true},
      {100, 50, true, 100, 50, false},
  };
  for (const Case& c : cases) {
    set_size(c.width, c.height, c.locked);
    emitted_.clear();
    ASSERT_TRUE(overlay::show("STANDARD", native_, c.locked));
    EXPECT_EQ(options().width, c.want_width) << c.width << "x" << c.height;
    EXPECT_EQ(options().height, c.want_height) << c.width << "x" << c.height;
    const auto events = emitted();
    ASSERT_EQ(events.size(), c.announced ? 1u : 0u) << c.width << "x" << c.height;
    if (c.announced) {
      EXPECT_EQ(events[0].event, "preferences-updated");
      EXPECT_EQ(events[0].payload["overlay_options"]["width"], c.want_width);
      EXPECT_TRUE(events[0].lock_free) << "emitted under the preferences lock";
    }
  }
  // The locked 100 × 50 HUD asks for that size (its content may ask for more).
  int width = 0, height = 0;
  gtk_widget_get_size_request(overlay::current_panel()->window, &width, &height);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 50);
  EXPECT_FALSE(fs::exists(preferences_file()));
}

TEST_F(OverlayHudTest, OverlayCommandStoresOptionsWithTheGivenLock) {
  OverlayOptions given;
  given.locked = true;
  given.x = 300;
  ASSERT_EQ(overlay_commands::overlay(native_, "STANDARD", false, given), null_result());
  EXPECT_FALSE(options().locked);
  EXPECT_EQ(options().x, 300);
  overlay::Panel* panel = overlay::current_panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(panel->window))) << "shown unlocked";

  // No options: the stored lock stays, the HUD follows the argument.
  native_->preferences.with([](Preferences& p) { p.overlay_options.locked = true; });
  ASSERT_EQ(overlay_commands::overlay(native_, "STANDARD", false, std::nullopt), null_result());
  EXPECT_TRUE(options().locked);
  EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(panel->window)));

  given.x = 77;
  ASSERT_EQ(overlay_commands::overlay(native_, "HIDDEN", true, given), null_result());
  EXPECT_EQ(options().x, 77);
  EXPECT_FALSE(gtk_widget_get_visible(panel->window));
  EXPECT_FALSE(fs::exists(preferences_file())) << "the command writes no file";
}

// Options `save_preferences` refuses would make every later save of the
// page's record fail: refused here, nothing stored, nothing shown.
TEST_F(OverlayHudTest, OverlayCommandRefusesOptionsASaveWouldRefuse) {
  struct Case {
    double width, height, text_scale;
  };
  const Case cases[] = {{30, 260, 1}, {380, 2001, 1}, {380, 260, 2.6}, {NAN, 260, 1}, {380, 260, INFINITY}};
  const OverlayOptions before = options();
  overlay::Panel* const panel_before = overlay::current_panel();
  for (const Case& c : cases) {
    OverlayOptions given;
    given.width = c.width;
    given.height = c.height;
    given.text_scale = c.text_scale;
    const auto result = overlay_commands::overlay(native_, "STANDARD", false, given);
    ASSERT_FALSE(result) << c.width << " " << c.height << " " << c.text_scale;
    EXPECT_EQ(result.error().code, "invalid_preferences");
    EXPECT_EQ(options(), before);
  }
  EXPECT_EQ(overlay::current_panel(), panel_before) << "nothing is shown";
  EXPECT_TRUE(preferences_commands::check_preferences(native_->preferences.get()));
  OverlayOptions edge;
  edge.width = 40;
  edge.height = 24;
  edge.text_scale = 2.5;
  EXPECT_EQ(overlay_commands::overlay(native_, "HIDDEN", true, edge), null_result());
  EXPECT_TRUE(preferences_commands::check_preferences(native_->preferences.get()));
}

TEST_F(OverlayHudTest, DimensionsAndContentHeightRules) {
  set_size(380, 260, false);
  ASSERT_EQ(overlay_commands::overlay_dimensions(*native_, 10, 5000), null_result());
  EXPECT_EQ(options().width, 40);
  EXPECT_EQ(options().height, 2000);
  auto events = emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["overlay_options"]["height"], 2000.0);
  EXPECT_TRUE(events[0].lock_free);

  set_size(380, 260, true);
  ASSERT_EQ(overlay_commands::overlay_dimensions(*native_, 500, 500), null_result());
  EXPECT_EQ(options().width, 380);
  EXPECT_EQ(emitted().size(), 1u) << "a locked HUD keeps its size, unannounced";

  for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
    EXPECT_EQ(overlay_commands::overlay_dimensions(*native_, bad, 100).error().code, "invalid_preferences");
    EXPECT_EQ(overlay_commands::overlay_dimensions(*native_, 100, bad).error().code, "invalid_preferences");
    EXPECT_EQ(overlay_commands::overlay_content_height(*native_, bad).error().code, "invalid_preferences");
  }
  for (double fine : {0.0, -5.0, 1e9}) EXPECT_EQ(overlay_commands::overlay_content_height(*native_, fine), null_result());
  EXPECT_EQ(emitted().size(), 1u);
  EXPECT_FALSE(fs::exists(preferences_file()));
}

TEST_F(OverlayHudTest, PositionIsKeptOnScreenSavedAndAnnouncedOnce) {
  native_->preferences.with([](Preferences& p) { p.overlay_options.locked = true; });
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);

  ASSERT_EQ(run(overlay_commands::overlay_position(native_, 200, 150)), null_result());
  EXPECT_EQ(options().x, 200);
  std::ifstream in(preferences_file());
  const json saved = json::parse(in);
  EXPECT_EQ(saved["overlay_options"]["x"], 200);
  EXPECT_EQ(saved["overlay_options"]["y"], 150);
  ASSERT_EQ(emitted().size(), 1u);
  EXPECT_EQ(emitted()[0].payload["overlay_options"]["y"], 150);
  EXPECT_TRUE(emitted()[0].lock_free);

  // Far off every monitor: pulled back to the screen's edge.
  ASSERT_EQ(run(overlay_commands::overlay_position(native_, -50000, screen.height + 9000)), null_result());
  EXPECT_EQ(options().x, screen.x);
  EXPECT_EQ(options().y, screen.y + screen.height - 40);
  EXPECT_EQ(emitted().size(), 2u);

  // An unwritable configuration directory: stored in memory, no event.
  fs::remove_all(fs::path(config_home_) / "com.zorvel.app");
  std::ofstream(fs::path(config_home_) / "com.zorvel.app") << "a file where the directory goes";
  const auto failed = run(overlay_commands::overlay_position(native_, 60, 70));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "config_unavailable");
  EXPECT_EQ(options().x, 60);
  EXPECT_EQ(emitted().size(), 2u);
}

TEST_F(OverlayHudTest, SnapshotHoldsWhatTheHudShows) {
  json snapshot = json::parse(*overlay_commands::overlay_snapshot(*native_));
  EXPECT_EQ(snapshot["organization"], "Organisation");
  EXPECT_EQ(snapshot["local_user"], "");
  EXPECT_EQ(snapshot["networks"], json::array());
  EXPECT_EQ(snapshot["speakers"], json::object());
  EXPECT_EQ(snapshot["transmitting"], nullptr);
  EXPECT_EQ(snapshot["quality"], 1);
  EXPECT_EQ(snapshot["preferences"]["overlay_options"]["width"], 380.0);
  const std::string text = *overlay_commands::overlay_snapshot(*native_);
  EXPECT_LT(text.find("\"local_user\""), text.find("\"networks\""));
  EXPECT_LT(text.find("\"speakers\""), text.find("\"transmitting\""));

  native_->network_list.set({json{{"id", kOps.to_string()}, {"joined", false}}});
  native_->speakers.set({{kOps, {"Bo", "Al"}}});
  native_->user_name.set("Ana");
  snapshot = json::parse(*overlay_commands::overlay_snapshot(*native_));
  EXPECT_EQ(snapshot["networks"].size(), 1u) << "unfiltered";
  EXPECT_EQ(snapshot["speakers"], (json{{"11111111-1111-4111-8111-111111111111", {"Bo", "Al"}}}));
  EXPECT_EQ(snapshot["local_user"], "Ana");
}

TEST_F(OverlayHudTest, LabelsShowNamesLiterallyAndRefreshOnlyWhileVisible) {
  native_->organization_name.set("R&D <Nord>");
  native_->network_list.set({json{{"id", kOps.to_string()}, {"joined", true}, {"name", "Ops <&> 1"},
                                  {"participant_count", 2}}});
  ASSERT_TRUE(overlay::show("STANDARD", native_, true));
  overlay::Panel* panel = overlay::current_panel();
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(panel->title)), "ZORVEL · R&D <Nord>");
  EXPECT_EQ(row_texts(*panel), std::vector<std::string>{"◉ Ops <&> 1  · 👥 2"});
  GList* before = gtk_container_get_children(GTK_CONTAINER(panel->rows));
  GtkWidget* first = GTK_WIDGET(before->data);
  g_list_free(before);
  panel->update(*native_);
  GList* after = gtk_container_get_children(GTK_CONTAINER(panel->rows));
  EXPECT_EQ(after->data, first) << "unchanged rows are not rebuilt";
  g_list_free(after);

  // An event refresh: applied while shown, not while hidden.
  native_->speakers.set({{kOps, {"Zoé & <Bo>"}}});
  schedule_overlay_refresh(native_);
  pump_for(20ms);
  EXPECT_EQ(row_texts(*panel), std::vector<std::string>{"◉ Ops <&> 1 RX · Zoé & <Bo> · 👥 2"});
  ASSERT_TRUE(overlay::show("HIDDEN", native_, true));
  native_->speakers.set({});
  schedule_overlay_refresh(native_);
  pump_for(150ms);
  EXPECT_EQ(row_texts(*panel), std::vector<std::string>{"◉ Ops <&> 1 RX · Zoé & <Bo> · 👥 2"});
  ASSERT_TRUE(overlay::show("STANDARD", native_, true));
  EXPECT_EQ(row_texts(*panel), std::vector<std::string>{"◉ Ops <&> 1  · 👥 2"});
}

// Every glyph of a row, the participants sign included, has a font on this
// machine in each of the HUD's font choices: none is drawn as a box.
TEST_F(OverlayHudTest, RowsHaveAGlyphForEveryCharacterInEveryFont) {
  native_->network_list.set({json{{"id", kOps.to_string()}, {"joined", true}, {"name", "Ops"},
                                  {"participant_count", 3}}});
  native_->speakers.set({{kOps, {"Zoé"}}});
  for (const char* font : {"sans", "serif", "monospace"}) {
    native_->preferences.with([&](Preferences& p) { p.overlay_options.font = font; });
    ASSERT_TRUE(overlay::show("STANDARD", native_, true)) << font;
    overlay::Panel* panel = overlay::current_panel();
    GList* children = gtk_container_get_children(GTK_CONTAINER(panel->rows));
    ASSERT_EQ(g_list_length(children), 1u) << font;
    GtkLabel* row = GTK_LABEL(children->data);
    g_list_free(children);
    EXPECT_NE(std::string(gtk_label_get_text(row)).find("👥 3"), std::string::npos) << font;
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(gtk_label_get_layout(row)), 0) << font;
  }
}

// The pointer handlers on the X11 HUD, with events sent to the window itself:
// what starts a drag, what ends it, and that only a release saves and announces.
TEST_F(OverlayHudTest, PressesThatStartNoDragAndAReleaseThatSavesOnce) {
  native_->preferences.with([](Preferences& p) { p.overlay_options.locked = true; });
  ASSERT_TRUE(overlay::show("STANDARD", native_, false));
  overlay::Panel* panel = overlay::current_panel();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(panel->window); }));
  emitted_.clear();
  auto send = [&](GdkEventType type, guint button, double x, double y) {
    GdkEvent* event = gdk_event_new(type);
    GdkWindow* gdk_window = gtk_widget_get_window(panel->window);
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.window = GDK_WINDOW(g_object_ref(gdk_window));
      event->motion.x = x;
      event->motion.y = y;
      event->motion.x_root = 1000 + x;
      event->motion.y_root = 500 + y;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(gdk_window));
      event->button.button = button;
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = 1000 + x;
      event->button.y_root = 500 + y;
    }
    gtk_widget_event(panel->window, event);
    gdk_event_free(event);
  };

  // Stored locked: the press is ignored and the release finds no drag.
  send(GDK_BUTTON_PRESS, 1, 190, 130);
  send(GDK_MOTION_NOTIFY, 0, 290, 130);
  send(GDK_BUTTON_RELEASE, 1, 290, 130);
  pump_for(200ms);
  EXPECT_EQ(options().x, 24);
  EXPECT_TRUE(emitted().empty());
  EXPECT_FALSE(fs::exists(preferences_file()));

  native_->preferences.with([](Preferences& p) { p.overlay_options.locked = false; });
  // The right button starts nothing.
  send(GDK_BUTTON_PRESS, 3, 190, 130);
  send(GDK_MOTION_NOTIFY, 0, 290, 130);
  EXPECT_EQ(options().x, 24);
  // A drag in progress is not ended by a right-button release.
  send(GDK_BUTTON_PRESS, 1, 190, 130);
  send(GDK_MOTION_NOTIFY, 0, 290, 110);
  EXPECT_EQ(options().x, 124);
  EXPECT_EQ(options().y, 4);
  send(GDK_BUTTON_RELEASE, 3, 290, 110);
  send(GDK_MOTION_NOTIFY, 0, 300, 110);
  EXPECT_EQ(options().x, 134);
  pump_for(200ms);
  EXPECT_TRUE(emitted().empty());
  EXPECT_FALSE(fs::exists(preferences_file())) << "written before the release";
  send(GDK_BUTTON_RELEASE, 1, 300, 110);
  ASSERT_TRUE(pump_until([&] { return !emitted().empty(); }));
  pump_for(200ms);
  ASSERT_EQ(emitted().size(), 1u);
  EXPECT_EQ(emitted()[0].payload["overlay_options"]["x"], 134);
  EXPECT_TRUE(emitted()[0].lock_free);
  std::ifstream in(preferences_file());
  EXPECT_EQ(json::parse(in)["overlay_options"]["x"], 134);

  // A press and release without motion saves and announces as well.
  send(GDK_BUTTON_PRESS, 1, 190, 130);
  send(GDK_BUTTON_RELEASE, 1, 190, 130);
  EXPECT_TRUE(pump_until([&] { return emitted().size() == 2; }));
}

}  // namespace
}  // namespace zorvel::desktop
