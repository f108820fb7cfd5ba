// Sign-in in the real program, driven through its page bridge by WebDriver:
// the desktop's own xdg-open starts a stand-in browser (registered as the
// https handler the freedesktop way) that completes the backend double's
// authorisation page; the poll gets the session into a real keyring, a new
// process starts signed in, and sign-out removes it again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "program/automation.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/webdriver.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zorvel::testing::Process;
namespace backend = zorvel::backend_double;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SignInSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
    for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool",
                             "WebKitWebDriver", "curl", "xdg-mime", "xdg-open"}) {
      if (!zorvel::testing::have_tool(tool)) {
        if (std::getenv("ZORVEL_TEST_SERVICES") != nullptr) FAIL() << "missing " << tool;
        GTEST_SKIP() << "needs " << tool;
      }
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-signin");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    auto started = backend::Server::start();
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);
    home_ = desktop_->home();
    ca_file_ = home_ + "/test-ca.pem";
    ASSERT_TRUE(double_->write_ca(ca_file_));
    start_keyring();
    const auto browser = desktop_->install_sign_in_browser();
    ASSERT_TRUE(browser) << browser.error();
  }

  void TearDown() override {
    if (keyring_) {
      keyring_->kill_group(SIGTERM);
      keyring_->wait(5s);
    }
  }

  void start_keyring() {
    auto keyring = desktop_->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_ = std::move(*keyring);
  }

  std::string stored_secret() { return desktop_->lookup_secret(); }

  struct Running {
    Process program;
    zorvel::testing::WebDriverSession page;
  };

  std::optional<Running> start_program() {
    const int inspector = zorvel::testing::free_loopback_port();
    Process::Options options;
    options.env = desktop_->env();
    options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
    options.env["ZORVEL_DEV_API_URL"] = double_->base_url();
    options.env["ZORVEL_DEV_CA_FILE"] = ca_file_;
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND", "BROWSER", "XDG_CURRENT_DESKTOP"};
    auto program = Process::start({ZORVEL_PROGRAM, automation::kSwitch}, options);
    EXPECT_TRUE(program);
    if (!program) return std::nullopt;
    auto page = zorvel::testing::WebDriverSession::open(inspector, desktop_->env(), 30s);
    EXPECT_TRUE(page) << (page ? "" : page.error()) << program->stderr_text();
    if (!page) return std::nullopt;
    return Running{std::move(*program), std::move(*page)};
  }

  // A page command's outcome: {"ok": value} or {"err": code}.
  static json invoke(Running& running, const std::string& command, const json& args = json::object()) {
    auto value = running.page.execute(
        "return window.__ZORVEL__.invoke(arguments[0], arguments[1]).then(v => ({ ok: v }), e => ({ err: e }));",
        json::array({command, args}).dump());
    return value ? json::parse(*value, nullptr, false) : json{{"driver", value.error()}};
  }

  static void stop(Running& running) {
    running.program.kill_group(SIGTERM);
    running.program.wait(5s);
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::optional<Process> keyring_;
  std::unique_ptr<backend::Server> double_;
  std::string home_;
  std::string ca_file_;
};

TEST_F(SignInSystemTest, TheBrowserSignsInTheSessionOutlivesTheProcessAndSignOutEndsIt) {
  auto first = start_program();
  ASSERT_TRUE(first);
  EXPECT_EQ(invoke(*first, "wait_for_native"), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke(*first, "api", {{"path", "/api/v1/version"}, {"method", "GET"}}), json({{"err", "session_required"}}));

  EXPECT_EQ(invoke(*first, "login"), json({{"ok", nullptr}})) << first->program.stderr_text();
  EXPECT_EQ(read_file(home_ + "/browser-1.log"), "303 zorvel://auth/complete");
  auto exchanges = double_->requests("POST", "/api/v1/auth/exchange");
  ASSERT_FALSE(exchanges.empty());
  ASSERT_TRUE(double_->wait_until_finished(exchanges.back().id, 10s));
  exchanges = double_->requests("POST", "/api/v1/auth/exchange");
  EXPECT_EQ(exchanges.back().status, 200);
  const json stored = json::parse(stored_secret(), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << "the session is in the keyring";
  EXPECT_TRUE(stored["access_token"].is_string());
  EXPECT_EQ(invoke(*first, "api", {{"path", "/api/v1/version"}, {"method", "GET"}}),
            json({{"ok", {{"minimum_client_version", "0.1.0"}}}}));
  stop(*first);

  // A new process starts signed in, and signs out.
  auto second = start_program();
  ASSERT_TRUE(second);
  EXPECT_EQ(invoke(*second, "wait_for_native"), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke(*second, "api", {{"path", "/api/v1/version"}, {"method", "GET"}}),
            json({{"ok", {{"minimum_client_version", "0.1.0"}}}}));
  EXPECT_EQ(invoke(*second, "logout"), json({{"ok", nullptr}}));
  EXPECT_EQ(stored_secret(), "");
  const auto told = double_->requests("POST", "/api/v1/auth/logout");
  ASSERT_EQ(told.size(), 1u);
  ASSERT_TRUE(double_->wait_until_finished(told[0].id, 10s));
  EXPECT_EQ(double_->requests("POST", "/api/v1/auth/logout")[0].status, 200);
  EXPECT_EQ(invoke(*second, "api", {{"path", "/api/v1/version"}, {"method", "GET"}}), json({{"err", "session_required"}}));
  EXPECT_EQ(invoke(*second, "logout"), json({{"ok", nullptr}})) << "signed out already";
  stop(*second);
  EXPECT_EQ(second->program.stderr_text().find("Failed to launch"), std::string::npos);
}

// The sign-in screen's own button: the browser completes the double's page,
// and the page moves on past the choice of organisation, which the user's
// only organisation makes by itself.
TEST_F(SignInSystemTest, TheSignInScreensButtonLeadsToTheOrganisationChoice) {
  // A user whose tours are done (the double's own records carry no tutorial
  // progress), so none opens over the screen; no events.
  double_->script("GET", "/api/v1/me",
                  backend::Reply::json(200, json{{"id", std::string(backend::kDefaultUser)},
                                                 {"name", "Operator One"},
                                                 {"discord_id", "100000000000000001"},
                                                 {"avatar", nullptr},
                                                 {"tutorial_progress", {{"client", {{"completed", true}}}}}}
                                                .dump()),
                  0);
  double_->script("GET", "/api/v1/me/operations", backend::Reply::json(200, "[]"), 0);
  auto running = start_program();
  ASSERT_TRUE(running);
  const auto shown = [&](const std::string& selector) {
    return running->page.execute("return !!document.querySelector(arguments[0]);", json::array({selector}).dump())
               .value_or("") == "true";
  };
  ASSERT_TRUE(zorvel::testing::eventually([&] { return shown(".login-button"); }, 30s))
      << running->program.stderr_text();
  EXPECT_FALSE(shown(".app-shell"));

  ASSERT_TRUE(running->page.execute("document.querySelector('.login-button').click(); return true;"));
  EXPECT_TRUE(zorvel::testing::eventually([&] { return shown(".app-shell"); }, 30s))
      << running->page.execute("return document.body.innerText;").value_or("?") << "\n"
      << read_file(home_ + "/browser-1.log") << "\n"
      << running->program.stderr_text();
  EXPECT_NE(running->page.execute("return document.querySelector('.app-shell').innerText;").value_or("").find(
                "Test Organisation"),
            std::string::npos);
  EXPECT_EQ(read_file(home_ + "/browser-1.log"), "303 zorvel://auth/complete");
  EXPECT_FALSE(stored_secret().empty()) << "the session is in the keyring";
  stop(*running);
}

}  // namespace
}  // namespace zorvel::desktop
