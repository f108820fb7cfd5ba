// The settings, network and diagnostics pages in the real program, signed in
// against the backend double over HTTPS with the session in a real keyring,
// driven through WebKitGTK's own WebDriver: settings saved through the page
// are in the preferences file and come back after a restart, the devices
// picked on the first-run setup are the ones the program opens, the
// diagnostics page shows the record the program itself reports, and, with its rooms on
// the media-server double, a network joined from the table is heard, a
// person's volume turns him down on the speakers, and the diagnostics page
// shows the live room.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/automation.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"
#include "zorvel/rtc/room.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/run_awaitable.h"
#include "sound_checks.h"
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
    auto started = backend::Server::start(backend_options());
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);
    ca_file_ = desktop_->home() + "/test-ca.pem";
    ASSERT_TRUE(double_->write_ca(ca_file_));
    // A user whose tours are done (the double's own records carry no tutorial
    // progress), so none opens over the screens; no events.
    const json user{{"id", backend::kDefaultUser},
                    {"name", "Test Operator"},
                    {"discord_id", "100000000000000001"},
                    {"avatar", nullptr},
                    {"tutorial_progress", {{"client", {{"completed", true}}}}}};
    double_->script("GET", "/api/v1/me", backend::Reply::json(200, user.dump()), 0);
    double_->script("GET", "/api/v1/me/operations", backend::Reply::json(200, "[]"), 0);
    auto keyring = desktop_->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_ = std::move(*keyring);
    const auto stored = desktop_->store_secret(double_->issue_session(backend::kDefaultUser, 3600s).json());
    ASSERT_TRUE(stored) << stored.error();
    config_ = fs::path(desktop_->home()) / "config" / "com.zorvel.app";
    fs::create_directories(config_);
    std::ofstream(config_ / "preferences.json") << saved_preferences().dump();
  }

  // What the backend double starts with; a live room needs its credentials
  // to name a media double.
  virtual backend::Options backend_options() const { return {}; }

  void TearDown() override {
    if (keyring_) {
      keyring_->kill_group(SIGTERM);
      keyring_->wait(5s);
    }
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
  EXPECT_TRUE(zorvel::testing::eventually([&] { return saved_file().value("discord_presence", false); }, 30s))
      << saved_file().dump();
  // The save answers what its synchronisation answers; the file is what
  // counts here. The page sends each save once the one before has answered,
  // after its synchronisation: on a busy machine three in a row take a while.
  click(".settings-save-row button.primary");
  EXPECT_TRUE(zorvel::testing::eventually([&] { return saved_file().value("compact", false); }, 30s))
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
      30s))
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

// The microphone meters of the first-run setup, the transmission bar and the
// settings page follow a tone fed into the microphone, and fall back when it
// stops.
TEST_F(PageScreensSystemTest, TheMicrophoneMetersFollowATone) {
  for (const char* tool : {"pactl", "pacat"}) {
    if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
  }
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the services harness's sound server";
  // A microphone of this test's own: a tone in the shared one would reach
  // tests that run beside it.
  const std::string feed = "zorvel_screens_meter_" + std::to_string(::getpid());
  const auto module = zorvel::testing::run_capture(
      {"pactl", "load-module", "module-null-sink", "sink_name=" + feed, "format=s16le", "rate=48000", "channels=1"});
  ASSERT_TRUE(module) << "no sink for the microphone";
  const std::string module_id = module->substr(0, module->find('\n'));
  struct Unload {
    std::string id;
    ~Unload() { zorvel::testing::run_capture({"pactl", "unload-module", id}); }
  } unload{module_id};
  // No joined network: no room to connect to, the setup comes first.
  json world = json::parse(double_->world());
  for (auto& network : world["organizations"][0]["networks"]) network["joined"] = false;
  ASSERT_TRUE(double_->set_world(world.dump()));
  json preferences = saved_preferences();
  preferences["setup_completed"] = false;
  preferences["input"] = "pulse:" + feed + ".monitor";
  std::ofstream(config_ / "preferences.json") << preferences.dump();

  start_program();
  ASSERT_FALSE(HasFatalFailure());
  // Every meter element shown, by where it is.
  const auto meters = [&] {
    return run(R"(
      const value = (selector) => { const m = document.querySelector(selector); return m ? m.value : null; };
      return { setup: value('.setup meter'), bar: value('.transmission-bar meter'),
               settings: value('.settings-content meter') };)");
  };
  const auto reads = [&](const char* where, auto&& wanted) {
    json shown;
    const bool ok = zorvel::testing::eventually(
        [&] {
          shown = meters();
          return shown.is_object() && shown[where].is_number() && wanted(shown[where].get<double>());
        },
        20s, 100ms);
    EXPECT_TRUE(ok) << where << ": " << shown.dump() << "\n" << run("return document.body.innerText;");
  };
  const auto loud = [](double value) { return value > 600; };
  const auto quiet = [](double value) { return value < 100; };

  ASSERT_TRUE(wait_for(".setup meter")) << run("return document.body.innerText;") << program_->stderr_text();
  reads("setup", quiet);
  auto tone = sound_checks::play_tone(feed, desktop_->home() + "/tone.raw", 60);
  ASSERT_TRUE(tone);
  struct Stop {
    std::optional<Process>& tone;
    ~Stop() {
      if (tone) {
        tone->kill_group(SIGTERM);
        tone->wait(5s);
      }
    }
  } stop{tone};
  reads("setup", loud);

  EXPECT_EQ(run("const b = [...document.querySelectorAll('.setup button')].find((e) => e.textContent === 'Skip for now');"
                " if (!b) return false; b.click(); return true;"),
            json(true));
  ASSERT_TRUE(wait_for(".transmission-bar meter")) << run("return document.body.innerText;");
  reads("bar", loud);
  open_page("settings");
  click("[data-tour=\"tab-audio\"]");
  reads("settings", loud);
  reads("bar", loud);

  tone->kill_group(SIGTERM);
  tone->wait(5s);
  tone.reset();
  reads("settings", quiet);
  reads("bar", quiet);
  stop_program();
}

// The server's name of the device each of the program's streams of `kind`
// ("sink-inputs" or "source-outputs") plays to or records from.
std::vector<std::string> stream_devices(pid_t program, const std::string& kind) {
  const bool sinks = kind == "sink-inputs";
  std::map<std::string, std::string> names;
  std::istringstream shorts(zorvel::testing::run_capture({"pactl", "list", "short", sinks ? "sinks" : "sources"}).value_or(""));
  for (std::string line; std::getline(shorts, line);) {
    std::istringstream fields(line);
    std::string index, name;
    fields >> index >> name;
    names[index] = name;
  }
  std::vector<std::string> devices;
  const std::string text = zorvel::testing::run_capture({"pactl", "list", kind}).value_or("");
  const std::regex owner(std::string("\\n\\s*") + (sinks ? "Sink" : "Source") + ": (\\d+)");
  const std::string ours = "application.process.id = \"" + std::to_string(program) + "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = text.find("\n\n", at);
    const std::string block = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next == std::string::npos ? text.size() : next + 2;
    std::smatch match;
    if (block.find(ours) != std::string::npos && std::regex_search(block, match, owner)) {
      devices.push_back(names[match[1]]);
    }
  }
  return devices;
}

// The devices picked on the first-run setup are the ones the program plays
// and records on once "Ready →" is pressed, and the diagnostics page names
// them.
TEST_F(PageScreensSystemTest, ReadyOpensTheDevicesChosenInTheSetup) {
  if (!zorvel::testing::have_tool("pactl")) GTEST_SKIP() << "needs pactl";
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the services harness's sound server";
  // Devices of this test's own, never the server's defaults.
  const std::string out = "zorvel_setup_out_" + std::to_string(::getpid());
  const std::string mic = "zorvel_setup_mic_" + std::to_string(::getpid());
  std::vector<std::string> modules;
  struct Unload {
    std::vector<std::string>& ids;
    ~Unload() {
      for (const auto& id : ids) zorvel::testing::run_capture({"pactl", "unload-module", id});
    }
  } unload{modules};
  for (const std::vector<std::string>& module :
       {std::vector<std::string>{"module-null-sink", "sink_name=" + out, "rate=48000"},
        std::vector<std::string>{"module-remap-source", "source_name=" + mic, "master=" + out + ".monitor"}}) {
    std::vector<std::string> argv = {"pactl", "load-module"};
    argv.insert(argv.end(), module.begin(), module.end());
    const auto id = zorvel::testing::run_capture(argv);
    ASSERT_TRUE(id) << module[1];
    modules.push_back(id->substr(0, id->find('\n')));
  }
  json world = json::parse(double_->world());
  for (auto& network : world["organizations"][0]["networks"]) network["joined"] = false;
  ASSERT_TRUE(double_->set_world(world.dump()));
  json preferences = saved_preferences();
  preferences["setup_completed"] = false;
  std::ofstream(config_ / "preferences.json") << preferences.dump();

  start_program();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(wait_for(".setup select[data-tour=\"output\"] option[value=\"pulse:" + out + "\"]"))
      << run("return document.body.innerText;") << program_->stderr_text();
  ASSERT_TRUE(wait_for(".setup select[data-tour=\"input\"] option[value=\"pulse:" + mic + "\"]"));
  const auto choose = [&](const std::string& which, const std::string& id) {
    EXPECT_EQ(run("const s = document.querySelector('.setup select[data-tour=\"" + which + "\"]');"
                  " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, " +
                  json(id).dump() + "); s.dispatchEvent(new Event('change', { bubbles: true })); return s.value;"),
              json(id));
  };
  choose("input", "pulse:" + mic);
  choose("output", "pulse:" + out);
  const auto shown_name = [&](const std::string& which) {
    return run("return document.querySelector('.setup select[data-tour=\"" + which + "\"]').selectedOptions[0].textContent;");
  };
  const json mic_name = shown_name("input"), out_name = shown_name("output");
  // Chosen only: the program still plays and records where it started.
  const pid_t pid = program_->pid();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return !stream_devices(pid, "sink-inputs").empty(); }, 20s, 100ms));
  for (const auto& device : stream_devices(pid, "sink-inputs")) EXPECT_NE(device, out);

  EXPECT_EQ(run("const b = [...document.querySelectorAll('.setup button')].find((e) => e.textContent === 'Ready →');"
                " if (!b) return false; b.click(); return true;"),
            json(true));
  ASSERT_TRUE(wait_for(".app-shell")) << run("return document.body.innerText;");
  std::vector<std::string> playing, recording;
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        playing = stream_devices(pid, "sink-inputs");
        recording = stream_devices(pid, "source-outputs");
        return playing == std::vector<std::string>{out} && recording == std::vector<std::string>{mic};
      },
      20s, 100ms))
      << json(playing).dump() << " " << json(recording).dump();

  // The record names the open devices, and the page shows them ready.
  const json record = run(R"(return window.__ZORVEL__.invoke('diagnostics', { detailedStats: false });)");
  EXPECT_EQ(record["input_device"], "pulse:" + mic) << record.dump();
  EXPECT_EQ(record["output_device"], "pulse:" + out) << record.dump();
  open_page("diagnostics");
  json summary;
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        summary = run("return [...document.querySelectorAll('.diagnostic-summary > div')].map((e) => e.textContent);");
        return summary.is_array() && summary.size() == 4u &&
               summary[1] == "Microphone✓ Ready" + mic_name.get<std::string>() &&
               summary[2] == "Output✓ Ready" + out_name.get<std::string>();
      },
      20s, 200ms))
      << summary.dump();
  stop_program();
}

TEST_F(PageScreensSystemTest, TheHelpCentreFindsAChapterAndItsTourRunsOnTheSandbox) {
  start_program();
  ASSERT_TRUE(wait_for(".sidebar nav button")) << run("return document.body.innerText;") << program_->stderr_text();
  click(".sidebar nav button");
  ASSERT_TRUE(wait_for(".learning-center .learning-article")) << run("return document.body.innerText;");

  // The user finished the tutorial: every chapter is marked so.
  const json marks = run(R"(return [...document.querySelectorAll('.learning-article')].map((a) =>
    a.querySelector('small')?.textContent ?? null);)");
  ASSERT_TRUE(marks.is_array() && marks.size() >= 9u) << marks.dump();
  for (const auto& mark : marks) EXPECT_EQ(mark, "Completed · replay available") << marks.dump();

  // Typed as a user types: value set, then "input".
  const json found = run(R"(
    const field = document.querySelector('.learning-center input');
    field.value = 'HEADPHONES';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return [...document.querySelectorAll('.learning-article')].map((a) => a.dataset.chapter);)");
  ASSERT_EQ(found, json::array({"audio"}));
  click(".learning-article");

  // The real page runs in the frame in tutorial mode; each step finds its
  // target within the 12 s the tour allows.
  const auto step_found = [&](int index) {
    return wait_for(".learning-workspace[data-step=\"" + std::to_string(index) + "\"] .learning-spotlight:not([hidden])",
                    15s);
  };
  ASSERT_TRUE(step_found(0)) << run(R"(return { error: document.querySelector('.learning-error')?.textContent,
    src: document.querySelector('.learning-workspace-frame')?.src };)").dump() << program_->stderr_text();
  EXPECT_EQ(run("return document.querySelector('#learning-tour-heading').textContent;"), json("Client navigation"));
  EXPECT_EQ(run(R"(return document.querySelector('.learning-workspace-frame').contentDocument
    .querySelector('.app-shell').getAttribute('data-tutorial');)"),
            json("true"));
  // A click on the chapter's own page goes through to the frame and moves on.
  EXPECT_EQ(run(R"(const frame = document.querySelector('.learning-workspace-frame').contentDocument;
    frame.querySelector('[data-tour="nav-settings"]').click(); return true;)"),
            json(true));
  ASSERT_TRUE(step_found(1)) << run("return document.querySelector('.learning-popover').innerText;");
  EXPECT_EQ(run("return document.querySelector('#learning-tour-heading').textContent;"), json("Audio settings"));
  stop_program();
}

// A second participant of a media-double room, in the test process: the room
// client publishes a 440 Hz tone written at real time.
class Talker {
 public:
  static std::expected<std::unique_ptr<Talker>, std::string> join(const std::string& url, const std::string& token) {
    auto connected = zorvel::testing::run(rtc::Room::connect(url, token));
    if (!connected) return std::unexpected("join: " + connected.error().code + " " + connected.error().message);
    std::unique_ptr<Talker> talker(new Talker(std::move(connected->room)));
    auto track = rtc::LocalAudioTrack::create("microphone", talker->source_);
    auto published = zorvel::testing::run(talker->room_.local_participant().publish_track(track, {.source = rtc::TrackSource::microphone}));
    if (!published) return std::unexpected("publish: " + published.error().code + " " + published.error().message);
    talker->track_.emplace(std::move(track));
    talker->thread_ = std::thread([t = talker.get()] {
      std::vector<std::int16_t> frame(480);
      for (std::uint64_t n = 0; !t->stop_; n += frame.size()) {
        for (std::size_t i = 0; i < frame.size(); ++i) {
          frame[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * double(n + i) / 48000.0));
        }
        if (!t->source_.capture_frame_blocking(frame, 2s)) return;
      }
    });
    return talker;
  }

  ~Talker() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    (void)zorvel::testing::run(room_.close());
  }

 private:
  explicit Talker(rtc::Room room) : room_(std::move(room)) {}

  rtc::Room room_;
  rtc::NativeAudioSource source_{rtc::AudioSourceOptions{}, 48000, 1, 100};
  std::optional<rtc::LocalAudioTrack> track_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The same program with its rooms on a media-server double, its speakers on
// a null sink of the private sound server, and a network it has not joined.
class PageScreensLiveRoomTest : public PageScreensSystemTest {
 protected:
  static constexpr const char* kMediaSecret = "page-screens-media-secret";
  static constexpr const char* kSink = "zorvel_screens_sink";
  static constexpr const char* kQuietFeed = "zorvel_screens_quiet";
  const std::string kCommand{backend::kDefaultNetwork};
  const std::string kOther{backend::kSecondUser};

  void SetUp() override {
    for (const char* tool : {"pactl", "parec"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the services harness's sound server";
    auto media = media_double::Server::start({.secret = kMediaSecret});
    ASSERT_TRUE(media) << media.error();
    media_ = std::move(*media);
    PageScreensSystemTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;

    json world = json::parse(double_->world());
    json& command = world["organizations"][0]["networks"][0];
    command.update({{"organization_id", backend::kDefaultOrganization},
                    {"scope", "GENERAL"},
                    {"policy", "OPEN"},
                    {"joined", false},
                    {"joinable", true},
                    {"self_leave", true},
                    {"participant_count", 2},
                    {"participants", json::array({{{"id", backend::kDefaultUser}, {"name", "Operator One"}},
                                                  {{"id", kOther}, {"name", "Operator Two"}}})}});
    world["organizations"][0]["networks"] = json::array({command});
    ASSERT_TRUE(double_->set_world(world.dump()));

    for (const char* sink : {kSink, kQuietFeed}) {
      const auto id = zorvel::testing::run_capture({"pactl", "load-module", "module-null-sink",
                                                    std::string("sink_name=") + sink, "format=s16le", "rate=48000",
                                                    "channels=1"});
      ASSERT_TRUE(id) << sink;
      modules_.push_back(id->substr(0, id->find('\n')));
    }
    json preferences = saved_preferences();
    preferences["input"] = std::string("pulse:") + kQuietFeed + ".monitor";
    preferences["output"] = std::string("pulse:") + kSink;
    std::ofstream(config_ / "preferences.json") << preferences.dump();
  }

  void TearDown() override {
    if (program_) stop_program();
    talker_.reset();
    PageScreensSystemTest::TearDown();
    for (const auto& id : modules_) zorvel::testing::run_capture({"pactl", "unload-module", id});
  }

  backend::Options backend_options() const override {
    return {.media_url = "ws://127.0.0.1:" + std::to_string(media_->port()), .media_secret = kMediaSecret};
  }

  // Whether the media double has this identity in the Command room.
  bool in_room(std::string_view identity) const { return sound_checks::in_room(*media_, kCommand, identity); }

  // Two seconds of the program's speakers.
  static std::vector<std::int16_t> record() { return sound_checks::record(kSink); }
  // The median level of 100 ms blocks: a concealed packet on a loaded
  // machine moves it little.
  static double level(const std::vector<std::int16_t>& samples) {
    std::vector<double> blocks;
    for (std::size_t start = 0; start + 4800 <= samples.size(); start += 4800) {
      double sum = 0;
      for (std::size_t i = start; i < start + 4800; ++i) sum += double(samples[i]) * samples[i];
      blocks.push_back(std::sqrt(sum / 4800));
    }
    if (blocks.empty()) return 0;
    std::nth_element(blocks.begin(), blocks.begin() + blocks.size() / 2, blocks.end());
    return blocks[blocks.size() / 2];
  }
  // The median of the rising zero crossings per second of the 100 ms blocks
  // that carry sound: the tone's frequency, whatever the edges of a spurt.
  static double frequency(const std::vector<std::int16_t>& s) {
    std::vector<double> rates;
    for (std::size_t start = 0; start + 4800 <= s.size(); start += 4800) {
      const std::vector<std::int16_t> block(s.begin() + start, s.begin() + start + 4800);
      if (level(block) < 100) continue;
      int rising = 0;
      for (std::size_t i = 1; i < block.size(); ++i) rising += block[i - 1] < 0 && block[i] >= 0 ? 1 : 0;
      rates.push_back(rising * 10.0);
    }
    if (rates.empty()) return 0;
    std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
    return rates[rates.size() / 2];
  }

  std::unique_ptr<media_double::Server> media_;
  std::vector<std::string> modules_;
  std::unique_ptr<Talker> talker_;
};

TEST_F(PageScreensLiveRoomTest, AJoinFromTheTableHearsTheSpeakerTurnsHimDownAndShowsTheRoom) {
  start_program();
  open_page("communications");
  const std::string row = "tr[data-network=\"" + kCommand + "\"]";
  const std::string join = row + " .network-actions .small-button:not(.network-members-button)";
  ASSERT_TRUE(wait_for(join)) << run("return document.body.innerText;") << program_->stderr_text();
  EXPECT_EQ(run("return document.querySelector(" + json(join).dump() + ").textContent;"), json("Join"));
  EXPECT_FALSE(in_room(backend::kDefaultUser)) << "in the room before joining";

  // The join goes to the backend, and the program's room follows.
  click(join);
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        for (const auto& request : double_->requests("POST", "/api/v1/commands")) {
          const json body = json::parse(request.body, nullptr, false);
          if (request.status == 200 && body.is_object() && body["command"].value("type", "") == "network_join" &&
              body["command"].value("network_id", "") == kCommand) {
            return true;
          }
        }
        return false;
      },
      10s))
      << "the backend saw no join";
  ASSERT_TRUE(zorvel::testing::eventually([&] { return in_room(backend::kDefaultUser); }, 30s, 100ms))
      << media_->control("list") << program_->stderr_text();
  const std::string permissions = "const r = document.querySelector(" + json(row).dump() +
                                  "); return r ? r.children[2].textContent : null;";
  EXPECT_TRUE(zorvel::testing::eventually([&] { return run(permissions) == json("RX / TX"); }, 15s))
      << run(permissions);

  // The other participant talks: the joined view names him.
  auto talker = Talker::join("ws://127.0.0.1:" + std::to_string(media_->port()),
                             media_double::make_token({.room = kCommand, .identity = kOther, .name = "Operator Two"},
                                                      kMediaSecret));
  ASSERT_TRUE(talker) << talker.error();
  talker_ = std::move(*talker);
  open_page("joined_networks");
  const std::string entry = ".joined-network-entry[data-network=\"" + kCommand + "\"]";
  ASSERT_TRUE(wait_for(entry + " .joined-network-expand")) << run("return document.body.innerText;");
  json shown;
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        shown = run("const e = document.querySelector(" + json(entry).dump() + "); return {"
                    "speakers: e.querySelector('.joined-network-voices').textContent,"
                    "activity: e.querySelector('.network-activity').className };");
        return shown.value("speakers", "") == "Operator Two";
      },
      20s))
      << shown.dump() << media_->control("list");
  EXPECT_EQ(shown["activity"], "network-activity connected");

  // Heard at full volume first.
  std::vector<std::int16_t> full;
  EXPECT_TRUE(zorvel::testing::eventually([&] { return level(full = record()) > 1000; }, 20s, 0ms))
      << "the program does not play the speaker: " << level(full);
  const double loud = level(full);
  EXPECT_NEAR(frequency(full), 440.0, 40.0);

  // A person's volume moved as a user moves a range: value set, then "input".
  click(entry + " .joined-network-expand");
  ASSERT_TRUE(wait_for(entry + " .participant-volume input"));
  EXPECT_EQ(run("return document.querySelectorAll('.participant-volume input').length;"), json(1))
      << "no volume for the signed-in user";
  EXPECT_EQ(run(R"(
    const range = document.querySelector('.participant-volume input');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(range, '0.5');
    range.dispatchEvent(new Event('input', { bubbles: true }));
    return range.getAttribute('aria-label');)"),
            json("Participant volume · Operator Two"));
  EXPECT_EQ(run("return document.querySelector('.participant-volume span').textContent;"), json("50%"));
  // The native command stores the value in the preferences file.
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] { return saved_file()["participant_volumes"].value(kOther, 0.0) == 0.5; }, 10s))
      << saved_file().dump();
  // The mixer squares a person's volume: 0.5 plays at a quarter of the
  // level. Generous bounds, still apart from a plain half and from a cut.
  std::vector<std::int16_t> low;
  EXPECT_TRUE(zorvel::testing::eventually([&] { return level(low = record()) < loud * 0.4; }, 10s, 0ms))
      << "not turned down: " << level(low) << " after " << loud;
  EXPECT_GT(level(low), loud * 0.12) << "cut instead of turned down";
  EXPECT_NEAR(frequency(low), 440.0, 40.0);

  // The diagnostics page with the detailed statistics: the room's own row
  // and the stream counts as the program reports them.
  open_page("diagnostics");
  ASSERT_TRUE(wait_for(".diagnostic-statistics-option input")) << run("return document.body.innerText;");
  click(".diagnostic-statistics-option input");
  const std::string page_figures = R"(
    const row = document.querySelector('.diagnostic-table tbody tr[data-network=")" + kCommand + R"("]');
    if (!row) return null;
    const first = (cell) => cell.childNodes[0]?.textContent ?? null;
    return {
      rows: document.querySelectorAll('.diagnostic-table tbody tr').length,
      name: row.children[0].textContent,
      status: row.children[1].textContent,
      quality: row.children[2].querySelector('.quality-pill')?.className ?? null,
      packets: first(row.children[3]),
      loss: first(row.children[4]),
      streams: document.querySelectorAll('.diagnostic-summary > div')[3].querySelector('small:last-of-type').textContent,
    };)";
  json page, record;
  const auto agree = [&] {
    page = run(page_figures);
    record = run("return window.__ZORVEL__.invoke('diagnostics', { detailedStats: true });");
    if (!page.is_object() || !record.is_object() || record["network"].size() != 1) return false;
    const json& network = record["network"][0];
    const json& audio = record["audio"];
    return page["loss"] != "—" && network["network_id"] == kCommand && network["state"] == "CONNECTED" &&
           page["quality"] == "quality-pill quality-" + std::to_string(network["quality"].get<int>()) &&
           page["streams"] == std::to_string(audio["ready_streams"].get<int>()) + " / " +
                                  std::to_string(audio["streams"].get<int>()) + " Active audio streams";
  };
  ASSERT_TRUE(zorvel::testing::eventually(agree, 30s, 500ms)) << page.dump() << "\n" << record.dump();
  EXPECT_EQ(page["rows"], 1);
  EXPECT_EQ(page["name"], "Command");
  EXPECT_EQ(page["status"], "Connected");
  EXPECT_GE(record["audio"]["streams"].get<int>(), 1) << "the speaker's stream";
  // Packets counted so far: the page's come from an earlier poll than the
  // reply read after it.
  std::string received = page["packets"].get<std::string>();
  received = received.substr(0, received.find(" / "));
  std::erase(received, ',');
  const json& network = record["network"][0];
  EXPECT_TRUE(network["stats_available"].get<bool>()) << network.dump();
  EXPECT_GT(std::stoll(received), 0) << page.dump();
  EXPECT_LE(std::stoll(received), network["packets_received"].get<std::int64_t>()) << page.dump() << network.dump();
}

}  // namespace
}  // namespace zorvel::desktop
