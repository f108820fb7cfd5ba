// Deep links in the real program: the "zorvel" scheme registered with the
// desktop, and a second start on the same session bus handing its link to
// the running instance, which focuses its main window (read on the X server).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using zorvel::testing::Process;
namespace fs = std::filesystem;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class AuthReturnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "dbus-daemon", "xdg-mime"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-deeplink");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
  }

  std::optional<Process> start(std::vector<std::string> args = {}, std::map<std::string, std::string> extra = {}) {
    Process::Options options;
    options.env = desktop_->env();
    options.env.insert(extra.begin(), extra.end());
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND", "FLATPAK_ID", "APPIMAGE"};
    args.insert(args.begin(), ZORVEL_PROGRAM);
    return Process::start(args, options);
  }

  std::string focused() { return trimmed(desktop_->tool({"xdotool", "getwindowfocus"})); }

  // Moves the X input focus to the root window, away from the program.
  void focus_root() {
    const std::string info = desktop_->tool({"xwininfo", "-root"});
    const auto at = info.find("Window id: ");
    ASSERT_NE(at, std::string::npos) << info;
    const std::string root = info.substr(at + 11, info.find(' ', at + 11) - at - 11);
    desktop_->tool({"xdotool", "windowfocus", root});
    ASSERT_TRUE(zorvel::testing::eventually([&] { return focused() != main_; }, 5s)) << "focus stays on " << main_;
  }

  std::string query_default() {
    return trimmed(zorvel::testing::run_capture({"xdg-mime", "query", "default", "x-scheme-handler/zorvel"}, 10s,
                                                desktop_->env())
                       .value_or(""));
  }

  fs::path entry() const {
    return fs::path(desktop_->env().at("XDG_DATA_HOME")) / "applications" / "com.zorvel.app.url-handler.desktop";
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::string main_;
};

TEST_F(AuthReturnTest, ASecondStartHandsItsLinkOverAndOnlyTheReturnLinkFocuses) {
  auto first = start();
  ASSERT_TRUE(first);
  main_ = desktop_->wait_for_window("^ZORVEL$");
  ASSERT_FALSE(main_.empty()) << first->stderr_text();

  struct Case {
    std::vector<std::string> args;
    bool focuses;
  };
  const Case cases[] = {
      {{"zorvel://auth/complete"}, true},
      {{"zorvel://auth/complete?code=1"}, false},
      {{"zorvel://auth/complete/"}, false},
      {{"notes.txt"}, false},
      {{}, true},
  };
  for (const auto& c : cases) {
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    focus_root();
    auto second = start(c.args);
    ASSERT_TRUE(second);
    // A loaded machine may take a while to bring up a second GTK start.
    const auto status = second->wait(60s);
    ASSERT_TRUE(status) << name << ": the second start did not end";
    EXPECT_EQ(*status, 0) << name << second->stderr_text();
    if (c.focuses) {
      EXPECT_TRUE(zorvel::testing::eventually([&] { return focused() == main_; }, 30s)) << name;
    } else {
      std::this_thread::sleep_for(1500ms);
      EXPECT_NE(focused(), main_) << name;
    }
  }
  EXPECT_FALSE(first->wait(100ms)) << "the first instance keeps running";

  // The scheme is the desktop's, pointing at this program.
  EXPECT_TRUE(zorvel::testing::eventually([&] { return query_default() == entry().filename().string(); }, 10s))
      << query_default();
  std::ifstream in(entry());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("MimeType=x-scheme-handler/zorvel;"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Exec=\"" + fs::canonical(ZORVEL_PROGRAM).string() + "\" %u"), std::string::npos)
      << text.str();
  first->kill_group(SIGTERM);
  first->wait(5s);
  EXPECT_EQ(first->stderr_text().find("return protocol could not be registered"), std::string::npos);
}

TEST_F(AuthReturnTest, UnderFlatpakNothingIsRegisteredButTheOwnReturnLinkStillFocuses) {
  auto program = start({"zorvel://auth/complete"}, {{"FLATPAK_ID", ""}});
  ASSERT_TRUE(program);
  main_ = desktop_->wait_for_window("^ZORVEL$");
  ASSERT_FALSE(main_.empty()) << program->stderr_text();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return focused() == main_; }, 30s));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(query_default(), "");
  program->kill_group(SIGTERM);
  program->wait(5s);
  EXPECT_EQ(program->stderr_text().find("return protocol"), std::string::npos) << program->stderr_text();
}

}  // namespace
}  // namespace zorvel::desktop
