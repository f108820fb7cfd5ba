// Two (then three) real program processes against one backend double, one
// media-server double and the private sound server: the control loop joins
// the network's room from the stored session and preferences, a tone in A's
// microphone reaches B's speakers only while A holds push-to-talk from its
// page, B loses its rooms when the backend ends its access, and a guest who
// enters a space by link hears A.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "state/preferences.h"
#include "zorvel/backend_double/server.h"
#include "zorvel/base/json.h"
#include "zorvel/media_double/server.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"
#include "sound_checks.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;
using zorvel::testing::Process;
using sound_checks::crossings_per_second;
using sound_checks::record;
using sound_checks::rms;
using nlohmann::json;
namespace backend = zorvel::backend_double;

constexpr const char* kMediaSecret = "sync-system-media-secret";
const std::string kCommand(backend::kDefaultNetwork);
constexpr std::string_view kGuestUser = "c3d4e5f6-a7b8-4c9d-8e0f-1a2b3c4d5e6f";

// The page of one process: reports what the native side sends, and presses
// push-to-talk when the test says so. The test speaks through scripted
// replies of paths only it uses: "/api/v1/test/<signal>" answers once
// scripted.
std::string page_script(const std::string& who, const std::string& extra) {
  return R"JS(
const shell = window.__ZORVEL__;
async function outcome(p) { try { return { ok: await p }; } catch (e) { return { err: e }; } }
const report = (name, value) => shell.invoke('report', { name, value });
async function signal(name) {
  for (;;) {
    const r = await outcome(shell.invoke('api', { path: '/api/v1/test/)JS" +
         who + R"JS(-' + name, method: 'GET' }));
    if (r.ok) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
for (const event of ['voice-state', 'control-state', 'networks-updated', 'organization-access-denied', 'ptt-state']) {
  await shell.listen(event, (e) => report(event, e.payload));
}
await report('ready', await outcome(shell.invoke('wait_for_native', {})));
)JS" + extra + R"JS(
await signal('done');
await shell.invoke('done', {});
)JS";
}

class SyncSystemTest : public ::testing::Test {
 protected:
  struct Client {
    std::optional<zorvel::testing::DesktopSession> desktop;
    std::optional<Process> keyring;
    std::optional<Process> app;
    std::string name;
  };

  void SetUp() override {
    for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool", "pactl", "pacat", "parec"}) {
      if (!zorvel::testing::have_tool(tool)) {
        if (std::getenv("ZORVEL_TEST_SERVICES") != nullptr) FAIL() << "missing " << tool;
        GTEST_SKIP() << "needs " << tool;
      }
    }
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the services harness's sound server";
    auto media = media_double::Server::start({.secret = kMediaSecret});
    ASSERT_TRUE(media) << media.error();
    media_ = std::move(*media);
    auto started = backend::Server::start({.media_url = "ws://127.0.0.1:" + std::to_string(media_->port()),
                                           .media_secret = kMediaSecret});
    ASSERT_TRUE(started) << started.error();
    double_ = std::move(*started);
    // A third user, and a space whose network is the organisation's Command.
    json world = json::parse(double_->world());
    world["users"].push_back({{"id", kGuestUser}, {"name", "Guest Operator"}});
    world["spaces"][0]["networks"] = json::array({{{"id", kCommand}, {"name", "Command"}, {"rx", true},
                                                   {"tx", false}, {"priority", 0}, {"audio_policy", "MIX"}}});
    ASSERT_TRUE(double_->set_world(world.dump()));
    for (const char* sink : {"zorvel_b_sink", "zorvel_c_sink", "zorvel_quiet_feed"}) {
      const auto id = zorvel::testing::run_capture(
          {"pactl", "load-module", "module-null-sink", std::string("sink_name=") + sink,
           "format=s16le", "rate=48000", "channels=1"});
      ASSERT_TRUE(id) << sink;
      modules_.push_back(id->substr(0, id->find('\n')));
    }
  }

  void TearDown() override {
    for (Client* c : {&a_, &b_, &c_}) {
      if (c->app) {
        c->app->kill_group(SIGTERM);
        c->app->wait(5s);
      }
      if (c->keyring) {
        c->keyring->kill_group(SIGTERM);
        c->keyring->wait(5s);
      }
    }
    if (tone_) {
      tone_->kill_group(SIGTERM);
      tone_->wait(5s);
    }
    for (const auto& id : modules_) zorvel::testing::run_capture({"pactl", "unload-module", id});
  }

  // A private desktop with a keyring holding the user's session and
  // preferences that choose `preferences`.
  void prepare(Client& client, const std::string& name, std::string_view user, const json& preferences) {
    client.name = name;
    client.desktop = zorvel::testing::DesktopSession::start("zorvel-sync-" + name);
    ASSERT_TRUE(client.desktop);
    auto keyring = client.desktop->start_keyring();
    ASSERT_TRUE(keyring) << keyring.error();
    client.keyring = std::move(*keyring);
    const auto stored = client.desktop->store_secret(double_->issue_session(user, 3600s).json());
    ASSERT_TRUE(stored) << stored.error();
    const auto config = std::filesystem::path(client.desktop->home()) / "config" / "com.zorvel.app";
    std::filesystem::create_directories(config);
    std::ofstream(config / "preferences.json") << preferences.dump();
  }

  void start(Client& client, const std::string& extra) {
    const std::string page = client.desktop->home() + "/page.js";
    std::ofstream(page) << page_script(client.name, extra);
    const std::string ca = client.desktop->home() + "/test-ca.pem";
    ASSERT_TRUE(double_->write_ca(ca));
    Process::Options options;
    options.env = client.desktop->env();
    options.env["ZORVEL_HOOK_TEST_PAGE"] = page;
    options.env["ZORVEL_DEV_API_URL"] = double_->base_url();
    options.env["ZORVEL_DEV_CA_FILE"] = ca;
    options.env["ZORVEL_HOOK_TEST_TIMEOUT"] = "240";
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND"};
    client.app = Process::start({ZORVEL_HOOK_TEST_APP}, options);
    ASSERT_TRUE(client.app);
  }

  void signal(const Client& client, const std::string& name) {
    double_->script("GET", "/api/v1/test/" + client.name + "-" + name, backend::Reply::json(200, "{}"), 0);
  }

  static std::vector<json> reports(const Client& client, const std::string& name) {
    std::vector<json> found;
    std::istringstream out(client.app->stdout_text());
    const std::string prefix = "REPORT " + name + " ";
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with(prefix)) found.push_back(json::parse(line.substr(prefix.size()), nullptr, false));
    }
    return found;
  }

  // Whether a "voice-state" of the Command room says `state` (and, when
  // given, names `speaker`, a display name).
  static bool voice_state(const Client& client, const std::string& state, std::string_view speaker = {}) {
    for (const json& e : reports(client, "voice-state")) {
      if (!e.is_object() || e.value("network_id", "") != kCommand || e.value("state", "") != state) continue;
      if (speaker.empty()) return true;
      for (const auto& s : e.value("speakers", json::array())) {
        if (s == speaker) return true;
      }
    }
    return false;
  }

  // Whether the media double has this identity in the Command room.
  bool in_room(std::string_view identity) const { return sound_checks::in_room(*media_, kCommand, identity); }

  void play_tone_into_a() {
    tone_ = sound_checks::play_tone("ci_mic_feed", a_.desktop->home() + "/tone.raw", 50);
    ASSERT_TRUE(tone_);
  }

  static json preferences(std::optional<std::string_view> organization, const std::string& input,
                          const std::string& output) {
    Preferences p;
    p.setup_completed = true;
    p.input = "pulse:" + input;
    p.output = "pulse:" + output;
    if (organization) {
      p.organization = base::Uuid::parse(*organization);
      p.active_network = base::Uuid::parse(kCommand);
    }
    return json::parse(base::json::to_compact(p));
  }

  std::unique_ptr<media_double::Server> media_;
  std::unique_ptr<backend::Server> double_;
  std::vector<std::string> modules_;
  Client a_, b_, c_;
  std::optional<Process> tone_;
};

TEST_F(SyncSystemTest, AIsHeardOnBOnlyWhileHoldingPushToTalkAndBLosesItsAccess) {
  prepare(a_, "a", backend::kDefaultUser, preferences(backend::kDefaultOrganization, "ci_mic", "ci_sink"));
  prepare(b_, "b", backend::kSecondUser,
          preferences(backend::kDefaultOrganization, "zorvel_quiet_feed.monitor", "zorvel_b_sink"));
  ASSERT_FALSE(HasFatalFailure());
  start(a_, R"JS(
await signal('press');
await report('ptt_press', await outcome(shell.invoke('ptt', { pressed: true })));
await signal('release');
await report('ptt_release', await outcome(shell.invoke('ptt', { pressed: false })));
await signal('press2');
await report('ptt_press2', await outcome(shell.invoke('ptt', { pressed: true })));
await signal('release2');
await shell.invoke('ptt', { pressed: false });
)JS");
  start(b_, "");
  ASSERT_FALSE(HasFatalFailure());

  // The control loops join the room from what was stored.
  ASSERT_TRUE(zorvel::testing::eventually(
                  [&] { return in_room(backend::kDefaultUser) && in_room(backend::kSecondUser); }, 30s, 100ms))
      << a_.app->stdout_text() << a_.app->stderr_text() << b_.app->stdout_text() << b_.app->stderr_text();
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        const auto states = reports(b_, "control-state");
        return !states.empty() && states.back() == "CONNECTED";
      },
      10s, 100ms));

  // Not before push-to-talk.
  play_tone_into_a();
  std::this_thread::sleep_for(1s);
  const auto before = record("zorvel_b_sink");
  ASSERT_GT(before.size(), 48000u);
  EXPECT_LT(rms(before), 100.0) << "B hears A before A holds push-to-talk";

  signal(a_, "press");
  ASSERT_TRUE(zorvel::testing::eventually([&] { return !reports(a_, "ptt_press").empty(); }, 10s, 50ms));
  EXPECT_EQ(reports(a_, "ptt_press")[0], json({{"ok", nullptr}}));
  std::this_thread::sleep_for(700ms);
  const auto during = record("zorvel_b_sink");
  EXPECT_GT(rms(during), 1000.0) << "B does not hear A's tone";
  EXPECT_NEAR(crossings_per_second(during), 880.0, 80.0);
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] { return voice_state(b_, "CONNECTED", "Operator One"); }, 5s, 100ms))
      << "B's voice state names A (by A's display name) as speaking";
  signal(a_, "release");

  // The backend ends B's membership: B's rooms go, the page is told, the
  // preferences are cleared.
  json world = json::parse(double_->world());
  auto& members = world["organizations"][0]["members"];
  members.erase(members.begin() + 1);
  ASSERT_TRUE(double_->set_world(world.dump()));
  ASSERT_TRUE(zorvel::testing::eventually([&] { return !reports(b_, "organization-access-denied").empty(); }, 10s,
                                          100ms));
  EXPECT_EQ(reports(b_, "organization-access-denied")[0],
            json({{"code", "client_access_required"}, {"organization_id", backend::kDefaultOrganization}}));
  EXPECT_TRUE(zorvel::testing::eventually([&] { return !in_room(backend::kSecondUser); }, 10s, 100ms));
  // The preferences are saved last, after the events.
  json saved;
  EXPECT_TRUE(zorvel::testing::eventually(
      [&] {
        saved = json::parse(std::ifstream(b_.desktop->home() + "/config/com.zorvel.app/preferences.json"), nullptr,
                            false);
        return saved.is_object() && saved.value("organization", json()).is_null() &&
               saved.value("active_network", json()).is_null();
      },
      5s, 50ms))
      << saved.dump();

  // A guest enters the space by link in a third process and hears A.
  prepare(c_, "c", kGuestUser, preferences(std::nullopt, "zorvel_quiet_feed.monitor", "zorvel_c_sink"));
  ASSERT_FALSE(HasFatalFailure());
  start(c_, "await report('enter', await outcome(shell.invoke('open_zorvel_enter', { link: 'https://zorvel.app/open-zorvel/" +
                std::string(backend::kDefaultSpace) + "' })));\n");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(zorvel::testing::eventually([&] { return !reports(c_, "enter").empty(); }, 30s, 100ms))
      << c_.app->stdout_text() << c_.app->stderr_text();
  const json entered = reports(c_, "enter")[0];
  ASSERT_TRUE(entered.contains("ok")) << entered.dump();
  EXPECT_EQ(entered["ok"]["networks"][0]["id"], kCommand);
  ASSERT_TRUE(zorvel::testing::eventually([&] { return in_room(kGuestUser); }, 10s, 100ms));
  EXPECT_LT(rms(record("zorvel_c_sink")), 100.0) << "A does not transmit yet";
  signal(a_, "press2");
  ASSERT_TRUE(zorvel::testing::eventually([&] { return !reports(a_, "ptt_press2").empty(); }, 10s, 50ms));
  EXPECT_EQ(reports(a_, "ptt_press2")[0], json({{"ok", nullptr}}));
  std::this_thread::sleep_for(700ms);
  const auto guest_hears = record("zorvel_c_sink");
  EXPECT_GT(rms(guest_hears), 1000.0) << "the guest does not hear A";
  EXPECT_NEAR(crossings_per_second(guest_hears), 880.0, 80.0);
  signal(a_, "release2");
}

}  // namespace
}  // namespace zorvel::desktop
