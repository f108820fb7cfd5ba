// The gateway in the real program's setup hook and web-view bridge, against
// the backend double over HTTPS, with the session in a real keyring on a
// private session bus: the page's `api` reaches the double, and the session
// survives restarts, renewed and rewritten on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "zorvel/backend_double/server.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using zorvel::testing::Process;
using nlohmann::json;
namespace backend = zorvel::backend_double;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class GatewaySystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
      if (!zorvel::testing::have_tool(tool)) {
        if (std::getenv("ZORVEL_TEST_SERVICES") != nullptr) FAIL() << "missing " << tool;
        GTEST_SKIP() << "needs " << tool;
      }
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-gateway");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    auto started = backend::Server::start();
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);
    ca_file_ = desktop_->home() + "/test-ca.pem";
    ASSERT_TRUE(double_->write_ca(ca_file_));
    start_keyring();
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

  // The secret of the session's entry, as another client of the keyring
  // reads it.
  std::string stored_secret() { return desktop_->lookup_secret(); }

  void store_secret(const std::string& secret) {
    const auto stored = desktop_->store_secret(secret);
    ASSERT_TRUE(stored) << stored.error();
  }

  // Runs the hook's test application with a page that makes these `api`
  // calls one after the other and reports each outcome; its output lines.
  std::vector<std::string> run_page(const std::vector<json>& calls) {
    std::string script = "const shell = window.__ZORVEL__;\n"
                         "async function outcome(p) { try { return { ok: await p }; } catch (e) { return { err: e }; } }\n"
                         "await shell.invoke('report', { name: 'ready', value: await outcome(shell.invoke('wait_for_native', {})) });\n";
    for (std::size_t i = 0; i < calls.size(); ++i) {
      script += "await shell.invoke('report', { name: 'api" + std::to_string(i) +
                "', value: await outcome(shell.invoke('api', " + calls[i].dump() + ")) });\n";
    }
    script += "await shell.invoke('done', {});\n";
    const std::string page = desktop_->home() + "/page.js";
    std::ofstream(page) << script;

    Process::Options options;
    options.env = desktop_->env();
    options.env["ZORVEL_HOOK_TEST_PAGE"] = page;
    options.env["ZORVEL_DEV_API_URL"] = double_->base_url();
    options.env["ZORVEL_DEV_CA_FILE"] = ca_file_;
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    auto app = Process::start({ZORVEL_HOOK_TEST_APP}, options);
    EXPECT_TRUE(app);
    if (!app) return {};
    EXPECT_EQ(app->wait(60s), 0) << app->stdout_text() << app->stderr_text();
    EXPECT_EQ(app->stderr_text(), "");
    std::vector<std::string> lines;
    std::istringstream out(app->stdout_text());
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }

  static json report(const std::vector<std::string>& lines, const std::string& name) {
    const std::string prefix = "REPORT " + name + " ";
    for (const auto& line : lines) {
      if (line.starts_with(prefix)) return json::parse(line.substr(prefix.size()), nullptr, false);
    }
    return json();
  }

  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::optional<Process> keyring_;
  std::unique_ptr<backend::Server> double_;
  std::string ca_file_;
};

TEST_F(GatewaySystemTest, ThePageReachesTheBackendAndTheSessionOutlivesTheProcess) {
  // Signed in before, with an access token about to expire.
  auto first = double_->issue_session(backend::kDefaultUser, 3600s);
  first.expires_at = unix_now() + 30;
  store_secret(first.json());

  // 1. The page asks for the organisations; the token is renewed first and
  // the renewed session is written back.
  auto lines = run_page({{{"path", "/api/v1/me/organizations"}, {"method", "GET"}}});
  ASSERT_TRUE(has(lines, "SESSION signed-in expires_at=" + std::to_string(first.expires_at))) << lines.size();
  const json organizations = report(lines, "api0");
  ASSERT_TRUE(organizations.contains("ok")) << organizations;
  ASSERT_TRUE(organizations["ok"].is_array());
  EXPECT_EQ(organizations["ok"][0]["id"], backend::kDefaultOrganization);
  EXPECT_EQ(organizations["ok"][0]["display_name"], "Operator One");

  auto record = double_->requests();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].path, "/api/v1/auth/session/refresh");
  EXPECT_EQ(json::parse(record[0].body)["refresh_token"], first.refresh_token);
  const json renewed = json::parse(stored_secret(), nullptr, false);
  ASSERT_TRUE(renewed.is_object()) << "the keyring holds the renewed session";
  EXPECT_EQ(record[1].header("authorization"), "Bearer " + renewed["access_token"].get<std::string>());
  EXPECT_NE(renewed["refresh_token"], first.refresh_token);
  EXPECT_EQ(renewed.size(), 3u);

  // 2. A new process reads the renewed session back and uses it as it is.
  double_->clear_requests();
  lines = run_page({{{"path", "/api/v1/version"}, {"method", "GET"}}});
  EXPECT_TRUE(has(lines, "SESSION signed-in expires_at=" + std::to_string(renewed["expires_at"].get<std::int64_t>())));
  EXPECT_EQ(report(lines, "api0"), json({{"ok", {{"minimum_client_version", "0.1.0"}}}}));
  record = double_->requests();
  ASSERT_EQ(record.size(), 1u) << "no renewal this time";
  EXPECT_EQ(record[0].header("authorization"), "Bearer " + renewed["access_token"].get<std::string>());

  // 3. The backend ends the session: the refresh is refused, the session
  // dropped; the keyring keeps what it had.
  double_->expire_access_tokens();
  double_->revoke_refresh_tokens();
  lines = run_page({{{"path", "/api/v1/telemetry"}, {"method", "POST"}, {"body", json::object()}},
                    {{"path", "/api/v1/version"}, {"method", "GET"}},
                    {{"path", "/api/v2/version"}, {"method", "GET"}}});
  EXPECT_EQ(report(lines, "api0"), json({{"err", "session_expired"}}));
  EXPECT_EQ(report(lines, "api1"), json({{"err", "session_required"}}));
  EXPECT_EQ(report(lines, "api2"), json({{"err", "invalid_request"}}));
  EXPECT_EQ(json::parse(stored_secret(), nullptr, false), renewed);
}

}  // namespace
}  // namespace zorvel::desktop
