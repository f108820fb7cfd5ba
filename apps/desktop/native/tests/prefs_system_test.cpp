// The real program's preferences and window files, its window events and its
// tray, under a private X server and session bus.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

// Xlib last: its macros would spoil the headers above.
#include <X11/Xlib.h>

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using zorvel::testing::Process;
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placement&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placement& p) {
  return out << p.width << "x" << p.height << "+" << p.x << "+" << p.y;
}

// What "window.json" holds, when it holds a whole geometry.
std::optional<Placement> saved_placement(const fs::path& file) {
  const auto value = nlohmann::json::parse(read_text(file), nullptr, false);
  if (!value.is_object() || !value.contains("maximized")) return std::nullopt;
  return Placement{value.value("x", -1), value.value("y", -1), value.value("width", -1), value.value("height", -1)};
}

// Asks the window to close as a window manager does: WM_DELETE_WINDOW. Xlib
// is loaded at run time, so the test runner links nothing more for it.
bool request_close(const std::string& display_name, unsigned long window) {
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(::dlsym(x11, "XInternAtom"));
  auto send_event = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(::dlsym(x11, "XSendEvent"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(::dlsym(x11, "XCloseDisplay"));
  bool sent = false;
  if (open_display && intern_atom && send_event && close_display) {
    if (Display* display = open_display(display_name.c_str())) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      sent = send_event(display, window, False, NoEventMask, &event) != 0;
      close_display(display);  // flushes
    }
  }
  ::dlclose(x11);
  return sent;
}

class PrefsSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "dbus-daemon", "gdbus"}) {
      if (!zorvel::testing::have_tool(tool)) {
        if (std::getenv("ZORVEL_TEST_SERVICES") != nullptr) FAIL() << "missing " << tool;
        GTEST_SKIP() << "needs " << tool;
      }
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-prefs");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    home_ = desktop_->home();
    config_ = fs::path(home_) / "config" / "com.zorvel.app";
  }

  std::optional<Process> start_program() { return desktop_->start_program(ZORVEL_PROGRAM); }

  std::string tool(std::vector<std::string> argv) { return desktop_->tool(argv); }
  std::string wait_for_main_window() { return desktop_->wait_for_window("^ZORVEL$"); }

  Placement placement_of(const std::string& window) {
    Placement p;
    const std::string shell = tool({"xdotool", "getwindowgeometry", "--shell", window});
    std::sscanf(shell.c_str() + shell.find("X="), "X=%d", &p.x);
    std::sscanf(shell.c_str() + shell.find("Y="), "Y=%d", &p.y);
    std::sscanf(shell.c_str() + shell.find("WIDTH="), "WIDTH=%d", &p.width);
    std::sscanf(shell.c_str() + shell.find("HEIGHT="), "HEIGHT=%d", &p.height);
    return p;
  }

  void place(const std::string& window, const Placement& p) {
    tool({"xdotool", "windowsize", window, std::to_string(p.width), std::to_string(p.height)});
    tool({"xdotool", "windowmove", window, std::to_string(p.x), std::to_string(p.y)});
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::string home_;
  fs::path config_;
};

TEST_F(PrefsSystemTest, AMovedAndResizedWindowComesBackAfterARestart) {
  auto first = start_program();
  ASSERT_TRUE(first);
  const std::string window = wait_for_main_window();
  ASSERT_FALSE(window.empty()) << first->stderr_text();

  const Placement moved{150, 80, 900, 700};  // inside the 1280 x 800 screen
  place(window, moved);
  ASSERT_TRUE(zorvel::testing::eventually([&] { return saved_placement(config_ / "window.json") == moved; }, 10s))
      << read_text(config_ / "window.json");
  struct stat info {};
  ::stat((config_ / "window.json").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The delayed save alone must carry the geometry: the program gets no chance to save on its way out.
  first->kill_group(SIGKILL);
  first->wait(5s);

  auto second = start_program();
  ASSERT_TRUE(second);
  const std::string restored = wait_for_main_window();
  ASSERT_FALSE(restored.empty()) << second->stderr_text();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return placement_of(restored) == moved; }, 10s))
      << placement_of(restored);
  second->kill_group(SIGTERM);
  second->wait(5s);
}

// The harness's screen (1280 x 800, no window manager) is shorter than the
// first window and than a saved geometry: both are fitted into it.
TEST_F(PrefsSystemTest, TheWindowFitsAScreenShorterThanIt) {
  struct Case {
    const char* name;
    std::optional<Placement> saved;
    Placement shown;
  };
  const Case cases[] = {
      {"the first window", std::nullopt, {0, 0, 1280, 800}},
      {"a saved geometry reaching below the screen", Placement{100, 300, 1000, 780}, {100, 20, 1000, 780}},
      {"a saved geometry taller than the screen", Placement{0, 0, 1200, 1000}, {0, 0, 1200, 800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(config_ / "window.json");
    if (c.saved) {
      fs::create_directories(config_);
      std::ofstream(config_ / "window.json")
          << nlohmann::json{{"x", c.saved->x}, {"y", c.saved->y}, {"width", c.saved->width},
                            {"height", c.saved->height}, {"maximized", false}}
                 .dump(2);
    }
    auto program = start_program();
    ASSERT_TRUE(program);
    const std::string window = wait_for_main_window();
    ASSERT_FALSE(window.empty()) << program->stderr_text();
    EXPECT_TRUE(zorvel::testing::eventually([&] { return placement_of(window) == c.shown; }, 10s))
        << placement_of(window);
    program->kill_group(SIGTERM);
    program->wait(5s);
  }
}

TEST_F(PrefsSystemTest, EveryWayOutSavesWhereTheWindowWas) {
  struct Case {
    const char* name;
    int signal;  // 0: the window manager closes the window
    Placement moved;
  };
  const Case cases[] = {
      {"closed", 0, {210, 90, 800, 600}},
      {"SIGTERM, as a desktop logout sends it", SIGTERM, {180, 60, 820, 610}},
      {"SIGINT, as a terminal sends it", SIGINT, {240, 110, 780, 590}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = start_program();
    ASSERT_TRUE(program);
    const std::string window = wait_for_main_window();
    ASSERT_FALSE(window.empty()) << program->stderr_text();

    place(window, c.moved);
    ASSERT_TRUE(zorvel::testing::eventually([&] { return placement_of(window) == c.moved; }, 10s));
    if (c.signal == 0) {
      ASSERT_TRUE(request_close(desktop_->display(), std::stoul(window)));
    } else {
      ::kill(program->pid(), c.signal);
    }
    const auto status = program->wait(15s);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(*status, 0) << program->stderr_text();
    EXPECT_EQ(saved_placement(config_ / "window.json"), c.moved);
  }
}

TEST_F(PrefsSystemTest, TheTraysQuitItemEndsTheProgramWithStatusZero) {
  auto program = start_program();
  ASSERT_TRUE(program);
  ASSERT_FALSE(wait_for_main_window().empty()) << program->stderr_text();

  // The tray menu as a status-notifier host sees it on the bus; it clicks
  // the item labelled "Quit".
  const std::string menu = "/org/ayatana/NotificationItem/com_zorvel_app/Menu";
  std::string layout;
  ASSERT_TRUE(zorvel::testing::eventually(
      [&] {
        layout = tool({"gdbus", "call", "--session", "--dest", "com.zorvel.app", "--object-path", menu, "--method",
                       "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"});
        return layout.find("'Quit'") != std::string::npos;
      },
      10s, 200ms))
      << layout;
  // Items read "(<id>, {'label': <'Quit'>}, ...)".
  const auto label = layout.find("'label': <'Quit'>");
  const auto open = layout.rfind('(', label);
  const std::string id = layout.substr(open + 1, layout.find(',', open) - open - 1);
  // The program may end before it answers the call.
  tool({"sh", "-c", "gdbus call --session --dest com.zorvel.app --object-path " + menu +
                        " --method com.canonical.dbusmenu.Event -- " + id + " clicked \"<''>\" 0 2>/dev/null"});

  const auto status = program->wait(15s);
  ASSERT_TRUE(status) << "the quit item did not end the program";
  EXPECT_EQ(*status, 0) << program->stderr_text();
}

TEST_F(PrefsSystemTest, LegacySettingsAreImportedOnceAtStartUp) {
  const fs::path legacy = fs::path(home_) / "config" / "fr.tessaro.zorvel";
  fs::create_directories(legacy);
  const std::string legacy_text = R"({"language":"fr","compact":true,"network_settings":{"a":)"
                                  R"({"gain":3.0,"pan":0.0,"muted":false,"priority":0,"policy":"MIX","duck_db":-12.0}}})";
  std::ofstream(legacy / "preferences.json") << legacy_text;

  auto program = start_program();
  ASSERT_TRUE(program);
  ASSERT_FALSE(wait_for_main_window().empty()) << program->stderr_text();
  // The window exists before the setup hook runs; the hook saves the imported record.
  nlohmann::json saved;
  zorvel::testing::eventually(
      [&] {
        saved = nlohmann::json::parse(read_text(config_ / "preferences.json"), nullptr, false);
        return saved.is_object();
      },
      10s, 100ms);
  ASSERT_TRUE(saved.is_object()) << "the imported record is saved at start-up";
  EXPECT_EQ(saved["language"], "fr");
  EXPECT_EQ(saved["compact"], true);
  EXPECT_EQ(saved["legacy_config_imported"], true);
  EXPECT_EQ(saved["voice_level_calibrated"], true);
  EXPECT_EQ(saved["network_settings"]["a"]["gain"], 0.5) << "the level migration ran on the imported record";
  EXPECT_EQ(read_text(legacy / "preferences.json"), legacy_text) << "the legacy file is never written";
  EXPECT_EQ(read_text(config_ / "preferences.backup.json"), read_text(config_ / "preferences.json"));
  struct stat info {};
  ::stat(config_.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  program->kill_group(SIGTERM);
  program->wait(5s);
}

}  // namespace
}  // namespace zorvel::desktop
