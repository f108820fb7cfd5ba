// The real program under a private X server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using zorvel::testing::Process;

bool have(const char* tool) {
  return zorvel::testing::run_capture({"sh", "-c", std::string("command -v ") + tool}).has_value();
}

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!have("Xvfb") || !have("xdotool") || !have("dbus-daemon")) GTEST_SKIP() << "needs Xvfb, xdotool, dbus";
    display_ = zorvel::testing::XDisplay::start();
    ASSERT_TRUE(display_) << "Xvfb did not start";
    home_ = zorvel::testing::make_temp_dir("zorvel-home");
    ASSERT_FALSE(home_.empty());
    bus_ = Process::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus_);
    ASSERT_TRUE(zorvel::testing::eventually([&] { return bus_->stdout_text().find('\n') != std::string::npos; }, 5s));
    bus_address_ = bus_->stdout_text().substr(0, bus_->stdout_text().find('\n'));
  }

  void TearDown() override {
    if (!home_.empty()) zorvel::testing::run_capture({"rm", "-rf", home_});
  }

  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", display_->name()},
            {"HOME", home_},
            {"XDG_CONFIG_HOME", home_ + "/config"},
            {"XDG_DATA_HOME", home_ + "/data"},
            {"XDG_CACHE_HOME", home_ + "/cache"},
            {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            {"LIBGL_ALWAYS_SOFTWARE", "1"}};
  }

  std::optional<Process> start_program(std::vector<std::string> args = {}) {
    Process::Options options;
    options.env = env();
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    args.insert(args.begin(), ZORVEL_PROGRAM);
    return Process::start(args, options);
  }

  std::string x_tool(std::vector<std::string> argv) {
    return zorvel::testing::run_capture(argv, 10s, {{"DISPLAY", display_->name()}}).value_or("");
  }

  // The main window's X id, once it is mapped.
  std::string wait_for_main_window() {
    std::string id;
    zorvel::testing::eventually(
        [&] {
          id = x_tool({"xdotool", "search", "--onlyvisible", "--name", "^ZORVEL$"});
          return !id.empty();
        },
        20s, 100ms);
    return id.substr(0, id.find('\n'));
  }

  std::optional<zorvel::testing::XDisplay> display_;
  std::optional<Process> bus_;
  std::string bus_address_;
  std::string home_;
};

TEST_F(ProgramTest, MainWindowShowsTheEmbeddedPage) {
  auto program = start_program();
  ASSERT_TRUE(program);
  const std::string window = wait_for_main_window();
  ASSERT_FALSE(window.empty()) << program->stderr_text();

  const std::string info = x_tool({"xwininfo", "-id", window});
  EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 850"), std::string::npos) << info;

  const std::string hints = x_tool({"xprop", "-id", window, "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS"});
  EXPECT_NE(hints.find("minimum size: 720 by 540"), std::string::npos) << hints;
  // Motif hints: flags, functions, decorations; decorations 0 means no title bar or border.
  std::smatch motif;
  ASSERT_TRUE(std::regex_search(hints, motif, std::regex(R"(_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (\S+), (\S+), (\S+))")))
      << hints;
  EXPECT_EQ(motif[3].str().substr(0, 1), "0") << hints;

  // The page paints its dark frame; an unrendered web view stays white.
  const std::string geometry = x_tool({"xdotool", "getwindowgeometry", "--shell", window});
  int wx = 0, wy = 0;
  std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d", &wx);
  std::sscanf(geometry.c_str() + geometry.find("Y="), "Y=%d", &wy);
  bool dark = zorvel::testing::eventually(
      [&] {
        auto shot = zorvel::testing::capture_screen(display_->name());
        if (!shot) return false;
        const auto p = shot->at(wx + 40, wy + 700);
        return p.r < 40 && p.g < 40 && p.b < 40;
      },
      20s, 250ms);
  EXPECT_TRUE(dark) << program->stderr_text();

  program->kill_group(SIGTERM);
  program->wait(5s);
}

TEST_F(ProgramTest, SecondStartHandsOverAndExits) {
  auto first = start_program();
  ASSERT_TRUE(first);
  ASSERT_FALSE(wait_for_main_window().empty()) << first->stderr_text();

  auto second = start_program({"zorvel://auth/complete"});
  ASSERT_TRUE(second);
  const auto status = second->wait(10s);
  ASSERT_TRUE(status) << "second start did not end";
  EXPECT_EQ(*status, 0) << second->stderr_text();
  EXPECT_FALSE(first->wait(500ms)) << "the first instance must keep running";
  first->kill_group(SIGTERM);
  first->wait(5s);
}

TEST(ProgramWithoutDisplay, RuntimeFailureExits101) {
  Process::Options options;
  options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND", "GDK_BACKEND"};
  auto program = Process::start({ZORVEL_PROGRAM}, options);
  ASSERT_TRUE(program);
  const auto status = program->wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  EXPECT_NE(program->stderr_text().find("Zorvel runtime could not start: "), std::string::npos)
      << program->stderr_text();
}

TEST(ProgramWithoutDisplay, OverlaySmokeFailsWithItsCode) {
  Process::Options options;
  options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND", "GDK_BACKEND"};
  auto program = Process::start({ZORVEL_PROGRAM, "--overlay-smoke"}, options);
  ASSERT_TRUE(program);
  const auto status = program->wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(program->stderr_text(), "overlay_unavailable\n");
}

}  // namespace
}  // namespace zorvel::desktop
