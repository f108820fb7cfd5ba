// The settings and diagnostics pages in the real program, signed in against
// the backend double over HTTPS with the session in a real keyring, driven
// through WebKitGTK's own WebDriver: settings saved through the page are in
// the preferences file and come back after a restart, and the diagnostics
// page shows the record the program itself reports.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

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

// Signed in, an organisation chosen and the first-run setup done, so the
// program opens on the shell.
json saved_preferences() {
  json record = json::parse(R"({"share_diagnostics":false,"discord_presence":false,"setup_completed":true,
    "schema_version":1,"language":"en","input":null,"output":null,"mode":"HOLD","voice_activation":false,
    "open_zorvel_token":null,"network_change_sound":false,"bindings":[],"network_settings":{},
    "participant_volumes":{},"legacy_config_imported":true,"voice_level_calibrated":true,
    "radio_broadcast_volume":1.0,"active_network":null,"organization":null,"operation":null,
    "high_contrast":false,"reduced_motion":false,"compact":false,"overlay":"HIDDEN",
    "overlay_options":{"locked":true,"width":380.0,"height":260.0,"text_scale":1.0,"opacity":0.92,"x":24,"y":24,
      "background":"#10181e","show_background":true,"text":"#f3efe4","border":"#e5c572","show_border":true,
      "font":"sans"},
    "dsp":{"noise_suppression":false,"automatic_gain":true,"gain":1.0,"voice_activation_threshold_db":-50.0,
      "tx_attenuation":false,"tx_attenuation_db":-12.0}})");
  record["organization"] = backend::kDefaultOrganization;
  return record;
}

class PageScreensSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
    for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool", "WebKitWebDriver"}) {
      if (!zorvel::testing::have_tool(tool)) {
        if (std::getenv("ZORVEL_TEST_SERVICES") != nullptr) FAIL() << "missing " << tool;
        GTEST_SKIP() << "needs " << tool;
      }
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-screens");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    auto started = backend::Server::start();
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);
    ca_file_ = desktop_->home() + "/test-ca.pem";
    ASSERT_TRUE(double_->write_ca(ca_file_));
    // The double has no user record or event list yet; the page needs both.
    const json user{{"id", backend::kDefaultUser},
                    {"name", "Test Operator"},
                    {"discord_id", "100000000000000001"},
                    {"avatar", nullptr},
                    {"tutorial_progress", {{"client", {{"completed", true}}}}}};
    double_->script("GET", "/api/v1/me", backend::Reply::json(200, user.dump()), 0);
    double_->script("GET", "/api/v1/me/operations", backend::Reply::json(200, "[]"), 0);
    start_keyring();
    store_session();
    config_ = fs::path(desktop_->home()) / "config" / "com.zorvel.app";
    fs::create_directories(config_);
    std::ofstream(config_ / "preferences.json") << saved_preferences().dump();
  }

  void TearDown() override {
    if (keyring_) {
      keyring_->kill_group(SIGTERM);
      keyring_->wait(5s);
    }
  }

  void start_keyring() {
    Process::Options options;
    options.env = desktop_->env();
    keyring_ = Process::start(
        {"sh", "-c", "printf ci-keyring | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
        options);
    ASSERT_TRUE(keyring_);
    const bool owned = zorvel::testing::eventually(
        [&] {
          const auto reply = zorvel::testing::run_capture(
              {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
              5s, desktop_->env());
          return reply && reply->find("boolean true") != std::string::npos;
        },
        10s, 100ms);
    ASSERT_TRUE(owned) << keyring_->stderr_text();
  }

  void store_session() {
    auto env = desktop_->env();
    env["SECRET_TEXT"] = double_->issue_session(backend::kDefaultUser, 3600s).json();
    ASSERT_TRUE(zorvel::testing::run_capture({"sh", "-c",
                                              "printf %s \"$SECRET_TEXT\" | secret-tool store --label=session "
                                              "service com.zorvel.app account discord-session"},
                                             10s, env));
  }

  // The program, automated, and a WebDriver session on its page.
  void start_program() {
    inspector_ = zorvel::testing::free_loopback_port();
    Process::Options options;
    options.env = desktop_->env();
    options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_);
    options.env["ZORVEL_DEV_API_URL"] = double_->base_url();
    options.env["ZORVEL_DEV_CA_FILE"] = ca_file_;
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    program_ = Process::start({ZORVEL_PROGRAM, automation::kSwitch}, options);
    ASSERT_TRUE(program_);
    ASSERT_FALSE(desktop_->wait_for_window("^ZORVEL$").empty()) << program_->stderr_text();
    auto session = zorvel::testing::WebDriverSession::open(inspector_, desktop_->env(), 30s);
    ASSERT_TRUE(session) << session.error() << "\n" << program_->stderr_text();
    session_.emplace(std::move(*session));
  }

  void stop_program() {
    session_.reset();
    program_->kill_group(SIGTERM);
    program_->wait(10s);
    program_.reset();
  }

  // Runs a function body in the page; its value as JSON (an error as a text).
  json run(const std::string& script) {
    auto value = session_->execute(script);
    if (!value) return json(value.error());
    return json::parse(*value, nullptr, false);
  }

  // Waits until the page has an element matching `selector`.
  bool wait_for(const std::string& selector, std::chrono::seconds timeout = 30s) {
    return zorvel::testing::eventually(
        [&] { return run("return document.querySelector(" + json(selector).dump() + ") !== null;") == json(true); },
        timeout, 200ms);
  }

  // Clicks the first element matching `selector`.
  void click(const std::string& selector) {
    EXPECT_EQ(run("const e = document.querySelector(" + json(selector).dump() + "); if (!e) return false; e.click(); return true;"),
              json(true))
        << selector;
  }

  // Opens a page of the shell through its navigation.
  void open_page(const std::string& page) {
    ASSERT_TRUE(wait_for("[data-tour=\"nav-" + page + "\"]")) << run("return document.body.innerText;") << "\n"
                                                              << program_->stderr_text();
    click("[data-tour=\"nav-" + page + "\"]");
  }

  json saved_file() const {
    std::ifstream file(config_ / "preferences.json");
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str(), nullptr, false);
  }

  // The ticked state of the check box whose caption is `caption`.
  json ticked(const std::string& caption) {
    return run("const box = [...document.querySelectorAll('.settings-content label.check')].find((l) => "
               "l.textContent.trim() === " + json(caption).dump() + ")?.querySelector('input'); return box ? box.checked : null;");
  }

  void tick(const std::string& caption) {
    EXPECT_EQ(run("const box = [...document.querySelectorAll('.settings-content label.check')].find((l) => "
                  "l.textContent.trim() === " + json(caption).dump() + ")?.querySelector('input'); if (!box) return false; "
                  "box.click(); return true;"),
              json(true))
        << caption;
  }

  // A second start that hands an event to the running instance, as the
  // native side would emit it.
  void emit(const std::string& event, const std::string& payload) {
    Process::Options options;
    options.env = desktop_->env();
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    auto second = Process::start({ZORVEL_PROGRAM, automation::kEmitSwitch, event, payload}, options);
    ASSERT_TRUE(second);
    const auto status = second->wait(15s);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_EQ(*status, 0) << second->stderr_text();
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::optional<Process> keyring_;
  std::unique_ptr<backend::Server> double_;
  std::string ca_file_;
  fs::path config_;
  int inspector_ = 0;
  std::optional<Process> program_;
  std::optional<zorvel::testing::WebDriverSession> session_;
};

TEST_F(PageScreensSystemTest, SettingsSavedThroughThePageSurviveARestart) {
  start_program();
  open_page("settings");
  ASSERT_TRUE(wait_for("[data-tour=\"tab-interface\"]"));

  // Waiting for Save: compact mode and reduced motion; saved at once: the presence.
  click("[data-tour=\"tab-interface\"]");
  ASSERT_TRUE(wait_for(".settings-content select"));
  tick("Compact mode");
  tick("Reduced motion");
  EXPECT_FALSE(saved_file().value("compact", true)) << "not written before Save";
  tick("Show Zorvel in Discord");
  EXPECT_TRUE(zorvel::testing::eventually([&] { return saved_file().value("discord_presence", false); }, 10s))
      << saved_file().dump();
  // Until the native save's synchronisation is built every save reports
  // "not_implemented" after writing the file, so the file is what counts here.
  click(".settings-save-row button.primary");
  EXPECT_TRUE(zorvel::testing::eventually([&] { return saved_file().value("compact", false); }, 10s))
      << saved_file().dump();
  // The controls tab's own Save writes what waits there too.
  click("[data-tour=\"tab-controls\"]");
  ASSERT_TRUE(wait_for(".binding-pair"));
  tick("Play a beep when changing the transmission network");
  click(".settings-save-row button.primary");

  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        const json saved = saved_file();
        return saved.value("compact", false) && saved.value("reduced_motion", false) &&
               saved.value("network_change_sound", false);
      },
      10s))
      << saved_file().dump();
  stop_program();

  start_program();
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] { return run("return document.body.className;").get<std::string>().find("compact") != std::string::npos; },
      30s))
      << run("return document.body.className;");
  open_page("settings");
  click("[data-tour=\"tab-interface\"]");
  ASSERT_TRUE(wait_for(".settings-content select"));
  EXPECT_EQ(ticked("Compact mode"), json(true));
  EXPECT_EQ(ticked("Reduced motion"), json(true));
  EXPECT_EQ(ticked("Show Zorvel in Discord"), json(true));
  EXPECT_EQ(ticked("High contrast"), json(false));
  click("[data-tour=\"tab-controls\"]");
  ASSERT_TRUE(wait_for(".binding-pair"));
  EXPECT_EQ(ticked("Play a beep when changing the transmission network"), json(true));
  stop_program();
}

TEST_F(PageScreensSystemTest, TheDiagnosticsPageShowsTheProgramsOwnRecord) {
  start_program();
  open_page("diagnostics");
  ASSERT_TRUE(wait_for(".diagnostic-summary")) << run("return document.body.innerText;") << program_->stderr_text();

  // The record as the program answers it, asked for beside the page's own poll.
  const json record = run(R"(return window.__ZORVEL__.invoke('diagnostics', { detailedStats: false });)");
  ASSERT_TRUE(record.is_object()) << record.dump();
  const json shown = run(R"(
    const text = (selector) => document.querySelector(selector)?.textContent ?? null;
    const all = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim());
    return {
      quality: document.querySelector('.diagnostic-quality').className,
      summary: all('.diagnostic-summary > div'),
      rows: document.querySelectorAll('.diagnostic-table tbody tr').length,
      lists: all('.diagnostic-list dd'),
      checks: all('.transmission-check li'),
      statistics: document.querySelector('.diagnostic-statistics-option') !== null,
    };)");
  ASSERT_TRUE(shown.is_object()) << shown.dump();

  EXPECT_EQ(shown["quality"], "diagnostic-quality quality-" + std::to_string(record["quality"].get<int>()));
  const auto ready = [](bool on) { return std::string(on ? "✓ Ready" : "○ Not ready"); };
  ASSERT_EQ(shown["summary"].size(), 4u) << shown.dump();
  EXPECT_NE(shown["summary"][1].get<std::string>().find(ready(record["microphone"].get<bool>())), std::string::npos)
      << shown.dump() << record.dump();
  EXPECT_NE(shown["summary"][2].get<std::string>().find(ready(record["output"].get<bool>())), std::string::npos)
      << shown.dump() << record.dump();
  const json& audio = record["audio"];
  const std::string streams = std::to_string(audio["ready_streams"].get<int>()) + " / " +
                              std::to_string(audio["streams"].get<int>()) + " Active audio streams";
  EXPECT_NE(shown["summary"][3].get<std::string>().find(streams), std::string::npos) << shown.dump();
  const std::size_t entries = record["network"].size();
  EXPECT_EQ(shown["rows"], entries == 0 ? 1 : entries);
  EXPECT_EQ(shown["statistics"], record["platform"] == "linux");

  // The processing settings the program runs with.
  const json& dsp = record["dsp"];
  ASSERT_EQ(shown["lists"].size(), 10u) << shown.dump();
  const auto on_off = [](bool on) { return std::string(on ? "Enabled" : "Disabled"); };
  EXPECT_EQ(shown["lists"][6], on_off(dsp["noise_suppression"].get<bool>()));
  EXPECT_EQ(shown["lists"][7], on_off(dsp["automatic_gain"].get<bool>()));
  EXPECT_EQ(shown["lists"][8], on_off(audio["deafen"].get<bool>()));
  char gain[32];
  std::snprintf(gain, sizeof gain, "× %.2f", dsp["gain"].get<double>());
  EXPECT_EQ(shown["lists"][9], gain);
  // Nobody selected a network to transmit on.
  ASSERT_GE(shown["checks"].size(), 3u) << shown.dump();
  EXPECT_NE(shown["checks"].dump().find("✗ Transmit permission · Select a network"), std::string::npos) << shown.dump();
  stop_program();
}

TEST_F(PageScreensSystemTest, TheJoinedViewSendsAPersonsVolumeAndFollowsWhoSpeaks) {
  // The network list as the backend gives it with the people on it.
  const std::string other = "9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
  const json networks = json::array({{{"id", backend::kDefaultNetwork},
                                      {"organization_id", backend::kDefaultOrganization},
                                      {"operation_id", nullptr},
                                      {"name", "Command"},
                                      {"binding_key", "command"},
                                      {"scope", "GENERAL"},
                                      {"policy", "OPEN"},
                                      {"audio_policy", "MIX"},
                                      {"priority", 10},
                                      {"joined", true},
                                      {"joinable", true},
                                      {"self_leave", true},
                                      {"tx", true},
                                      {"participant_count", 2},
                                      {"participants", json::array({{{"id", backend::kDefaultUser}, {"name", "Operator One"}},
                                                                    {{"id", other}, {"name", "Operator Two"}}})}}});
  double_->script("GET", "/api/v1/me/networks", backend::Reply::json(200, networks.dump()), 0);
  start_program();
  open_page("joined_networks");
  ASSERT_TRUE(wait_for(".joined-network-expand")) << run("return document.body.innerText;");
  click(".joined-network-expand");
  ASSERT_TRUE(wait_for(".participant-volume input"));
  EXPECT_EQ(run("return document.querySelectorAll('.participant-volume input').length;"), json(1))
      << "no volume for the signed-in user";

  // A range input moved as a user moves it: value set, then "input".
  EXPECT_EQ(run(R"(
    const range = document.querySelector('.participant-volume input');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(range, '0.35');
    range.dispatchEvent(new Event('input', { bubbles: true }));
    return range.getAttribute('aria-label');)"),
            json("Participant volume · Operator Two"));
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] { return saved_file()["participant_volumes"].value(other, 0.0) == 0.35; }, 10s))
      << saved_file().dump();
  EXPECT_EQ(run("return document.querySelector('.participant-volume span').textContent;"), json("35%"));

  // Who speaks comes with the network's voice state.
  emit("voice-state", json{{"network_id", backend::kDefaultNetwork}, {"state", "CONNECTED"},
                           {"speakers", {"Operator Two"}}}.dump());
  json entry;
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        entry = run(R"(return {
          speakers: document.querySelector('.joined-network-speakers')?.textContent,
          activity: document.querySelector('.network-activity')?.className,
        };)");
        return entry.value("speakers", "") == "Operator Two";
      },
      10s))
      << entry.dump();
  EXPECT_EQ(entry["activity"], "network-activity connected");
  stop_program();
}

}  // namespace
}  // namespace zorvel::desktop
