// The setup hook on real services: a private X server, a private session bus
// (without service activation, so that nothing starts behind the test's
// back), a keyring on that bus when the case wants one, and the sound server
// of the test services or none.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using zorvel::testing::Process;
namespace fs = std::filesystem;

class SetupSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool", "xwininfo"}) {
      if (!zorvel::testing::have_tool(tool)) {
        if (std::getenv("ZORVEL_TEST_SERVICES") != nullptr) FAIL() << "missing " << tool;
        GTEST_SKIP() << "needs " << tool;
      }
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-setup");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    home_ = desktop_->home();
    runtime_ = desktop_->runtime_dir();
  }

  void TearDown() override {
    if (keyring_) {
      keyring_->kill_group(SIGTERM);
      keyring_->wait(5s);
    }
  }

  std::map<std::string, std::string> env() const { return desktop_->env(); }

  // An unlocked keyring on the private bus, owned by this test.
  void start_keyring() {
    auto keyring = desktop_->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_ = std::move(*keyring);
  }

  void store_session_secret(const std::string& secret) {
    const auto stored = desktop_->store_secret(secret);
    ASSERT_TRUE(stored) << stored.error();
  }

  void write_config(const std::string& name, const std::string& text) {
    fs::create_directories(home_ + "/config/com.zorvel.app");
    std::ofstream(home_ + "/config/com.zorvel.app/" + name) << text;
  }

  std::optional<Process> start(const std::string& program, std::map<std::string, std::string> extra = {}) {
    Process::Options options;
    options.env = env();
    for (auto& [k, v] : extra) options.env[k] = v;
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    return Process::start({program}, options);
  }

  // Runs the hook's test application to its end and returns its lines.
  std::vector<std::string> run_hook_app(std::map<std::string, std::string> extra = {}) {
    auto app = start(ZORVEL_HOOK_TEST_APP, std::move(extra));
    EXPECT_TRUE(app);
    if (!app) return {};
    const auto status = app->wait(60s);
    EXPECT_EQ(status, 0) << app->stdout_text() << app->stderr_text();
    stderr_ = app->stderr_text();
    std::vector<std::string> lines;
    std::istringstream out(app->stdout_text());
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }

  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::optional<Process> keyring_;
  std::string home_;
  std::string runtime_;
  std::string stderr_;
};

TEST_F(SetupSystemTest, CommandsAroundTheHook) {
  start_keyring();
  const auto lines = run_hook_app();
  const std::vector<std::string> expected = {
      // Before the hook: the state text for commands that need the state,
      // the body for one that does not.
      R"(EARLY ptt err "state not available for command ptt: the native core is not ready")",
      R"(EARLY store_migration_begin err "state not available for command store_migration_begin: the native core is not ready")",
      R"(EARLY store_migration_open_store err "store_migration_unavailable")",
      // A wait begun before the hook resolves once the state exists.
      "EARLY wait_for_native ok null",
      "SETUP ok",
      "SESSION signed-out",
      R"(REPORT wait_for_native {"ok":null})",
      R"(REPORT store_migration_status {"ok":{"phase":"unsupported"}})",
      R"(REPORT ptt_without_pressed {"err":"invalid args `pressed` for command `ptt`: command ptt missing required key pressed"})",
      // No active network yet; binding capture and the device list are there.
      R"(REPORT ptt_pressed {"err":"network_required"})",
      R"(REPORT capture_binding_off {"ok":null})",
      R"(REPORT store_migration_handoff {"err":"store_migration_unavailable"})",
      R"(REPORT radio_play_bad_id {"err":"invalid args `mediaId` for command `radio_play`: invalid value: found string \"nope\", expected a UUID"})",
      R"(REPORT open_microphone_settings {"err":"microphone_settings_unavailable"})",
      R"(REPORT unknown {"err":"command \"Mute\" not found"})",
      // No saved geometry: the window keeps its configured place and size.
      "WINDOW 0 0 1000 700 false",
      "DONE",
  };
  for (const auto& line : expected) EXPECT_TRUE(has(lines, line)) << line;
  // Whatever input devices this machine lets us open; with none, a capture
  // says so rather than waiting for a key that cannot come.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with(R"(REPORT input_devices {"ok":[)"); }),
            1);
  const bool no_devices = has(lines, R"(REPORT input_devices {"ok":[]})");
  EXPECT_TRUE(has(lines, no_devices ? R"(REPORT capture_binding_on {"err":"input_unavailable"})"
                                    : R"(REPORT capture_binding_on {"ok":null})"));
  EXPECT_EQ(stderr_, "");
}

TEST_F(SetupSystemTest, PushToTalkNeedsARoomAndStoredKeyNamesSurviveTheStart) {
  // An older file: its level migration makes the start save the record.
  write_config("preferences.json", R"({"active_network":"0f8fad5b-d9cb-469f-a165-70867728950e",
    "bindings":[{"device":"evdev:046d:c31c::usb-1/input0","code":59,"action":"common",
                 "modifiers":[29,744],"modifier_names":["Ctrl","Pedal"]}]})");
  start_keyring();
  const auto lines = run_hook_app();
  EXPECT_TRUE(has(lines, "SETUP ok"));
  // No room is joined, so the engine refuses the press.
  EXPECT_TRUE(has(lines, R"(REPORT ptt_pressed {"err":"tx_denied"})")) << ::testing::PrintToString(lines);
  std::ifstream in(home_ + "/config/com.zorvel.app/preferences.json");
  const auto saved = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(saved.is_discarded());
  EXPECT_EQ(saved["bindings"][0]["modifier_names"], nlohmann::json::parse(R"(["LEFTCTRL","Pedal"])"));
  EXPECT_EQ(saved["voice_level_calibrated"], true) << "the start saved the record";
}

TEST_F(SetupSystemTest, ASessionStoredBeforehandIsRead) {
  start_keyring();
  store_session_secret(R"({"access_token":"test-access","refresh_token":"test-refresh","expires_at":1900000000})");
  const auto lines = run_hook_app();
  EXPECT_TRUE(has(lines, "SESSION signed-in expires_at=1900000000"));
  EXPECT_EQ(stderr_, "");
}

TEST_F(SetupSystemTest, ADamagedSessionMeansSignedOutSilently) {
  start_keyring();
  store_session_secret(R"({"access_token":"test-access"})");
  auto lines = run_hook_app();
  EXPECT_TRUE(has(lines, "SETUP ok"));
  EXPECT_TRUE(has(lines, "SESSION signed-out"));
  EXPECT_EQ(stderr_, "");

  store_session_secret("not json at all");
  lines = run_hook_app();
  EXPECT_TRUE(has(lines, "SESSION signed-out"));
  EXPECT_EQ(stderr_, "");
}

TEST_F(SetupSystemTest, NoKeyringAndNoSoundServerStillComeUp) {
  const auto started = std::chrono::steady_clock::now();
  const auto lines = run_hook_app({{"PULSE_SERVER", "unix:" + runtime_ + "/no-such-pulse"}});
  EXPECT_TRUE(has(lines, "SETUP ok"));
  EXPECT_TRUE(has(lines, "SESSION signed-out"));
  EXPECT_TRUE(has(lines, R"(REPORT wait_for_native {"ok":null})"));
  EXPECT_TRUE(has(lines, "DONE"));
  EXPECT_EQ(stderr_, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
}

TEST_F(SetupSystemTest, WithoutASessionBusTheTrayKeepsQuiet) {
  const auto lines = run_hook_app({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime_ + "/no-such-bus"}});
  EXPECT_TRUE(has(lines, "SETUP ok"));
  EXPECT_TRUE(has(lines, "SESSION signed-out"));
  EXPECT_TRUE(has(lines, "DONE"));
  EXPECT_EQ(stderr_, "");
}

TEST_F(SetupSystemTest, TheProgramReopensItsWindowWhereItWas) {
  write_config("window.json", R"({"x":150,"y":120,"width":800,"height":600,"maximized":false})");
  auto program = start(ZORVEL_PROGRAM);
  ASSERT_TRUE(program);
  std::string info;
  const bool placed = zorvel::testing::eventually(
      [&] {
        const auto id = zorvel::testing::run_capture(
            {"xdotool", "search", "--onlyvisible", "--name", "^ZORVEL$"}, 10s, {{"DISPLAY", desktop_->display()}});
        if (!id || id->empty()) return false;
        info = zorvel::testing::run_capture({"xwininfo", "-id", id->substr(0, id->find('\n'))}, 10s,
                                            {{"DISPLAY", desktop_->display()}})
                   .value_or("");
        return info.find("Absolute upper-left X:  150") != std::string::npos &&
               info.find("Absolute upper-left Y:  120") != std::string::npos &&
               info.find("Width: 800") != std::string::npos && info.find("Height: 600") != std::string::npos;
      },
      30s, 200ms);
  EXPECT_TRUE(placed) << info << program->stderr_text();
  program->kill_group(SIGTERM);
  program->wait(5s);
}

}  // namespace
}  // namespace zorvel::desktop
