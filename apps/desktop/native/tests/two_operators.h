#pragma once
// Two operators' real programs on one desktop (the user's own profile and
// "b"), signed in against one backend double whose broadcast credentials
// point at one media-server double; each page records the radio events it
// listens to. For the radio's two-program system tests.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "program/automation.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/webdriver.h"

namespace zorvel::desktop::testing {

class TwoOperators : public ::testing::Test {
 protected:
  static constexpr const char* kMediaSecret = "two-operators-media-secret";

  struct Program {
    std::optional<zorvel::testing::Process> process;
    std::optional<zorvel::testing::WebDriverSession> page;
  };

  void SetUp() override {
    using namespace std::chrono_literals;
    namespace backend = zorvel::backend_double;
    if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
    for (const char* tool : {"Xvfb", "dbus-daemon", "WebKitWebDriver", "gnome-keyring-daemon", "secret-tool", "ffmpeg",
                             "ffprobe"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-operators");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    home_ = desktop_->home();
    auto keyring = desktop_->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_.emplace(std::move(*keyring));
    auto media = zorvel::media_double::Server::start({.secret = kMediaSecret});
    ASSERT_TRUE(media) << media.error();
    media_ = std::move(*media);
    auto started = backend::Server::start({.media_url = media_url(), .media_secret = kMediaSecret});
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);
    nlohmann::json world = nlohmann::json::parse(double_->world());
    for (auto& network : world["organizations"][0]["networks"]) network["joined"] = false;
    ASSERT_TRUE(double_->set_world(world.dump()));
    ca_ = (home_ / "test-ca.pem").string();
    ASSERT_TRUE(double_->write_ca(ca_));
  }
  void TearDown() override {
    using namespace std::chrono_literals;
    for (Program* program : {&b_, &a_}) {
      program->page.reset();
      if (program->process) {
        program->process->kill_group(SIGTERM);
        program->process->wait(10s);
      }
    }
    if (keyring_) {
      keyring_->kill_group(SIGTERM);
      keyring_->wait(5s);
    }
  }

  // Signed in as `user` under `profile` ("" for the user's own) with the
  // organisation chosen.
  void start(Program& program, std::string_view user, const std::string& profile) {
    using namespace std::chrono_literals;
    namespace backend = zorvel::backend_double;
    zorvel::testing::SecretItem item = zorvel::testing::session_secret();
    if (!profile.empty()) item.attributes["account"] += "." + profile;
    ASSERT_TRUE(desktop_->store_secret(double_->issue_session(user, 3600s).json(), item));
    const std::filesystem::path config =
        home_ / "config" / ("com.zorvel.app" + (profile.empty() ? "" : "." + profile));
    std::filesystem::create_directories(config);
    std::ofstream(config / "preferences.json")
        << nlohmann::json{{"setup_completed", true},
                          {"language", language_},
                          {"organization", std::string(backend::kDefaultOrganization)}}
               .dump();
    const int inspector = zorvel::testing::free_loopback_port();
    zorvel::testing::Process::Options options;
    options.env = desktop_->env();
    options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
    options.env["ZORVEL_DEV_API_URL"] = double_->base_url();
    options.env["ZORVEL_DEV_CA_FILE"] = ca_;
    if (!profile.empty()) options.env["ZORVEL_DEV_PROFILE"] = profile;
    for (const auto& [name, value] : extra_env_) options.env[name] = value;
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    program.process = zorvel::testing::Process::start({ZORVEL_PROGRAM, automation::kSwitch}, options);
    ASSERT_TRUE(program.process);
    auto page = zorvel::testing::WebDriverSession::open(inspector, desktop_->env(), 60s);
    ASSERT_TRUE(page) << page.error() << "\n" << program.process->stderr_text();
    program.page.emplace(std::move(*page));
    // The radio's events, as the page's screens hear them.
    auto listening = program.page->execute(R"(
      window.__events = [];
      const names = ['radio-transfer-progress', 'radio-state', 'radio-progress', 'radio-error'];
      return Promise.all(names.map((name) =>
          window.__ZORVEL__.listen(name, (e) => window.__events.push([name, e.payload])))).then(() => true);)");
    ASSERT_TRUE(listening) << listening.error();
  }

  // A command through the program's page bridge: {"ok": value} or {"err": code}.
  static nlohmann::json invoke(Program& program, const std::string& command,
                               const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = program.page->execute(R"(
      return window.__ZORVEL__.invoke(arguments[0], arguments[1]).then((ok) => ({ ok }), (err) => ({ err }));)",
                                        nlohmann::json::array({command, args}).dump());
    if (!answer) return nlohmann::json{{"err", answer.error()}};
    return nlohmann::json::parse(*answer, nullptr, false);
  }
  static nlohmann::json ok(Program& program, const std::string& command,
                           const nlohmann::json& args = nlohmann::json::object()) {
    const nlohmann::json answer = invoke(program, command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump() << "\n" << program.process->stderr_text();
    return answer.value("ok", nlohmann::json());
  }
  // The payloads of the page's events of this name, in the order they came.
  static std::vector<nlohmann::json> payloads(Program& program, const std::string& name) {
    std::vector<nlohmann::json> found;
    auto value = program.page->execute("return window.__events;");
    if (!value) return found;
    for (const nlohmann::json& event : nlohmann::json::parse(*value, nullptr, false)) {
      if (event[0] == name) found.push_back(event[1]);
    }
    return found;
  }

  std::string media_url() const { return "ws://127.0.0.1:" + std::to_string(media_->port()); }
  // A token of the station's room for a listener of its own.
  std::string listener_token(const std::string& identity) const {
    return zorvel::media_double::make_token(
        {.room = "radio-" + std::string(zorvel::backend_double::kDefaultOrganization), .identity = identity},
        kMediaSecret);
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::optional<zorvel::testing::Process> keyring_;
  std::unique_ptr<zorvel::media_double::Server> media_;
  std::unique_ptr<zorvel::backend_double::Server> double_;
  std::filesystem::path home_;
  std::string ca_;
  // Set by a fixture before its programs start: what they need besides.
  std::map<std::string, std::string> extra_env_;
  // The language the next program starts in.
  std::string language_ = "en";
  Program a_, b_;
};

}  // namespace zorvel::desktop::testing
