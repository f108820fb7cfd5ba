// The presence task against the chat-client peer. Limits are shortened
// through TaskOptions; where a case must show that something happens without
// waiting for a limit, that limit is set to an hour instead.
#include "presence/presence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <nlohmann/json.hpp>

#include "presence/presence_task.h"
#include "presence_fixture.h"

namespace zorvel::desktop::presence {
namespace {

using namespace testing;
using nlohmann::json;
using zorvel::testing::ipc_frame;
using zorvel::testing::ipc_header;

constexpr std::chrono::milliseconds kHour = std::chrono::hours(1);

TEST(PresenceSettings, UpdatesReportChangesUntilShutdown) {
  Presence presence;
  struct Step {
    bool enabled;
    const char* language;
    bool changed;
    bool french;
  };
  const Step steps[] = {
      {false, "", false, false}, {true, "fr", true, true},     {true, "fr", false, true},
      {true, "en", true, false}, {true, "de", false, false},   {false, "de", true, false},
      {false, "FR", false, false}, {false, "fr-FR", false, false}, {false, "fr", true, true},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(presence.update(s.enabled, s.language), s.changed) << s.enabled << " " << s.language;
    EXPECT_EQ(presence.settings(), (Settings{.enabled = s.enabled, .french = s.french}));
  }
  presence.shutdown();
  EXPECT_FALSE(presence.update(true, "en")) << "nothing changes once stopping";
  EXPECT_EQ(presence.settings(), (Settings{.enabled = false, .french = true, .stopping = true}));
}

TEST(PresenceSettings, TheActivityIsFrenchOnlyForExactlyFr) {
  const json english = {{"type", 0},
                        {"details", "Voice communications"},
                        {"state", "Client open"},
                        {"timestamps", {{"start", 1700000000}}},
                        {"assets", {{"large_image", std::string(image_url())}, {"large_text", "Zorvel"}}}};
  json french = english;
  french["details"] = "Communication vocale";
  french["state"] = "Client ouvert";
  for (const char* language : {"fr", "en", "", "FR", "Fr", "fr-FR", "fr_CA", " fr", "french"}) {
    const Settings settings{.enabled = true, .french = is_french(language)};
    EXPECT_EQ(activity(settings, 1700000000), std::string_view(language) == "fr" ? french : english) << language;
  }
  EXPECT_EQ(activity(Settings{.enabled = false, .french = false, .stopping = true}, -5)["timestamps"]["start"], -5);
}

class PresenceTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { start_time_floor_ = now_seconds(); }

  TaskOptions options(std::chrono::milliseconds retry = std::chrono::milliseconds(100)) {
    TaskOptions o;
    o.connect = [env = env_of({{"XDG_RUNTIME_DIR", dir_.path().string()}})] { return connect_unix(env); };
    o.retry_delay = retry;
    o.attempt_limit = std::chrono::seconds(2);
    o.clear_limit = std::chrono::seconds(1);
    o.shutdown_wait = std::chrono::seconds(4);
    return o;
  }

  Presence start(bool enabled, const char* language, TaskOptions o) {
    return Presence::start(runtime_.executor(), enabled, language, std::move(o));
  }

  std::unique_ptr<ChatIpcPeer> peer(ChatIpcPeer::Handshake handshake = ChatIpcPeer::Handshake::ready) {
    return start_peer({.directory = dir_.path().string(), .client_id = std::string(client_id()),
                       .handshake = handshake});
  }

  // Every activity carries the same start time, taken when the task started.
  void expect_one_start_time(const ChatIpcPeer& peer) {
    const auto starts = start_times(peer);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_GE(*starts.begin(), start_time_floor_);
    EXPECT_LE(*starts.begin(), now_seconds());
  }
  struct Pongs {
    Strings items;
    std::string back_or(const std::string& none) const { return items.empty() ? none : items.back(); }
  };
  static Pongs pongs(const ChatIpcPeer& peer, int connection) {
    Pongs out;
    for (const auto& f : peer.received()) {
      if (f.opcode == 4 && f.connection == connection && !f.payload.starts_with("settle-")) {
        out.items.push_back(f.payload);
      }
    }
    return out;
  }
  // Runs shutdown on its own thread; true once it returned. A shutdown that
  // hangs ends the test run: the thread still holds the controller.
  static bool shut_down(Presence& presence) {
    auto done = std::async(std::launch::async, [&] { presence.shutdown(); });
    if (done.wait_for(10s) == std::future_status::ready) return true;
    ADD_FAILURE() << "shutdown did not return";
    std::abort();
  }

  base::Runtime runtime_{base::Runtime::Options{.threads = 2}};
  TempDir dir_{"zorvel-presence"};
  std::int64_t start_time_floor_ = 0;
};

TEST_F(PresenceTaskTest, ShowsFollowsTheLanguageClearsAndComesBack) {
  auto chat = peer();
  Presence presence = start(true, "fr", options());
  ASSERT_TRUE(wait_for_activities(*chat, 1, 1));
  EXPECT_EQ(messages(*chat, 0), (std::vector<json>{{{"client_id", std::string(client_id())}, {"v", 1}}}));
  EXPECT_EQ(activities(*chat)[0]["details"], "Communication vocale");
  ASSERT_TRUE(settle(*chat, 1));

  EXPECT_TRUE(presence.update(true, "en"));
  ASSERT_TRUE(wait_for_activities(*chat, 1, 2));
  ASSERT_TRUE(settle(*chat, 1));
  EXPECT_FALSE(presence.update(true, "en")) << "unchanged: nothing to send";
  EXPECT_FALSE(presence.update(true, "de")) << "still English";

  EXPECT_TRUE(presence.update(false, "de"));
  ASSERT_TRUE(wait_closed(*chat, 1)) << "turning it off closes the socket";
  EXPECT_EQ(texts(*chat, 1), (Strings{"Client ouvert", "Client open", "null"}));

  EXPECT_TRUE(presence.update(true, "en"));
  ASSERT_TRUE(wait_for_activities(*chat, 2, 1)) << "a new connection with a new handshake";
  EXPECT_EQ(messages(*chat, 0, 2).size(), 1u);
  ASSERT_TRUE(settle(*chat, 2));
  ASSERT_TRUE(shut_down(presence));
  EXPECT_TRUE(wait_closed(*chat, 2));
  EXPECT_EQ(texts(*chat, 2), (Strings{"Client open", "null"}));
  EXPECT_FALSE(presence.update(true, "fr"));
  EXPECT_EQ(chat->connections(), 2);
  expect_one_start_time(*chat);
  EXPECT_TRUE(chat->faults().empty()) << chat->faults().front();
}

TEST_F(PresenceTaskTest, AChatClientStartedLaterIsFoundAtTheNextAttempt) {
  auto refusing = peer(ChatIpcPeer::Handshake::error);
  Presence presence = start(true, "en", options());
  ASSERT_TRUE(refusing->wait_until([&] { return refusing->connections() >= 1; }, 10s));
  refusing.reset();  // gone: the next attempts find nothing

  auto chat = peer();
  ASSERT_TRUE(wait_for_activities(*chat, 1, 1));
  EXPECT_EQ(texts(*chat, 1), (Strings{"Client open"}));
}

TEST_F(PresenceTaskTest, ConnectionTroubleDropsTheSocketAndReconnects) {
  struct Case {
    const char* name;
    std::string bytes;
    bool trouble;
  };
  const Case cases[] = {
      {"an error event", ipc_frame(1, R"({"evt":"ERROR"})"), true},
      {"a message that is not JSON", ipc_frame(1, "]"), true},
      {"opcode 2", ipc_frame(2, R"({"code":4000})"), true},
      {"opcode 9", ipc_frame(9, "{}"), true},
      {"an oversized header", ipc_header(1, 65537), true},
      {"an event", ipc_frame(1, R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN"})"), false},
      {"a pong", ipc_frame(4, "{}"), false},
      {"a ping", ipc_frame(3, "ping-7"), false},
  };
  auto chat = peer();
  Presence presence = start(true, "en", options());
  int connection = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait_for_activities(*chat, connection, 1));
    ASSERT_TRUE(settle(*chat, connection));
    ASSERT_TRUE(chat->send(c.bytes));
    if (c.trouble) {
      ASSERT_TRUE(wait_closed(*chat, connection));
      ++connection;
      continue;
    }
    // Still the same connection: a ping is answered on it with the same bytes.
    const std::string probe = std::string("still there after ") + c.name;
    ASSERT_TRUE(chat->send(ipc_frame(3, probe)));
    ASSERT_TRUE(chat->wait_until([&] { return pongs(*chat, connection).back_or("") == probe; }, 10s));
    if (c.bytes[0] == 3) {
      const Strings got = pongs(*chat, connection).items;
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got[got.size() - 2], "ping-7");
    }
    EXPECT_TRUE(chat->connection_open(connection));
  }
  EXPECT_EQ(chat->connections(), 6) << "the first and one after each trouble";
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(texts(*chat, n), (Strings{"Client open"})) << "connection " << n;
  expect_one_start_time(*chat);
}

TEST_F(PresenceTaskTest, AFailedUpdateReconnectsAtOnce) {
  auto chat = peer();
  Presence presence = start(true, "fr", options(kHour));
  ASSERT_TRUE(wait_for_activities(*chat, 1, 1));
  ASSERT_TRUE(settle(*chat, 1));
  chat->set_activity(ChatIpcPeer::Activity::silent);
  presence.update(true, "en");
  ASSERT_TRUE(wait_for_activities(*chat, 1, 2));
  chat->set_activity(ChatIpcPeer::Activity::reply);
  const json request = messages(*chat, 1, 1).back();
  chat->send(ipc_frame(1, json{{"cmd", "SET_ACTIVITY"}, {"evt", "ERROR"}, {"nonce", request["nonce"]}}.dump()));
  ASSERT_TRUE(wait_for_activities(*chat, 2, 1)) << "no retry delay after a failed update";
  EXPECT_FALSE(chat->connection_open(1));
  EXPECT_EQ(texts(*chat, 2), (Strings{"Client open"}));
}

TEST_F(PresenceTaskTest, AChangeDuringAConnectAttemptStartsOverAtOnce) {
  auto chat = peer(ChatIpcPeer::Handshake::silent);
  auto o = options(kHour);
  o.attempt_limit = kHour;
  Presence presence = start(true, "fr", std::move(o));
  ASSERT_TRUE(chat->wait_until([&] { return messages(*chat, 0).size() == 1; }, 10s));
  chat->set_handshake(ChatIpcPeer::Handshake::ready);
  presence.update(true, "en");
  ASSERT_TRUE(wait_for_activities(*chat, 2, 1));
  EXPECT_FALSE(chat->connection_open(1)) << "the abandoned attempt's socket is closed";
  EXPECT_EQ(texts(*chat, 2), (Strings{"Client open"}));
}

TEST_F(PresenceTaskTest, AStopCutsShortAnUpdateInFlightAndStillClears) {
  auto chat = peer();
  auto o = options(kHour);
  o.attempt_limit = kHour;
  o.clear_limit = std::chrono::milliseconds(200);
  o.shutdown_wait = kHour;
  Presence presence = start(true, "fr", std::move(o));
  ASSERT_TRUE(wait_for_activities(*chat, 1, 1));
  ASSERT_TRUE(settle(*chat, 1));
  chat->set_activity(ChatIpcPeer::Activity::silent);  // neither the update nor the clear is answered
  presence.update(true, "en");
  ASSERT_TRUE(wait_for_activities(*chat, 1, 2));

  ASSERT_TRUE(shut_down(presence)) << "shutdown waits for the clear only, not for the update";
  EXPECT_EQ(texts(*chat, 1), (Strings{"Client ouvert", "Client open", "null"}));
  EXPECT_TRUE(wait_closed(*chat, 1));
}

TEST_F(PresenceTaskTest, ShutdownWithNothingToClearReturnsAtOnce) {
  struct Case {
    const char* name;
    bool enabled;
    bool peer;
  };
  const Case cases[] = {{"disabled", false, true}, {"nobody listening", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chat = c.peer ? peer() : nullptr;
    auto o = options(kHour);
    o.shutdown_wait = kHour;
    Presence presence = start(c.enabled, "en", std::move(o));
    ASSERT_TRUE(shut_down(presence));
    if (chat) {
      EXPECT_EQ(chat->connections(), 0);
    }
  }
}

TEST_F(PresenceTaskTest, DroppingTheControllerClears) {
  auto chat = peer();
  {
    Presence presence = start(true, "en", options());
    ASSERT_TRUE(wait_for_activities(*chat, 1, 1));
    ASSERT_TRUE(settle(*chat, 1));
  }
  ASSERT_TRUE(wait_closed(*chat, 1));
  EXPECT_EQ(texts(*chat, 1), (Strings{"Client open", "null"}));
}

}  // namespace
}  // namespace zorvel::desktop::presence
