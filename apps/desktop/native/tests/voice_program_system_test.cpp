// Voice through the real program, signed in against the backend double with
// its session in a real keyring and its rooms on the media-server double run
// as a child process (so a test can freeze it), driven through the page
// bridge under WebKitGTK's WebDriver: push-to-talk held across rejoins that a
// busy server answers late, the connection quality the page shows while the
// media server is frozen, and the binding capture on a machine whose input
// devices cannot be read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media_double.h"
#include "program/automation.h"
#include "sound_checks.h"
#include "state/preferences.h"
#include "station_listener.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/base/json.h"
#include "zorvel/media_double/token.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "zorvel/testing/webdriver.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zorvel::testing::Process;
using zorvel::testing::eventually;
namespace backend = zorvel::backend_double;
namespace fs = std::filesystem;

constexpr const char* kOptimal = "Optimal connection quality";

class VoiceProgramSystemTest : public ::testing::Test {
 protected:
  const std::string kCommand{backend::kDefaultNetwork};
  const std::string kSelf{backend::kDefaultUser};

  void SetUp() override {
    if (!automation::available()) GTEST_SKIP() << "a release build has no automation mode";
    for (const char* tool : {"Xvfb", "dbus-daemon", "gnome-keyring-daemon", "secret-tool", "WebKitWebDriver", "pactl",
                             "pacat"}) {
      if (!zorvel::testing::have_tool(tool)) {
        if (std::getenv("ZORVEL_TEST_SERVICES") != nullptr) FAIL() << "missing " << tool;
        GTEST_SKIP() << "needs " << tool;
      }
    }
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the services harness's sound server";
    // Pings far apart: a frozen server is then seen by its media stopping,
    // not by the signalling declaring it lost.
    media_.emplace(std::vector<std::string>{"--ping-interval", "5", "--ping-timeout", "60"});
    ASSERT_TRUE(media_->running()) << "the media-server double did not start";

    desktop_ = zorvel::testing::DesktopSession::start("zorvel-voice");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    auto started = backend::Server::start({.media_url = media_->url(), .media_secret = rtc::testing::MediaDouble::kSecret});
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    ca_file_ = desktop_->home() + "/test-ca.pem";
    ASSERT_TRUE(backend_->write_ca(ca_file_));
    // Tours done, so none opens over the screens.
    const json user{{"id", kSelf},
                    {"name", "Test Operator"},
                    {"discord_id", "100000000000000001"},
                    {"avatar", nullptr},
                    {"tutorial_progress", {{"client", {{"completed", true}}}}}};
    backend_->script("GET", "/api/v1/me", backend::Reply::json(200, user.dump()), 0);
    backend_->script("GET", "/api/v1/me/operations", backend::Reply::json(200, "[]"), 0);
    auto keyring = desktop_->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_ = std::move(*keyring);
    const auto stored = desktop_->store_secret(backend_->issue_session(kSelf, 3600s).json());
    ASSERT_TRUE(stored) << stored.error();

    // Sinks of this test's own: the program's speakers, and the feed whose
    // monitor is its microphone (a tone in a shared one would reach others).
    const std::string suffix = std::to_string(::getpid());
    sink_ = "zorvel_voice_sink_" + suffix;
    feed_ = "zorvel_voice_feed_" + suffix;
    for (const auto& sink : {sink_, feed_}) {
      const auto id = zorvel::testing::run_capture(
          {"pactl", "load-module", "module-null-sink", "sink_name=" + sink, "format=s16le", "rate=48000", "channels=1"});
      ASSERT_TRUE(id) << sink;
      modules_.push_back(id->substr(0, id->find('\n')));
    }

    // Signed in, set up, transmitting on Command by holding push-to-talk.
    json preferences = base::json::to_value(Preferences::defaults());
    preferences.update({{"share_diagnostics", false},
                        {"discord_presence", false},
                        {"setup_completed", true},
                        {"legacy_config_imported", true},
                        {"voice_level_calibrated", true},
                        {"language", "en"},
                        {"mode", "HOLD"},
                        {"organization", std::string(backend::kDefaultOrganization)},
                        {"active_network", kCommand},
                        {"input", "pulse:" + feed_ + ".monitor"},
                        {"output", "pulse:" + sink_}});
    const fs::path config = fs::path(desktop_->home()) / "config" / "com.zorvel.app";
    fs::create_directories(config);
    std::ofstream(config / "preferences.json") << preferences.dump();
  }

  void TearDown() override {
    session_.reset();
    if (program_) {
      program_->kill_group(SIGTERM);
      program_->wait(10s);
    }
    tone_.reset();
    if (keyring_) {
      keyring_->kill_group(SIGTERM);
      keyring_->wait(5s);
    }
    for (const auto& id : modules_) zorvel::testing::run_capture({"pactl", "unload-module", id});
  }

  // The program, automated, and a WebDriver session on its page.
  void start_program() {
    const int inspector = zorvel::testing::free_loopback_port();
    Process::Options options;
    options.env = desktop_->env();
    options.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector);
    options.env["ZORVEL_DEV_API_URL"] = backend_->base_url();
    options.env["ZORVEL_DEV_CA_FILE"] = ca_file_;
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    program_ = Process::start({ZORVEL_PROGRAM, automation::kSwitch}, options);
    ASSERT_TRUE(program_);
    ASSERT_FALSE(desktop_->wait_for_window("^ZORVEL$").empty()) << program_->stderr_text();
    auto session = zorvel::testing::WebDriverSession::open(inspector, desktop_->env(), 30s);
    ASSERT_TRUE(session) << session.error() << "\n" << program_->stderr_text();
    session_.emplace(std::move(*session));
  }

  // Runs a function body in the page; its value as JSON (an error as a text).
  json run(const std::string& script) {
    auto value = session_->execute(script);
    if (!value) return json(value.error());
    return json::parse(*value, nullptr, false);
  }

  bool wait_for(const std::string& selector, std::chrono::seconds timeout = 30s) {
    return eventually(
        [&] { return run("return document.querySelector(" + json(selector).dump() + ") !== null;") == json(true); },
        timeout, 200ms);
  }

  void click(const std::string& selector) {
    EXPECT_EQ(run("const e = document.querySelector(" + json(selector).dump() +
                  "); if (!e) return false; e.click(); return true;"),
              json(true))
        << selector;
  }

  // The program's microphone track in Command as the double records it
  // (`sid`, `muted`, `media`, …), or an empty object while there is none.
  json own_track() {
    const std::string reply = media_->control("list");
    const json rooms = json::parse(reply.size() > 3 ? reply.substr(3) : "[]", nullptr, false);
    if (!rooms.is_array()) return json::object();
    for (const auto& room : rooms) {
      if (room.value("room", "") != kCommand) continue;
      for (const auto& who : room.value("participants", json::array())) {
        if (who.value("identity", "") != kSelf) continue;
        for (const auto& track : who.value("tracks", json::array())) {
          if (track.value("source", "") == "MICROPHONE") return track;
        }
      }
    }
    return json::object();
  }

  // The quality the page's speaker strip shows, as its label says it.
  json shown_quality() {
    return run("const e = document.querySelector('.speaker-quality'); return e ? e.getAttribute('aria-label') : null;");
  }

  std::string diagnose() { return media_->control("list") + "\n" + (program_ ? program_->stderr_text() : ""); }

  std::optional<rtc::testing::MediaDouble> media_;
  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::unique_ptr<backend::Server> backend_;
  std::optional<Process> keyring_;
  std::string ca_file_;
  std::string sink_;
  std::string feed_;
  std::vector<std::string> modules_;
  std::optional<Process> program_;
  std::optional<zorvel::testing::WebDriverSession> session_;
  std::optional<Process> tone_;
};

// Push-to-talk held while the server ends the program's session: each time
// the program joins again and publishes its microphone anew, and the server
// answers that publication late, as a busy one does, so the unmute falls
// before its answer. The server must still be told the track is unmuted (or
// other clients show a talking user as muted), a listener in the room hears
// the new track, and the page's transmission state says what is held.
TEST_F(VoiceProgramSystemTest, PushToTalkHeldAcrossRejoinsStaysUnmutedAndHeard) {
  start_program();
  ASSERT_TRUE(eventually([&] { return own_track().value("media", false); }, 60s, 200ms)) << diagnose();
  EXPECT_TRUE(own_track().value("muted", false)) << "transmitting before any press: " << own_track().dump();

  testing::StationListener listener(
      media_->url(),
      media_double::make_token({.room = kCommand, .identity = std::string(backend::kSecondUser), .name = "Listener"},
                               rtc::testing::MediaDouble::kSecret),
      false, "microphone");
  ASSERT_EQ(listener.error(), "");
  tone_ = sound_checks::play_tone(feed_, desktop_->home() + "/tone.raw", 150);
  ASSERT_TRUE(tone_);
  // Heard: a frame of the tone's level on the listener's latest subscription.
  const auto hears = [&](int subscription) {
    const auto frames = listener.frames();
    return std::any_of(frames.begin(), frames.end(),
                       [&](const auto& f) { return f.subscription >= subscription && f.rms > 1000; });
  };

  ASSERT_EQ(run("window.__pttStates = []; return window.__ZORVEL__.listen('ptt-state', "
                "(e) => window.__pttStates.push(e.payload)).then(() => true);"),
            json(true));
  const auto last_state = [&] { return run("return window.__pttStates.length ? window.__pttStates.at(-1) : 'none';"); };
  ASSERT_EQ(run("return window.__ZORVEL__.invoke('ptt', { pressed: true });"), json(nullptr)) << diagnose();
  EXPECT_TRUE(eventually([&] { return last_state() == json(kCommand); }, 10s)) << last_state();
  ASSERT_TRUE(eventually([&] { return own_track().value("muted", true) == false; }, 10s)) << diagnose();
  ASSERT_TRUE(eventually([&] { return hears(1); }, 20s)) << "the listener does not hear the press";

  // The failure came in over half of the rejoins: three make it near certain.
  ASSERT_EQ(media_->control("publish-delay 400"), "ok");
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("rejoin " + std::to_string(round));
    const std::string before = own_track().value("sid", "");
    const int subscriptions = listener.subscriptions();
    ASSERT_EQ(media_->control("kick " + kSelf), "ok");
    json track;
    ASSERT_TRUE(eventually(
        [&] {
          track = own_track();
          return !track.empty() && track.value("sid", "") != before && track.value("media", false);
        },
        45s, 200ms))
        << diagnose();
    EXPECT_TRUE(eventually([&] { return own_track().value("muted", true) == false; }, 5s))
        << "the republished track is announced muted while push-to-talk is held: " << own_track().dump();
    EXPECT_TRUE(eventually([&] { return listener.subscriptions() > subscriptions && hears(subscriptions + 1); }, 30s))
        << "the listener does not hear the new track: " << listener.subscriptions() << " subscriptions";
    EXPECT_EQ(last_state(), json(kCommand)) << run("return window.__pttStates;");
  }
  ASSERT_EQ(media_->control("publish-delay 0"), "ok");

  ASSERT_EQ(run("return window.__ZORVEL__.invoke('ptt', { pressed: false });"), json(nullptr));
  EXPECT_TRUE(eventually([&] { return last_state() == json(nullptr); }, 10s)) << run("return window.__pttStates;");
  EXPECT_TRUE(eventually([&] { return own_track().value("muted", false); }, 10s)) << own_track().dump();
}

// The media server frozen while the program listens: its connections stay
// open and the signalling is not yet declared lost, but nothing arrives, so
// the quality the page shows must fall within the time the room takes to
// see its media stopped, and come back once the server runs again.
TEST_F(VoiceProgramSystemTest, TheShownQualityFallsWhileTheMediaServerIsFrozen) {
  start_program();
  ASSERT_TRUE(eventually([&] { return own_track().value("media", false); }, 60s, 200ms)) << diagnose();
  ASSERT_TRUE(wait_for(".speaker-quality")) << run("return document.body.innerText;");
  ASSERT_TRUE(eventually([&] { return shown_quality() == json(kOptimal); }, 30s, 250ms)) << shown_quality();

  std::thread freezer([&] { media_->freeze_for(20s); });
  const auto frozen = std::chrono::steady_clock::now();
  const bool fell = eventually([&] { return shown_quality() != json(kOptimal); }, 14s, 250ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - frozen);
  freezer.join();
  EXPECT_TRUE(fell) << "the page says \"" << kOptimal << "\" after 14 s without media";
  std::printf("quality fell %lld ms after the freeze\n", static_cast<long long>(took.count()));
  EXPECT_TRUE(eventually([&] { return shown_quality() == json(kOptimal); }, 45s, 250ms))
      << "not back after the server returned: " << shown_quality() << "\n" << diagnose();
}

// Without one readable event node no key can come: pressing the binding
// capture says why instead of waiting under "Press a button…".
TEST_F(VoiceProgramSystemTest, ABindingCaptureWithNoReadableInputDeviceSaysWhy) {
  start_program();
  const json devices = run("return window.__ZORVEL__.invoke('input_devices');");
  ASSERT_TRUE(devices.is_array()) << devices.dump();
  if (!devices.empty()) {
    GTEST_SKIP() << "this machine lets the program read " << devices.size()
                 << " input device(s), and the program has no setting to hide them";
  }
  ASSERT_TRUE(wait_for("[data-tour=\"nav-settings\"]")) << run("return document.body.innerText;");
  click("[data-tour=\"nav-settings\"]");
  ASSERT_TRUE(wait_for("[data-tour=\"tab-controls\"]"));
  click("[data-tour=\"tab-controls\"]");
  ASSERT_TRUE(wait_for(".binding-pair .binding-control button"));
  click(".binding-pair .binding-control button");

  const std::string alerts = "return [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent).join(' | ');";
  EXPECT_TRUE(eventually(
      [&] {
        return run(alerts).get<std::string>().find("No input device can be read. Add your account to the “input” "
                                                   "group") != std::string::npos;
      },
      10s))
      << run(alerts);
  EXPECT_TRUE(eventually(
      [&] { return run("return document.body.innerText.includes('Press a button…');") == json(false); }, 5s))
      << run("return document.body.innerText;");
  EXPECT_EQ(run("return document.querySelector('#binding-title') === null;"), json(true));
}

}  // namespace
}  // namespace zorvel::desktop
