// The radio console through the real program, driven on its page under
// WebDriver against the backend and media-server doubles: an operator imports
// a file through the file dialog, plays it and sees the meter and the
// timeline move, seeks, pauses and resumes, then plays a playlist of three
// short files that advances as each one ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/automation.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/media_double/server.h"
#include "file_dialog.h"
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

constexpr const char* kSecret = "radio-console-media-secret";

class RadioConsoleSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
    for (const char* tool : {"Xvfb", "dbus-daemon", "gnome-keyring-daemon", "WebKitWebDriver", "xdotool", "ffmpeg",
                             "ffprobe"}) {
      if (!zorvel::testing::have_tool(tool)) GTEST_SKIP() << "needs " << tool;
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-console");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    home_ = desktop_->home();
    auto media = zorvel::media_double::Server::start({.secret = kSecret});
    ASSERT_TRUE(media) << media.error();
    media_ = std::move(*media);
    auto started = backend::Server::start(
        {.media_url = "ws://127.0.0.1:" + std::to_string(media_->port()), .media_secret = kSecret});
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);

    // An organisation whose operators may run its radio; an idle station.
    json world = json::parse(double_->world());
    json& organization = world["organizations"][0];
    organization["capabilities"] = {"radio.manage"};
    for (auto& network : organization["networks"]) network["joined"] = false;
    // Taken from automation by an operator, with nothing on air yet.
    organization["station"]["source_kind"] = "REGISSEUR";
    organization["station"]["automation_enabled"] = false;
    ASSERT_TRUE(double_->set_world(world.dump()));
    // Tours done, so none opens over the console.
    const json user{{"id", backend::kDefaultUser},
                    {"name", "Test Operator"},
                    {"discord_id", "100000000000000001"},
                    {"avatar", nullptr},
                    {"tutorial_progress", {{"client", {{"completed", true}}}}}};
    double_->script("GET", "/api/v1/me", backend::Reply::json(200, user.dump()), 0);

    auto keyring = desktop_->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_ = std::move(*keyring);
    ASSERT_TRUE(desktop_->store_secret(double_->issue_session(backend::kDefaultUser, 3600s).json()));
    const fs::path config = home_ / "config" / "com.zorvel.app";
    fs::create_directories(config);
    std::ofstream(config / "preferences.json")
        << json{{"setup_completed", true}, {"language", "en"}, {"organization", std::string(backend::kDefaultOrganization)}}
               .dump();
    const std::string ca = (home_ / "test-ca.pem").string();
    ASSERT_TRUE(double_->write_ca(ca));

    const int inspector = zorvel::testing::free_loopback_port();
    Process::Options options;
    options.env = desktop_->env();
    options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
    options.env["GTK_USE_PORTAL"] = "0";
    options.env["ZORVEL_DEV_API_URL"] = double_->base_url();
    options.env["ZORVEL_DEV_CA_FILE"] = ca;
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    program_ = Process::start({ZORVEL_PROGRAM, automation::kSwitch}, options);
    ASSERT_TRUE(program_);
    main_window_ = desktop_->wait_for_window("^ZORVEL$");
    ASSERT_FALSE(main_window_.empty()) << program_->stderr_text();
    auto session = zorvel::testing::WebDriverSession::open(inspector, desktop_->env(), 30s);
    ASSERT_TRUE(session) << session.error() << "\n" << program_->stderr_text();
    session_.emplace(std::move(*session));
  }

  void TearDown() override {
    session_.reset();
    if (program_) {
      program_->kill_group(SIGTERM);
      program_->wait(10s);
    }
    if (keyring_) {
      keyring_->kill_group(SIGTERM);
      keyring_->wait(5s);
    }
  }

  // Runs a function body in the page; its value as JSON (an error as a text).
  json run(const std::string& script, const json& args = json::array()) {
    auto value = session_->execute(script, args.dump());
    if (!value) return json(value.error());
    return json::parse(*value, nullptr, false);
  }
  bool until(const std::string& condition, std::chrono::seconds timeout = 30s) {
    return zorvel::testing::eventually([&] { return run("return Boolean(" + condition + ");") == json(true); }, timeout,
                                       200ms);
  }
  std::string text(const std::string& selector) {
    const json value = run("return document.querySelector(arguments[0])?.textContent ?? null;", {selector});
    return value.is_string() ? value.get<std::string>() : "";
  }
  // Clicks the button inside `scope` whose text is `caption`.
  void press(const std::string& caption, const std::string& scope = ".radio-console") {
    ASSERT_TRUE(until("[...document.querySelectorAll(" + json(scope + " button").dump() +
                      ")].some((b) => b.textContent.trim() === " + json(caption).dump() + " && !b.disabled)"))
        << caption << " never offered\n" << program_->stderr_text();
    run("[...document.querySelectorAll(arguments[0])].find((b) => b.textContent.trim() === arguments[1]).click(); return true;",
        {scope + " button", caption});
  }
  // A command through the page's own bridge, as the console sends it.
  json invoke(const std::string& command, const json& args = json::object()) {
    return run("return window.__ZORVEL__.invoke(arguments[0], arguments[1]);", {command, args});
  }
  // The radio commands the program sent to the backend, as "ACTION hash".
  std::vector<std::string> station_commands() {
    std::vector<std::string> sent;
    for (const auto& request : double_->requests("POST", "/api/v1/commands")) {
      const json body = json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("command")) continue;
      const json& command = body["command"];
      sent.push_back(command.value("action", "") + " " + command.value("media_hash", json("")).dump());
    }
    return sent;
  }

  fs::path make_mp3(const std::string& name, int seconds, int frequency) {
    const fs::path path = home_ / name;
    auto made = zorvel::testing::run_capture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              "sine=frequency=" + std::to_string(frequency) +
                                                  ":duration=" + std::to_string(seconds),
                                              "-c:a", "libmp3lame", "-b:a", "64k", path.string()},
                                             60s);
    EXPECT_TRUE(made) << "ffmpeg could not make " << name;
    return path;
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::unique_ptr<zorvel::media_double::Server> media_;
  std::unique_ptr<backend::Server> double_;
  std::optional<Process> keyring_;
  std::optional<Process> program_;
  std::optional<zorvel::testing::WebDriverSession> session_;
  std::string main_window_;
  fs::path home_;
};

TEST_F(RadioConsoleSystemTest, AnOperatorRunsTheStationFromTheConsole) {
  ASSERT_TRUE(until("document.querySelector('[data-tour=\"nav-radio\"]')", 60s))
      << run("return document.body.innerText;") << "\n" << program_->stderr_text();
  run("document.querySelector('[data-tour=\"nav-radio\"]').click(); return true;");
  ASSERT_TRUE(until("document.querySelector('.radio-on-air')")) << program_->stderr_text();

  // Import through the real dialog.
  const fs::path song = make_mp3("Long Tone.mp3", 30, 440);
  press("Add an audio file");
  answer_file_dialog(*desktop_, main_window_, song, [&] { return program_->stderr_text(); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(until("[...document.querySelectorAll('.media-table td')].some((c) => c.textContent.startsWith('Long Tone'))", 60s))
      << run("return document.querySelector('.radio-console')?.innerText;") << "\n" << program_->stderr_text();

  // Play: on air, the meter moves, the timeline follows the progress.
  press("Play now");
  ASSERT_TRUE(until("document.querySelector('.on-air-indicator.live')", 40s)) << program_->stderr_text();
  EXPECT_TRUE(until("Number(document.querySelector('.radio-tx-meter [role=meter]').getAttribute('aria-valuenow')) > -60"))
      << program_->stderr_text();
  const auto seconds = [&] {
    const std::string shown = text(".radio-timeline span");
    const auto colon = shown.find(':');
    return colon == std::string::npos ? -1 : std::stoi(shown.substr(0, colon)) * 60 + std::stoi(shown.substr(colon + 1));
  };
  EXPECT_TRUE(zorvel::testing::eventually([&] { return seconds() >= 2; }, 20s, 200ms)) << text(".radio-timeline span");

  // Seek to 20 s: the range is moved, then released.
  run(R"(const range = document.querySelector('.radio-seek');
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(range, '20000');
         range.dispatchEvent(new Event('input', { bubbles: true }));
         range.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
         return true;)");
  EXPECT_TRUE(zorvel::testing::eventually([&] { return seconds() >= 20; }, 20s, 200ms)) << text(".radio-timeline span");

  // Pause, then Play resumes where it stood.
  press("Pause");
  ASSERT_TRUE(until("!document.querySelector('.on-air-indicator.live')")) << program_->stderr_text();
  press("Play");
  ASSERT_TRUE(until("document.querySelector('.on-air-indicator.live')")) << program_->stderr_text();
  const auto sent = station_commands();
  std::vector<std::string> actions;
  for (const auto& command : sent) actions.push_back(command.substr(0, command.find(' ')));
  EXPECT_EQ(actions, (std::vector<std::string>{"PLAY", "SEEK", "PAUSE", "RESUME"})) << ::testing::PrintToString(sent);

  // A playlist of three short files plays through, one after the other.
  std::vector<std::string> ids, hashes;
  for (int i = 1; i <= 3; ++i) {
    const json media = invoke("radio_import_file", {{"path", make_mp3("Short " + std::to_string(i) + ".mp3", 2, 300 * i).string()}});
    ASSERT_TRUE(media.is_object()) << media.dump();
    ids.push_back(media["id"]);
    hashes.push_back(media["sha256"]);
  }
  ASSERT_TRUE(invoke("radio_save_playlist", {{"id", nullptr}, {"name", "Three"}, {"items", ids}, {"repeat", false}}).is_object());
  press("Refresh");
  press("Play the playlist");
  const std::size_t before = sent.size();
  const auto plays = [&] {
    std::vector<std::string> found;
    const auto all = station_commands();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].starts_with("PLAY ")) found.push_back(all[i].substr(5));
    }
    return found;
  };
  const std::vector<std::string> expected{json(hashes[0]).dump(), json(hashes[1]).dump(), json(hashes[2]).dump()};
  EXPECT_TRUE(zorvel::testing::eventually([&] { return plays().size() >= 3; }, 60s, 250ms))
      << ::testing::PrintToString(plays()) << "\n" << program_->stderr_text();
  EXPECT_EQ(plays(), expected);
  // After the last, nothing further plays.
  EXPECT_TRUE(until("!document.querySelector('.on-air-indicator.live')", 30s));
  EXPECT_EQ(plays().size(), 3u);
}

}  // namespace
}  // namespace zorvel::desktop
