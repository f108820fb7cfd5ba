// Two operators' real programs (two profiles on one desktop) and one backend
// double: the first sends a media of its library to the second through its
// page bridge, the second lists, receives and imports it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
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
namespace fs = std::filesystem;
namespace backend = zorvel::backend_double;

class RadioTransferSystemTest : public ::testing::Test {
 protected:
  struct Program {
    std::optional<Process> process;
    std::optional<zorvel::testing::WebDriverSession> page;
  };

  void SetUp() override {
    if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
    for (const char* tool : {"Xvfb", "dbus-daemon", "WebKitWebDriver", "gnome-keyring-daemon", "secret-tool", "ffmpeg",
                             "ffprobe"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-transfer");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    home_ = desktop_->home();
    auto keyring = desktop_->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_.emplace(std::move(*keyring));
    auto started = backend::Server::start();
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);
    json world = json::parse(double_->world());
    for (auto& network : world["organizations"][0]["networks"]) network["joined"] = false;
    ASSERT_TRUE(double_->set_world(world.dump()));
    ca_ = (home_ / "test-ca.pem").string();
    ASSERT_TRUE(double_->write_ca(ca_));
  }
  void TearDown() override {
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
    zorvel::testing::SecretItem item = zorvel::testing::session_secret();
    if (!profile.empty()) item.attributes["account"] += "." + profile;
    ASSERT_TRUE(desktop_->store_secret(double_->issue_session(user, 3600s).json(), item));
    const fs::path config = home_ / "config" / ("com.zorvel.app" + (profile.empty() ? "" : "." + profile));
    fs::create_directories(config);
    std::ofstream(config / "preferences.json")
        << json{{"setup_completed", true}, {"organization", std::string(backend::kDefaultOrganization)}}.dump();
    const int inspector = zorvel::testing::free_loopback_port();
    Process::Options options;
    options.env = desktop_->env();
    options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
    options.env["ZORVEL_DEV_API_URL"] = double_->base_url();
    options.env["ZORVEL_DEV_CA_FILE"] = ca_;
    if (!profile.empty()) options.env["ZORVEL_DEV_PROFILE"] = profile;
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    program.process = Process::start({ZORVEL_PROGRAM, automation::kSwitch}, options);
    ASSERT_TRUE(program.process);
    auto page = zorvel::testing::WebDriverSession::open(inspector, desktop_->env(), 60s);
    ASSERT_TRUE(page) << page.error() << "\n" << program.process->stderr_text();
    program.page.emplace(std::move(*page));
    // Progress events, as the page's transfer dialog hears them.
    auto listening = program.page->execute(R"(
      window.__progress = [];
      return window.__ZORVEL__.listen('radio-transfer-progress', (e) => window.__progress.push(e.payload))
          .then(() => true);)");
    ASSERT_TRUE(listening) << listening.error();
  }

  // A command through the program's page bridge: {"ok": value} or {"err": code}.
  static json invoke(Program& program, const std::string& command, const json& args = json::object()) {
    auto answer = program.page->execute(R"(
      return window.__ZORVEL__.invoke(arguments[0], arguments[1]).then((ok) => ({ ok }), (err) => ({ err }));)",
                                        json::array({command, args}).dump());
    if (!answer) return json{{"err", answer.error()}};
    return json::parse(*answer, nullptr, false);
  }
  static json ok(Program& program, const std::string& command, const json& args = json::object()) {
    const json answer = invoke(program, command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump() << "\n" << program.process->stderr_text();
    return answer.value("ok", json());
  }
  static std::vector<std::string> phases(Program& program) {
    auto value = program.page->execute("return window.__progress.map((p) => p.direction + ' ' + p.phase);");
    return value ? json::parse(*value).get<std::vector<std::string>>() : std::vector<std::string>{};
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::optional<Process> keyring_;
  std::unique_ptr<backend::Server> double_;
  fs::path home_;
  std::string ca_;
  Program a_, b_;
};

TEST_F(RadioTransferSystemTest, AnOperatorSendsAMediaThatAnotherReceivesWhole) {
  start(a_, backend::kDefaultUser, "");
  start(b_, backend::kSecondUser, "b");

  const fs::path song = home_ / "Harbour Theme.mp3";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:duration=8 -c:a libmp3lame '" +
                         song.string() + "' </dev/null")
                            .c_str()),
            0);
  const json media = ok(a_, "radio_import_file", {{"path", song.string()}});
  ASSERT_TRUE(media.is_object());

  // The recipient is picked from the operators' list, as the page does.
  const json operators = ok(a_, "radio_regisseurs");
  std::string recipient;
  for (const json& op : operators) {
    if (op["is_me"] == false) recipient = op["id"];
  }
  ASSERT_EQ(recipient, backend::kSecondUser) << operators.dump();
  EXPECT_EQ(ok(a_, "radio_share_media", {{"mediaId", media["id"]}, {"recipientUserId", recipient}}), json(nullptr));
  const auto sent = phases(a_);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "upload preparing");
  EXPECT_EQ(sent.back(), "upload complete");

  const json offered = ok(b_, "radio_incoming_transfers");
  ASSERT_EQ(offered.size(), 1u) << offered.dump();
  EXPECT_EQ(offered[0]["sha256"], media["sha256"]);
  EXPECT_EQ(offered[0]["filename"], "Harbour Theme.mp3");
  EXPECT_EQ(offered[0]["sender_name"], "Operator One");
  const json received = ok(b_, "radio_receive_transfer", {{"transferId", offered[0]["id"]}});
  ASSERT_TRUE(received.is_object());
  EXPECT_EQ(received["source_type"], "SHARED");
  EXPECT_EQ(received["sha256"], media["sha256"]);
  EXPECT_EQ(received["title"], "Harbour Theme");
  const fs::path b_radio = home_ / "data" / "com.zorvel.app.b" / "radio";
  EXPECT_EQ(fs::path(received["local_path"].get<std::string>()).parent_path(), b_radio / "media");
  EXPECT_EQ(fs::file_size(received["local_path"].get<std::string>()), media["file_size"].get<std::uintmax_t>());
  EXPECT_TRUE(fs::is_empty(b_radio / "downloads"));
  EXPECT_EQ(ok(b_, "radio_library")["media"], json::array({received}));
  const auto got = phases(b_);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(got.end() - 3, got.end()),
            (std::vector<std::string>{"download verifying", "download importing", "download complete"}));

  // Acknowledged: the offer is gone, and the sender's program heard none of it.
  EXPECT_EQ(double_->requests("POST", "/api/v1/radio/transfers/ack").size(), 1u);
  EXPECT_EQ(ok(b_, "radio_incoming_transfers"), json::array());
  EXPECT_EQ(phases(a_), sent);
  for (Program* program : {&a_, &b_}) {
    EXPECT_EQ(program->process->stderr_text().find("access_token"), std::string::npos);
  }
}

}  // namespace
}  // namespace zorvel::desktop
