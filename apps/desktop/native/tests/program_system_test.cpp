// The real program under a private X server.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using zorvel::testing::Process;

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "dbus-daemon"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-home");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
  }

  std::optional<Process> start_program(std::vector<std::string> args = {}) {
    return desktop_->start_program(ZORVEL_PROGRAM, std::move(args));
  }
  std::string x_tool(std::vector<std::string> argv) { return desktop_->tool(argv); }
  std::string wait_for_main_window() { return desktop_->wait_for_window("^ZORVEL$"); }

  std::optional<zorvel::testing::DesktopSession> desktop_;
};

TEST_F(ProgramTest, MainWindowShowsTheEmbeddedPage) {
  auto program = start_program();
  ASSERT_TRUE(program);
  const std::string window = wait_for_main_window();
  ASSERT_FALSE(window.empty()) << program->stderr_text();

  const std::string info = x_tool({"xwininfo", "-id", window});
  // 1280 x 850, fitted to the 800 pixels of the test screen's height.
  EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 800"), std::string::npos) << info;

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
        auto shot = zorvel::testing::capture_screen(desktop_->display());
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

// Started under a low soft limit, the program runs with the hard one.
TEST_F(ProgramTest, TheDescriptorLimitIsRaisedToTheHardLimit) {
  rlimit ours{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &ours), 0);
  if (ours.rlim_max <= 256) GTEST_SKIP() << "the hard limit is already low";
  rlimit lowered = ours;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto program = start_program();
  setrlimit(RLIMIT_NOFILE, &ours);
  ASSERT_TRUE(program);
  ASSERT_FALSE(wait_for_main_window().empty()) << program->stderr_text();

  rlimit seen{};
  ASSERT_EQ(prlimit(program->pid(), RLIMIT_NOFILE, nullptr, &seen), 0);
  EXPECT_EQ(seen.rlim_cur, ours.rlim_max);
  EXPECT_EQ(seen.rlim_max, ours.rlim_max);
  program->kill_group(SIGTERM);
  program->wait(5s);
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
