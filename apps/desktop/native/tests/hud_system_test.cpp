// The HUD in a real shell with the real setup hook and page bridge, on a
// private X server, over a live room of the media-server double: its rows
// follow who talks and push-to-talk, its marks show in their colours, and a
// real pointer drag moves and resizes it, saved and announced once per drag;
// sign-out leaves the room and hides it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zorvel::testing::Process;
namespace fs = std::filesystem;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

class HudSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "dbus-daemon"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-hud");
    ASSERT_TRUE(desktop_);
    step_ = desktop_->home() + "/hud-step";
    step("");
  }
  void TearDown() override {
    if (app_) {
      app_->kill_group(SIGTERM);
      app_->wait(5s);
    }
  }

  void step(const std::string& text) { std::ofstream(step_) << text << "\n"; }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(app_->stdout_text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The first line from `from` on that matches; "" on timeout.
  std::string wait_line(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                        std::chrono::milliseconds timeout = 20s) {
    std::string found;
    zorvel::testing::eventually(
        [&] {
          const auto all = lines();
          for (std::size_t i = from; i < all.size(); ++i) {
            if (match(all[i])) {
              found = all[i];
              return true;
            }
          }
          return false;
        },
        timeout, 50ms);
    return found;
  }
  static std::function<bool(const std::string&)> starts(std::string prefix) {
    return [prefix](const std::string& line) { return line.starts_with(prefix); };
  }
  static std::function<bool(const std::string&)> rows_with(std::string text) {
    return [text](const std::string& line) { return line.starts_with("ROWS ") && line.find(text) != std::string::npos; };
  }
  std::size_t count(const std::string& prefix, std::size_t from) const {
    const auto all = lines();
    std::size_t n = 0;
    for (std::size_t i = from; i < all.size(); ++i) n += all[i].starts_with(prefix) ? 1 : 0;
    return n;
  }

  Box hud() const {
    const std::string id = desktop_->wait_for_window("^ZORVEL Overlay$");
    Box box;
    const std::string geometry = desktop_->tool({"xdotool", "getwindowgeometry", "--shell", id});
    std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d", &box.x);
    std::sscanf(geometry.c_str() + geometry.find("Y="), "Y=%d", &box.y);
    std::sscanf(geometry.c_str() + geometry.find("WIDTH="), "WIDTH=%d", &box.w);
    std::sscanf(geometry.c_str() + geometry.find("HEIGHT="), "HEIGHT=%d", &box.h);
    return box;
  }

  // Pixels near `colour` in the rows part of the HUD (below title and quality).
  int colour_pixels(const Box& box, zorvel::testing::Rgb colour) const {
    auto shot = zorvel::testing::capture_screen(desktop_->display());
    if (!shot) return -1;
    int n = 0;
    for (int y = box.y + 72; y < std::min(box.y + box.h - 8, shot->height); ++y) {
      for (int x = box.x + 8; x < std::min(box.x + box.w - 8, shot->width); ++x) {
        const auto p = shot->at(x, y);
        if (std::abs(p.r - colour.r) < 40 && std::abs(p.g - colour.g) < 40 && std::abs(p.b - colour.b) < 40) ++n;
      }
    }
    return n;
  }

  json saved_overlay() const {
    std::ifstream in(desktop_->home() + "/config/com.zorvel.app/preferences.json");
    if (!in) return json();
    return json::parse(in, nullptr, false)["overlay_options"];
  }

  void pointer(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    desktop_->tool(args);
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::optional<Process> app_;
  std::string step_;
};

TEST_F(HudSystemTest, LiveRoomMarksAndAPointerDrag) {
  Process::Options options;
  options.env = desktop_->env();
  options.env["ZORVEL_HUD_STEP"] = step_;
  options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
  app_ = Process::start({ZORVEL_HUD_TEST_APP}, options);
  ASSERT_TRUE(app_);
  ASSERT_NE(wait_line(starts("JOINED")), "") << app_->stdout_text() << app_->stderr_text();
  ASSERT_NE(wait_line(starts(R"(REPORT overlay {"ok":null})")), "") << app_->stdout_text();

  // The talker's name and the network's, literally, with the RX mark in green.
  const std::string rx = wait_line(rows_with("Ops <&> Nord RX · Alice & <Bob> · 👥 2"));
  ASSERT_NE(rx, "") << app_->stdout_text() << app_->stderr_text();
  const zorvel::testing::Rgb green{0x68, 0xd5, 0xa0}, red{0xef, 0x5b, 0x5b};
  Box box = hud();
  EXPECT_EQ(box.x, 100);
  EXPECT_EQ(box.y, 120);
  EXPECT_TRUE(zorvel::testing::eventually([&] { return colour_pixels(box, green) > 20; }, 5s, 100ms));
  EXPECT_EQ(colour_pixels(box, red), 0);

  // Push-to-talk through the page: TX in red, the user's own name only.
  std::size_t mark = lines().size();
  step("ptt-on");
  ASSERT_NE(wait_line(starts(R"(REPORT ptt-on {"ok":null})"), mark), "") << app_->stdout_text();
  ASSERT_NE(wait_line(rows_with("Ops <&> Nord TX · Ana · 👥 2"), mark), "") << app_->stdout_text();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return colour_pixels(box, red) > 20; }, 5s, 100ms));
  mark = lines().size();
  step("ptt-off");
  ASSERT_NE(wait_line(rows_with("RX · Alice & <Bob>"), mark), "") << app_->stdout_text();

  // A move from the middle: nothing is saved or announced until the release.
  const json before = saved_overlay();
  mark = lines().size();
  pointer({"mousemove", std::to_string(box.x + 190), std::to_string(box.y + 130)});
  pointer({"mousedown", "1"});
  pointer({"mousemove", std::to_string(box.x + 240), std::to_string(box.y + 150)});
  pointer({"mousemove", std::to_string(box.x + 290), std::to_string(box.y + 180)});
  ASSERT_TRUE(zorvel::testing::eventually([&] { return hud().x == 200; }, 5s, 50ms)) << hud().x;
  EXPECT_EQ(saved_overlay(), before);
  EXPECT_EQ(count("EVENT preferences-updated", mark), 0u);
  pointer({"mouseup", "1"});
  ASSERT_NE(wait_line(starts("EVENT preferences-updated 200 170 380.0 260.0"), mark), "") << app_->stdout_text();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return saved_overlay()["x"] == 200; }, 5s, 50ms));
  EXPECT_EQ(saved_overlay()["y"], 170);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count("EVENT preferences-updated", mark), 1u);

  // A resize from the bottom-right corner: the top-left corner stays.
  box = hud();
  ASSERT_EQ(box.x, 200);
  mark = lines().size();
  pointer({"mousemove", std::to_string(box.x + box.w - 5), std::to_string(box.y + box.h - 5)});
  pointer({"mousedown", "1"});
  pointer({"mousemove", std::to_string(box.x + box.w + 25), std::to_string(box.y + box.h + 15)});
  pointer({"mousemove", std::to_string(box.x + box.w + 55), std::to_string(box.y + box.h + 35)});
  pointer({"mouseup", "1"});
  const std::string resized = wait_line(starts("EVENT preferences-updated"), mark);
  EXPECT_EQ(resized, "EVENT preferences-updated 200 170 " + std::to_string(box.w + 60) + ".0 " +
                         std::to_string(box.h + 40) + ".0")
      << app_->stdout_text();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return saved_overlay()["width"] == double(box.w + 60); }, 5s, 50ms));
  EXPECT_TRUE(zorvel::testing::eventually([&] { const Box b = hud(); return b.w == box.w + 60 && b.x == 200; }, 5s, 50ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count("EVENT preferences-updated", mark), 1u);

  // Sign-out leaves the room and hides the HUD, signed in or not.
  mark = lines().size();
  step("logout");
  ASSERT_NE(wait_line(starts("REPORT logout "), mark), "") << app_->stdout_text();
  EXPECT_EQ(wait_line(starts("REPORT participants "), mark), R"(REPORT participants ["alice"])") << app_->stdout_text();
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] { return desktop_->tool({"xdotool", "search", "--onlyvisible", "--name", "^ZORVEL Overlay$"}).empty(); },
      5s, 100ms))
      << "the HUD is still shown";

  step("quit");
  EXPECT_NE(wait_line(starts("DONE")), "");
  EXPECT_EQ(app_->wait(10s), 0) << app_->stderr_text();
  app_.reset();
}

}  // namespace
}  // namespace zorvel::desktop
