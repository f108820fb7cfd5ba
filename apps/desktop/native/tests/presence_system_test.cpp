// The presence in the real program and in the hook's test application, under
// a private X server, HOME and session bus: the chat-client peer listens in
// the program's runtime directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "presence/activity.h"
#include "presence_fixture.h"
#include "zorvel/testing/desktop_session.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop::presence {
namespace {

using namespace testing;
using nlohmann::json;
using zorvel::testing::Process;
namespace fs = std::filesystem;

class PresenceSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "dbus-daemon", "gdbus"}) {
      if (!zorvel::testing::have_tool(tool)) {
        if (std::getenv("ZORVEL_TEST_SERVICES") != nullptr) FAIL() << "missing " << tool;
        GTEST_SKIP() << "needs " << tool;
      }
    }
    desktop_ = zorvel::testing::DesktopSession::start("zorvel-presence");
    ASSERT_TRUE(desktop_) << "no private X server and bus";
    fs::create_directories(desktop_->runtime_dir());
    started_ = now_seconds();
  }

  void write_preferences(const json& record) {
    const fs::path dir = fs::path(desktop_->home()) / "config" / "com.zorvel.app";
    fs::create_directories(dir);
    std::ofstream(dir / "preferences.json") << record.dump();
  }

  std::unique_ptr<ChatIpcPeer> peer(ChatIpcPeer::Handshake handshake = ChatIpcPeer::Handshake::ready) {
    return start_peer({.directory = desktop_->runtime_dir(), .client_id = std::string(client_id()),
                       .handshake = handshake});
  }

  std::optional<Process> start(const std::string& program, std::map<std::string, std::string> extra = {}) {
    Process::Options options;
    options.env = desktop_->env();
    for (auto& [k, v] : extra) options.env[k] = v;
    options.unset = {"WAYLAND_DISPLAY", "ZORVEL_GDK_BACKEND", "TMPDIR", "TMP", "TEMP"};
    return Process::start({program}, options);
  }

  // Clicks the tray menu's quit item (labelled in the start's language) as a
  // status-notifier host would.
  void quit_through_the_tray(const std::string& quit) {
    const std::string menu = "/org/ayatana/NotificationItem/com_zorvel_app/Menu";
    std::string layout;
    ASSERT_TRUE(zorvel::testing::eventually(
        [&] {
          layout = desktop_->tool({"gdbus", "call", "--session", "--dest", "com.zorvel.app", "--object-path", menu,
                                   "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"});
          return layout.find("'" + quit + "'") != std::string::npos;
        },
        20s, 200ms))
        << layout;
    const auto label = layout.find("'label': <'" + quit + "'>");
    const auto open = layout.rfind('(', label);
    const std::string id = layout.substr(open + 1, layout.find(',', open) - open - 1);
    desktop_->tool({"sh", "-c", "gdbus call --session --dest com.zorvel.app --object-path " + menu +
                                    " --method com.canonical.dbusmenu.Event -- " + id + " clicked \"<''>\" 0 2>/dev/null"});
  }

  std::optional<zorvel::testing::DesktopSession> desktop_;
  std::int64_t started_ = 0;
};

TEST_F(PresenceSystemTest, TheProgramShowsItsActivityAndClearsItAtExit) {
  write_preferences({{"discord_presence", true}, {"language", "fr"}});
  auto chat = peer();
  auto program = start(ZORVEL_PROGRAM);
  ASSERT_TRUE(program);
  ASSERT_TRUE(wait_for_activities(*chat, 1, 1, 30s)) << program->stderr_text();

  EXPECT_EQ(messages(*chat, 0), (std::vector<json>{{{"client_id", std::string(client_id())}, {"v", 1}}}));
  const json request = messages(*chat, 1).front();
  EXPECT_EQ(request["args"]["pid"], program->pid());
  const json shown = request["args"]["activity"];
  EXPECT_EQ(shown["details"], "Communication vocale");
  EXPECT_EQ(shown["state"], "Client ouvert");
  EXPECT_EQ(shown["type"], 0);
  EXPECT_EQ(shown["assets"], json({{"large_image", std::string(image_url())}, {"large_text", "Zorvel"}}));
  const std::int64_t start = shown["timestamps"]["start"];
  EXPECT_GE(start, started_);
  EXPECT_LE(start, now_seconds());
  ASSERT_TRUE(settle(*chat, 1));

  quit_through_the_tray("Quitter");
  const auto status = program->wait(15s);
  ASSERT_TRUE(status) << "the quit item did not end the program";
  EXPECT_EQ(*status, 0) << program->stderr_text();
  EXPECT_EQ(texts(*chat, 1), (Strings{"Client ouvert", "null"})) << "cleared on the way out";
  EXPECT_TRUE(wait_closed(*chat, 1));
  EXPECT_TRUE(chat->faults().empty()) << chat->faults().front();
  EXPECT_EQ(program->stderr_text().find("presence"), std::string::npos) << program->stderr_text();
}

TEST_F(PresenceSystemTest, AChatClientStartedLaterIsFoundAtTheNextAttempt) {
  write_preferences({{"discord_presence", true}, {"language", "en"}});
  // The first attempt meets a client that refuses; then it is gone and
  // another one starts. The program's own retry delay applies (5 s).
  auto refusing = peer(ChatIpcPeer::Handshake::error);
  auto program = start(ZORVEL_PROGRAM);
  ASSERT_TRUE(program);
  ASSERT_TRUE(refusing->wait_until([&] { return !messages(*refusing, 0).empty(); }, 30s)) << program->stderr_text();
  refusing.reset();

  auto chat = peer();
  ASSERT_TRUE(wait_for_activities(*chat, 1, 1, 20s)) << program->stderr_text();
  EXPECT_EQ(texts(*chat, 1), (Strings{"Client open"}));
  program->kill_group(SIGTERM);
  program->wait(5s);
}

TEST_F(PresenceSystemTest, SavedPreferencesSteerThePresence) {
  write_preferences({{"discord_presence", true}, {"language", "en"}});
  TempDir steps("zorvel-presence-steps");
  int next_step = 0;
  auto step = [&](const json& value) {
    const fs::path file = steps.path() / ("step-" + std::to_string(next_step++) + ".json");
    std::ofstream(file.string() + ".part") << value.dump();
    fs::rename(file.string() + ".part", file);
  };
  auto chat = peer();
  auto app = start(ZORVEL_PRESENCE_TEST_APP, {{"ZORVEL_PRESENCE_STEPS", steps.path().string()}});
  ASSERT_TRUE(app);
  auto reported = [&](const std::string& name) {
    return zorvel::testing::eventually(
        [&] { return app->stdout_text().find("REPORT " + name + " ") != std::string::npos; }, 30s);
  };
  ASSERT_TRUE(wait_for_activities(*chat, 1, 1, 30s)) << app->stdout_text() << app->stderr_text();
  ASSERT_TRUE(settle(*chat, 1));

  step({{"name", "french"}, {"set", {{"language", "fr"}}}});
  ASSERT_TRUE(reported("french")) << app->stdout_text() << app->stderr_text();
  ASSERT_TRUE(wait_for_activities(*chat, 1, 2));
  ASSERT_TRUE(settle(*chat, 1));

  step({{"name", "same"}, {"set", {{"language", "fr"}}}});
  ASSERT_TRUE(reported("same"));

  step({{"name", "off"}, {"set", {{"discord_presence", false}}}});
  ASSERT_TRUE(reported("off"));
  EXPECT_TRUE(chat->wait_until([&] { return !chat->connection_open(1) && texts(*chat, 1).size() == 3; }, 1s))
      << "cleared and closed within a second";
  EXPECT_EQ(texts(*chat, 1), (Strings{"Client open", "Client ouvert", "null"}))
      << "one activity for the switch, none for the unchanged save";

  step({{"name", "on"}, {"set", {{"discord_presence", true}}}});
  ASSERT_TRUE(reported("on"));
  ASSERT_TRUE(wait_for_activities(*chat, 2, 1));
  EXPECT_EQ(messages(*chat, 0, 2).size(), 1u) << "a new handshake";
  ASSERT_TRUE(settle(*chat, 2));

  step({{"quit", true}});
  const auto status = app->wait(15s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << app->stderr_text();
  EXPECT_EQ(texts(*chat, 2), (Strings{"Client ouvert", "null"}));
  EXPECT_EQ(start_times(*chat).size(), 1u) << "every activity counts from the program's start";
  EXPECT_GE(*start_times(*chat).begin(), started_);
  EXPECT_TRUE(chat->faults().empty()) << chat->faults().front();
}

}  // namespace
}  // namespace zorvel::desktop::presence
