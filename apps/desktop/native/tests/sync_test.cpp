// Organisation synchronisation, network rooms and the access-loss reset
// against the backend double, with real rooms on the media-server double.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "commands/backend_commands.h"
#include "state/app_paths.h"
#include "state/network_records.h"
#include "state/preferences_file.h"
#include "tasks/control_loop.h"
#include "zorvel/base/task.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/media_double/server.h"
#include "zorvel/media_double/token.h"
#include "zorvel/testing/process.h"

namespace zorvel::desktop {
namespace {

using nlohmann::json;
using testing::BackendFixture;
using namespace std::chrono_literals;
namespace backend = zorvel::backend_double;

constexpr const char* kMediaSecret = "sync-test-media-secret";
constexpr std::string_view kLogistics = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
constexpr std::string_view kGuestNetwork = "4d5e6f7a-8b9c-4d0e-9f1a-2b3c4d5e6f7a";

base::Uuid uuid(std::string_view text) { return *base::Uuid::parse(text); }

class SyncTest : public BackendFixture {
 protected:
  void SetUp() override {
    auto media = media_double::Server::start({.secret = kMediaSecret});
    ASSERT_TRUE(media) << media.error();
    media_ = std::move(*media);
    options_.media_url = "ws://127.0.0.1:" + std::to_string(media_->port());
    options_.media_secret = kMediaSecret;
    config_ = std::filesystem::temp_directory_path() / ("zorvel-sync-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config_);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    event_sink_ = [this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(std::string(event), std::string(payload));
    };
    BackendFixture::SetUp();
  }

  void TearDown() override {
    if (native_ && native_->engine) run(audio_engine::native::disconnect_all(native_->engine));
    BackendFixture::TearDown();
    media_.reset();
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config_);
  }

  std::expected<void, base::Error> sync() { return run(native_->synchronize()); }
  static std::string outcome(const std::expected<void, base::Error>& r) { return r ? "ok" : r.error().code; }

  void choose(std::optional<std::string_view> organization, std::optional<std::string> token = std::nullopt) {
    native_->preferences.with([&](Preferences& p) {
      p.organization = organization ? std::optional(uuid(*organization)) : std::nullopt;
      p.open_zorvel_token = std::move(token);
    });
  }

  static Preferences saved() { return load_preferences(*config_dir()).record; }

  json world() const { return json::parse(double_->world()); }
  void set_world(const json& w) { ASSERT_TRUE(double_->set_world(w.dump())); }
  // The default world with one change.
  template <typename F>
  void edit_world(F&& change) {
    json w = world();
    change(w);
    set_world(w);
  }

  std::vector<std::pair<std::string, std::string>> take_events() {
    std::lock_guard lock(events_mutex_);
    return std::exchange(events_, {});
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (auto& [name, payload] : take_events()) names.push_back(name);
    return names;
  }

  std::map<base::Uuid, RoomRights> connections() const { return native_->connections.get(); }
  std::size_t credential_requests() const {
    std::size_t n = 0;
    for (const auto& r : double_->requests()) n += r.path.ends_with("credential") ? 1 : 0;
    return n;
  }
  // The media double's participants with their published track count.
  json media_rooms() const {
    const std::string reply = media_->control("list");
    return json::parse(reply.substr(3), nullptr, false);
  }

  // A credential the backend might answer, for scripting.
  std::string credential(std::string_view network, bool rx, bool tx, std::string url = "") const {
    media_double::TokenClaims claims{.room = std::string(network), .identity = "scripted", .name = "Scripted",
                                     .can_publish = tx, .can_subscribe = rx};
    return json{{"url", url.empty() ? options_.media_url : url},
                {"token", media_double::make_token(claims, kMediaSecret)},
                {"rx", rx},
                {"tx", tx}}
        .dump();
  }

  std::unique_ptr<media_double::Server> media_;
  std::filesystem::path config_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

const std::string kCommand(backend::kDefaultNetwork);

// --- Organisation path

TEST_F(SyncTest, AnOrganisationsNetworksGetRoomsWithTheCredentialsRights) {
  choose(backend::kDefaultOrganization);
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(native_->organization_name.get(), "Test Organisation");
  EXPECT_EQ(native_->user_name.get(), "Operator One");
  const auto rooms = connections();
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms.at(uuid(kCommand)), (RoomRights{true, true}));
  EXPECT_EQ(rooms.at(uuid(kLogistics)), (RoomRights{true, false}));
  EXPECT_TRUE(native_->engine->has_live_room(uuid(kCommand)));
  EXPECT_TRUE(native_->engine->has_live_room(uuid(kLogistics)));
  EXPECT_EQ(native_->networks.get().size(), 2u);

  const auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>("minimum-version", "false")));
  EXPECT_EQ(events[1].first, "networks-updated");
  EXPECT_EQ(json::parse(events[1].second), world()["organizations"][0]["networks"]);

  // Listen-only: the room has no microphone track.
  const json rooms_seen = media_rooms();
  std::map<std::string, std::size_t> tracks;
  for (const auto& room : rooms_seen) {
    for (const auto& who : room["participants"]) tracks[room["room"]] += who["tracks"].size();
  }
  EXPECT_EQ(tracks[kCommand], 1u) << rooms_seen.dump();
  EXPECT_EQ(tracks[std::string(kLogistics)], 0u) << rooms_seen.dump();

  // A second pass keeps both rooms: no new credential.
  double_->clear_requests();
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(credential_requests(), 0u);
}

TEST_F(SyncTest, AccessFlagsAndListErrorsDecideTheReset) {
  using backend::Reply;
  struct Case {
    const char* name;
    std::function<void(json& organization)> change;  // of the world's organisation
    std::optional<Reply> list_reply;                  // scripted organisation list
    std::string code;
    bool reset;
  };
  const std::vector<Case> cases = {
      {"no client access", [](json& o) { o["client_access"] = false; }, std::nullopt, "client_access_required", true},
      {"neither flag", [](json& o) { o["client_access"] = false; o["service_available"] = false; }, std::nullopt,
       "subscription_required", true},
      {"flag as text", [](json& o) { o["service_available"] = "true"; }, std::nullopt, "subscription_required", true},
      {"id in upper case", [](json& o) { o["id"] = "0D1E2F3A-4B5C-4D6E-8F7A-9B0C1D2E3F4A"; }, std::nullopt,
       "client_access_required", true},
      {"list refused", nullptr, Reply::json(403, R"({"code":"permission_denied"})"), "permission_denied", true},
      {"session ended", nullptr, Reply::json(403, R"({"code":"session_expired"})"), "session_expired", false},
      {"list is an object", nullptr, Reply::json(200, "{}"), "invalid_response", false},
      {"backend down", nullptr, Reply::json(503, R"({"code":"api_unavailable"})"), "api_unavailable", false},
  };
  const std::string default_world = double_->world();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(double_->set_world(default_world));
    if (c.change) edit_world([&](json& w) { c.change(w["organizations"][0]); });
    if (c.list_reply) double_->script("GET", "/api/v1/me/organizations", *c.list_reply);
    choose(backend::kDefaultOrganization);
    native_->preferences.with([](Preferences& p) { p.operation = uuid("9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b"); });
    take_events();

    EXPECT_EQ(outcome(sync()), c.code);
    const Preferences after = native_->preferences.get();
    EXPECT_EQ(!after.organization.has_value(), c.reset);
    EXPECT_EQ(!after.operation.has_value(), c.reset);
    const auto names = event_names();
    if (c.reset) {
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.back(), "organization-access-denied");
      EXPECT_EQ(saved().organization, std::nullopt) << "saved";
    } else {
      EXPECT_TRUE(names.empty());
    }
    double_->clear_scripts();
  }
}

TEST_F(SyncTest, TheResetEmitsInOrderAndSavesLast) {
  choose(backend::kDefaultOrganization);
  ASSERT_EQ(outcome(sync()), "ok");
  native_->ptt.with([](domain::Ptt& p) { (void)p.press("screen", uuid(kCommand), false, true); });
  take_events();

  ASSERT_EQ(outcome(run(native_->clear_client_organization(uuid(backend::kDefaultOrganization),
                                                           std::string("subscription_required")))),
            "ok");
  const auto events = take_events();
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.first);
  EXPECT_EQ(names, (std::vector<std::string>{"preferences-updated", "networks-updated", "ptt-state", "control-state",
                                             "organization-access-denied"}));
  const json shown = json::parse(events[0].second);
  EXPECT_TRUE(shown["organization"].is_null()) << "the payload shows the cleared fields";
  EXPECT_EQ(events[1].second, "[]");
  EXPECT_EQ(events[2].second, "null");
  EXPECT_EQ(events[3].second, "\"OFFLINE\"");
  EXPECT_EQ(events[4].second, std::string(R"({"code":"subscription_required","organization_id":")") +
                                  std::string(backend::kDefaultOrganization) + "\"}");
  EXPECT_TRUE(connections().empty());
  EXPECT_FALSE(native_->engine->has_live_room(uuid(kCommand)));
  EXPECT_FALSE(native_->ptt.get().active());
  EXPECT_TRUE(native_->network_list.get().empty());
  EXPECT_EQ(native_->organization_name.get(), "");
  EXPECT_EQ(saved().organization, std::nullopt);

  // For another organisation than the stored one: nothing at all.
  choose(backend::kDefaultOrganization);
  ASSERT_EQ(outcome(sync()), "ok");
  take_events();
  ASSERT_EQ(outcome(run(native_->clear_client_organization(std::nullopt, std::nullopt))), "ok");
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(connections().size(), 2u);

  // The write fails: the code, with everything else done.
  ::setenv("XDG_CONFIG_HOME", "/dev/null/none", 1);
  EXPECT_EQ(outcome(run(native_->clear_client_organization(uuid(backend::kDefaultOrganization), std::nullopt))),
            "config_unavailable");
  ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  EXPECT_TRUE(connections().empty());
  EXPECT_EQ(event_names().size(), 4u);
}

TEST_F(SyncTest, NothingChosenTidiesUpOnlyWhatIsLeft) {
  // The start value of the organisation name counts as left over once.
  choose(std::nullopt);
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(event_names().size(), 4u) << "the reset without a code";
  double_->clear_requests();
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_TRUE(double_->requests().empty());
  EXPECT_TRUE(take_events().empty());

  native_->preferences.with([](Preferences& p) { p.active_network = uuid(kCommand); });
  ASSERT_EQ(outcome(sync()), "ok");
  const auto names = event_names();
  EXPECT_EQ(names, (std::vector<std::string>{"preferences-updated", "networks-updated", "ptt-state", "control-state"}));
  EXPECT_FALSE(native_->preferences.get().active_network);
  EXPECT_TRUE(double_->requests().empty());
}

// --- Rooms

TEST_F(SyncTest, WantedNetworksFollowJoinedAndTheChosenEvent) {
  const std::string event = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
  struct Case {
    json joined;
    json operation_id;
    std::optional<std::string> chosen_event;
    bool guest;
    bool wanted;
  };
  const std::vector<Case> cases = {
      {true, nullptr, std::nullopt, false, true},
      {true, nullptr, event, false, true},
      {"true", nullptr, std::nullopt, false, false},
      {false, nullptr, std::nullopt, false, false},
      {true, event, event, false, true},
      {true, event, std::nullopt, false, false},
      {true, "no-uuid", std::nullopt, false, true},
      {true, "no-uuid", event, false, false},
      {true, 7, std::nullopt, false, true},
      {true, event, std::nullopt, true, true},
      {true, "no-uuid", event, true, true},
  };
  for (const auto& c : cases) {
    Preferences p;
    if (c.chosen_event) p.operation = uuid(*c.chosen_event);
    if (c.guest) p.open_zorvel_token = std::string(backend::kDefaultSpace);
    json record = {{"id", kCommand}, {"joined", c.joined}};
    if (!c.operation_id.is_null()) record["operation_id"] = c.operation_id;
    EXPECT_EQ(is_wanted(record, p), c.wanted) << record.dump() << " event " << c.chosen_event.value_or("-")
                                              << " guest " << c.guest;
  }
}

TEST_F(SyncTest, PlaybackSettingsComeFromTheRecordAndTheBindingKeysEntry) {
  Preferences p;
  p.network_settings["command"] = audio_engine::BusSettings{.gain = 0.5f, .pan = -0.25f, .muted = true,
                                                            .priority = 99, .policy = audio_engine::MixPolicy::Exclusive,
                                                            .duck_db = -3.0f};
  struct Case {
    json record;
    audio_engine::BusSettings expected;
  };
  using audio_engine::MixPolicy;
  const std::vector<Case> cases = {
      {{{"binding_key", "command"}, {"priority", 10}, {"audio_policy", "DUCK"}, {"duck_db", -18.5}},
       {0.5f, -0.25f, true, 10, MixPolicy::Duck, -18.5f}},
      {{{"binding_key", "other"}, {"priority", 4294967297LL}, {"duck_db", -6}}, {1.0f, 0.0f, false, 1, MixPolicy::Mix, -6.0f}},
      {{{"priority", 2.0}, {"audio_policy", "duck"}}, {1.0f, 0.0f, false, 0, MixPolicy::Mix, -12.0f}},
      {{{"priority", 18446744073709551615ULL}, {"audio_policy", "EXCLUSIVE"}, {"duck_db", "loud"}},
       {1.0f, 0.0f, false, 0, MixPolicy::Exclusive, -12.0f}},
      {{{"binding_key", 5}, {"priority", -2}}, {1.0f, 0.0f, false, -2, MixPolicy::Mix, -12.0f}},
  };
  for (const auto& c : cases) EXPECT_EQ(playback_settings(c.record, p), c.expected) << c.record.dump();
}

TEST_F(SyncTest, MinimumVersionDecidesWhetherNewNetworksAreJoined) {
  struct Case {
    json minimum;
    std::string result;
    std::string event;  // "" for none
  };
  const std::vector<Case> cases = {
      {"0.7.1-rc.1", "ok", "false"},
      {"0.7.1", "ok", "false"},
      {"0.7.2", "ok", "true"},
      {"1.0.0", "ok", "true"},
      {"0.7", "invalid_response", ""},
      {"v0.7.1", "invalid_response", ""},
      {7, "invalid_response", ""},
  };
  choose(backend::kDefaultOrganization);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimum.dump());
    edit_world([&](json& w) { w["minimum_client_version"] = c.minimum; });
    take_events();
    EXPECT_EQ(outcome(sync()), c.result);
    const auto events = take_events();
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events[0], (std::pair<std::string, std::string>("minimum-version", c.event)));
    }
    // An outdated client joins nothing new; the version check stops a
    // failing pass before any room.
    EXPECT_EQ(connections().empty(), c.event != "false") << "rooms " << connections().size();
    run(audio_engine::native::disconnect_all(native_->engine));
    native_->connections.with([](auto& m) { m.clear(); });
  }

  // An outdated client keeps its rooms and reopens one whose rights changed.
  edit_world([&](json& w) { w["minimum_client_version"] = "0.1.0"; });
  ASSERT_EQ(outcome(sync()), "ok");
  edit_world([&](json& w) {
    w["minimum_client_version"] = "9.0.0";
    w["organizations"][0]["networks"][1]["tx"] = true;
  });
  double_->clear_requests();
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(credential_requests(), 1u);
  EXPECT_EQ(connections().at(uuid(kLogistics)), (RoomRights{true, true}));
}

TEST_F(SyncTest, CredentialRepliesDecideTheRoom) {
  choose(backend::kDefaultOrganization);
  const std::string logistics_path = "/api/v1/networks/" + std::string(kLogistics) + "/session-credential";
  const std::string command_path = "/api/v1/networks/" + kCommand + "/session-credential";
  ASSERT_EQ(outcome(sync()), "ok");

  // Neither right: the room it had is closed.
  edit_world([&](json& w) { w["organizations"][0]["networks"][1]["rx"] = false; });
  EXPECT_EQ(outcome(sync()), "permission_denied");
  EXPECT_FALSE(connections().contains(uuid(kLogistics)));
  EXPECT_FALSE(native_->engine->has_live_room(uuid(kLogistics)));
  EXPECT_TRUE(connections().contains(uuid(kCommand)));

  // Two failing networks: the first in list order is the result, and both
  // are tried again on the next pass.
  edit_world([&](json& w) { w["organizations"][0]["networks"][1]["rx"] = true; });
  native_->connections.with([](auto& m) { m.clear(); });
  run(audio_engine::native::disconnect_all(native_->engine));
  double_->script("POST", command_path, backend::Reply::json(429, R"({"code":"rate_limited"})"));
  double_->script("POST", logistics_path, backend::Reply::json(200, R"({"url":7,"token":"t","rx":true})"));
  double_->clear_requests();
  EXPECT_EQ(outcome(sync()), "rate_limited");
  EXPECT_EQ(event_names().back(), "networks-updated") << "sent before the error";
  EXPECT_TRUE(connections().empty());
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(credential_requests(), 4u);
  EXPECT_EQ(connections().size(), 2u);
}

TEST_F(SyncTest, RoomAddressesOtherThanTlsOrLoopbackAreRefused) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"wss://media.example.net", true},
                                         {"wss://", false},
                                         {"ws://127.0.0.1:7880", true},
                                         {"ws://localhost", true},
                                         {"ws://[::1]:1/rtc", true},
                                         {"ws://127.0.0.1.evil.net", false},
                                         {"ws://media.example.net", false},
                                         {"http://127.0.0.1:7880", false},
                                         {"file:///tmp/x", false},
                                         {"WSS://media.example.net", false}}) {
    EXPECT_EQ(room_url_allowed(c.url), c.allowed) << c.url;
  }

  choose(backend::kDefaultOrganization);
  const std::string command_path = "/api/v1/networks/" + kCommand + "/session-credential";
  double_->script("POST", command_path, backend::Reply::json(200, credential(kCommand, true, true, "http://127.0.0.1:1")));
  EXPECT_EQ(outcome(sync()), "invalid_response");
  EXPECT_FALSE(connections().contains(uuid(kCommand)));
  EXPECT_TRUE(connections().contains(uuid(kLogistics)));
}

TEST_F(SyncTest, RightsThatDifferFromTheRecordReopenTheRoomOnlyWhenTheGrantChanges) {
  choose(backend::kDefaultOrganization);
  const std::string command_path = "/api/v1/networks/" + kCommand + "/session-credential";
  // The record says rx and tx; the backend grants only rx, for three passes.
  double_->script("POST", command_path, backend::Reply::json(200, credential(kCommand, true, false)), 3);
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(connections().at(uuid(kCommand)), (RoomRights{true, false}));
  const auto opened = native_->engine->session(uuid(kCommand));
  ASSERT_TRUE(opened);
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(native_->engine->session(uuid(kCommand)), opened) << "the same grant keeps the room as it was opened";

  // Talk rights granted later, the record unchanged: the room is reopened with them.
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(connections().at(uuid(kCommand)), (RoomRights{true, true}));
  EXPECT_NE(native_->engine->session(uuid(kCommand)), opened);
  double_->clear_requests();
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(credential_requests(), 0u) << "rights as the record says: kept without asking";

  // The record's rights change: then it is reopened.
  edit_world([&](json& w) { w["organizations"][0]["networks"][0]["rx"] = false; });
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(credential_requests(), 1u);
}

TEST_F(SyncTest, AnEmptyListDropsEveryRoomAndClearsTheTarget) {
  choose(backend::kDefaultOrganization);
  native_->preferences.with([](Preferences& p) {
    p.voice_activation = true;
    p.active_network = uuid(kCommand);
  });
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(native_->engine->voice_target(), uuid(kCommand));
  native_->ptt.with([](domain::Ptt& p) { (void)p.press("screen", uuid(kCommand), false, true); });

  edit_world([](json& w) { w["organizations"][0]["networks"] = json::array(); });
  take_events();
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_TRUE(connections().empty());
  EXPECT_FALSE(native_->ptt.get().active()) << "push-to-talk on a dropped room ends";
  EXPECT_EQ(native_->engine->voice_target(), std::nullopt);
  const auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (std::pair<std::string, std::string>("networks-updated", "[]")));

  // Not an array: nothing happens at all.
  double_->clear_requests();
  EXPECT_EQ(outcome(run(native_->synchronize_networks(native_->preferences.get(), json::object()))),
            "invalid_response");
  EXPECT_TRUE(double_->requests().empty());
}

// --- Guest mode

TEST_F(SyncTest, GuestModeAsksOnlyForTheSpace) {
  choose(backend::kDefaultOrganization, std::string(backend::kDefaultSpace));
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(native_->organization_name.get(), "Open-Zorvel · Open Exercise");
  EXPECT_TRUE(double_->requests("GET", "/api/v1/me/organizations").empty());
  EXPECT_EQ(connections().size(), 1u);
  EXPECT_TRUE(connections().contains(uuid(kGuestNetwork)));
  const auto credential = double_->requests("POST", "/api/v1/open-zorvel/" + std::string(backend::kDefaultSpace) + "/credential");
  ASSERT_EQ(credential.size(), 1u);
  EXPECT_EQ(json::parse(credential[0].body), json({{"network_id", kGuestNetwork}}));

  // Other failures change nothing.
  double_->script("GET", "/api/v1/open-zorvel/" + std::string(backend::kDefaultSpace),
                  backend::Reply::json(429, R"({"code":"rate_limited"})"));
  EXPECT_EQ(outcome(sync()), "rate_limited");
  EXPECT_EQ(connections().size(), 1u);

  // A space without a name.
  edit_world([](json& w) { w["spaces"][0].erase("name"); });
  ASSERT_EQ(outcome(sync()), "ok");
  EXPECT_EQ(native_->organization_name.get(), "Open-Zorvel · ");
}

TEST_F(SyncTest, AGuestWhoseSpaceEndsLosesTheRoomsAtOnce) {
  choose(backend::kDefaultOrganization, std::string(backend::kDefaultSpace));
  native_->preferences.with([](Preferences& p) {
    p.voice_activation = true;
    p.active_network = uuid(kGuestNetwork);
  });
  ASSERT_EQ(outcome(sync()), "ok");
  ASSERT_EQ(native_->engine->voice_target(), uuid(kGuestNetwork));
  edit_world([](json& w) { w["spaces"][0]["expired"] = true; });
  take_events();

  EXPECT_EQ(outcome(sync()), "open_zorvel_expired");
  EXPECT_EQ(native_->engine->voice_target(), std::nullopt);
  EXPECT_TRUE(connections().empty());
  EXPECT_FALSE(native_->engine->has_live_room(uuid(kGuestNetwork)));
  const Preferences after = native_->preferences.get();
  EXPECT_FALSE(after.open_zorvel_token);
  EXPECT_FALSE(after.organization);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"preferences-updated", "networks-updated", "ptt-state", "control-state"}));
}

TEST_F(SyncTest, GuestRecordsCarryFixedValues) {
  const json space = {{"organization_id", "not-a-uuid"},
                      {"networks", {{{"id", "n1"}, {"name", "A"}, {"joined", false}, {"tx", true}}, 5, nullptr}}};
  const json records = guest_networks(space);
  ASSERT_EQ(records.size(), 1u) << "elements that are not objects are left out";
  const json& r = records[0];
  EXPECT_EQ(r["organization_id"], "not-a-uuid");
  EXPECT_EQ(r["binding_key"], "n1");
  EXPECT_EQ(r["joined"], true);
  EXPECT_TRUE(r["operation_id"].is_null());
  EXPECT_EQ(r["tx"], true);
  EXPECT_EQ(r["availability"], "AVAILABLE");
  EXPECT_EQ(r.size(), 18u);
  EXPECT_EQ(guest_networks(json{{"name", "x"}}), json::array());
  EXPECT_EQ(guest_networks(json{{"networks", json::object()}}), json::array());
}

// --- The page's commands

TEST_F(SyncTest, EnteringASpaceByLink) {
  const std::string token(backend::kDefaultSpace);
  struct Case {
    std::string link;
    std::string result;  // "ok" or the code
  };
  const std::vector<Case> refused = {
      {"http://zorvel.app/open-zorvel/" + token, "invalid_invitation"},
      {"https://zorvel.app/open-zorvel/" + token.substr(0, 39), "invalid_invitation"},
      {"https://zorvel.app/open-zorvel/" + token + std::string(129 - token.size(), 'a'), "invalid_invitation"},
      {"https://zorvel.app/open-zorvel/" + token + "/", "invalid_invitation"},
      {"https://zorvel.app/Open-Zorvel/" + token, "invalid_invitation"},
      {"https://zorvel.app/open-zorvel/" + token + "%41", "invalid_invitation"},
      {"open-zorvel/" + token, "invalid_invitation"},
      {"https://zorvel.app/open-zorvel/" + std::string(40, 'z'), "not_found"},
  };
  for (const auto& c : refused) {
    const auto answer = run(backend_commands::open_zorvel_enter(native_, c.link));
    EXPECT_EQ(answer ? "ok" : answer.error().code, c.result) << c.link;
  }
  EXPECT_EQ(double_->requests().size(), 1u) << "refused links send nothing";
  EXPECT_EQ(run(backend_commands::open_zorvel_space(native_)).error().code, "invalid_invitation");

  // No organisation chosen: the full reset first; surrounding space, any
  // host, a query and a fragment are fine.
  take_events();
  const auto answer =
      run(backend_commands::open_zorvel_enter(native_, " \n\u00a0HTTPS://other.host:8443/open-zorvel/" + token + "?x=1#y\t"));
  ASSERT_TRUE(answer) << answer.error().code;
  const json space = json::parse(*answer);
  EXPECT_EQ(space["name"], "Open Exercise");
  ASSERT_EQ(space["networks"].size(), 1u);
  EXPECT_EQ(space["networks"][0]["binding_key"], kGuestNetwork);
  const auto names = event_names();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"preferences-updated", "networks-updated", "ptt-state", "control-state"}));
  const Preferences stored = saved();
  EXPECT_EQ(stored.open_zorvel_token, token);
  EXPECT_EQ(stored.organization, uuid(backend::kDefaultOrganization));
  EXPECT_TRUE(connections().contains(uuid(kGuestNetwork)));

  const auto again = run(backend_commands::open_zorvel_space(native_));
  ASSERT_TRUE(again);
  EXPECT_EQ(json::parse(*again), space);
}

TEST_F(SyncTest, SetUserNameCountsCharactersNotBytes) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // none: refused
  };
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "\u00e9";
  const std::vector<Case> cases = {
      {"  Ada  ", "Ada"}, {" \t\u3000 ", std::nullopt}, {"", std::nullopt}, {hundred, hundred},
      {hundred + "x", std::nullopt}, {"\u2003" + hundred + "\n", hundred},
  };
  for (const auto& c : cases) {
    native_->user_name.set("before");
    const auto answer = backend_commands::set_user_name(*native_, c.name);
    if (c.stored) {
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(*answer, "null");
      EXPECT_EQ(native_->user_name.get(), *c.stored);
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().code, "invalid_user_name");
      EXPECT_EQ(native_->user_name.get(), "before");
    }
  }
}

// --- The control-plane loop, on a clock the test moves

std::atomic<int> devices_opened{0};
boost::asio::awaitable<std::expected<void, base::Error>> open_devices_stub(std::shared_ptr<Native>) {
  ++devices_opened;
  co_return std::unexpected(base::Error("audio_device_unavailable"));
}

class ControlLoopTest : public SyncTest {
 protected:
  using Clock = std::chrono::steady_clock;

  void TearDown() override {
    loop_.abort();
    run(loop_.join());
    SyncTest::TearDown();
  }

  // Each sleep moves the clock on by `step_` and lets a millisecond pass.
  void start_loop() {
    devices_opened = 0;
    {
      std::lock_guard lock(events_mutex_);
      sleeps_.clear();
    }
    ControlClock clock{
        .now = [this] { return Clock::time_point(Clock::duration(fake_now_.load())); },
        .sleep = [this](Clock::duration delay) -> boost::asio::awaitable<void> {
          {
            std::lock_guard lock(events_mutex_);
            sleeps_.push_back(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) +
                              " opened " + std::to_string(devices_opened.load()));
          }
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(1));
          co_await timer.async_wait(boost::asio::use_awaitable);
          fake_now_ += step_.load() + jump_.exchange(0);
        },
    };
    loop_ = base::spawn_task(runtime().executor(), control_loop(native_, open_devices_stub, std::move(clock)), "loop");
  }

  // The payloads of the next `count` "control-state" events.
  std::vector<std::string> control_states(std::size_t count) {
    std::vector<std::string> states;
    const auto deadline = Clock::now() + 20s;
    while (states.size() < count && Clock::now() < deadline) {
      for (auto& [name, payload] : take_events()) {
        if (name == "control-state") states.push_back(payload);
      }
      std::this_thread::sleep_for(5ms);
    }
    if (states.size() > count) states.resize(count);
    return states;
  }

  std::string first_sleep() {
    std::lock_guard lock(events_mutex_);
    return sleeps_.empty() ? "" : sleeps_.front();
  }

  base::Task loop_;
  std::vector<std::string> sleeps_;  // guarded by events_mutex_
  std::atomic<Clock::rep> fake_now_{0};
  std::atomic<Clock::rep> jump_{0};  // once, on the next sleep
  std::atomic<Clock::rep> step_{std::chrono::duration_cast<Clock::duration>(2s).count()};
};

TEST_F(ControlLoopTest, StatesFollowThePassAndTheFirstComesAfterTheDevicesAndTwoSeconds) {
  struct Case {
    const char* name;
    std::optional<std::string_view> organization;
    std::optional<backend::Reply> networks_reply;
    std::vector<std::string> states;  // of the first pass
    bool rooms_after;
  };
  const std::vector<Case> cases = {
      {"connected", backend::kDefaultOrganization, std::nullopt, {"\"CONNECTED\""}, true},
      {"backend down", backend::kDefaultOrganization, backend::Reply::json(503, R"({"code":"api_unavailable"})"),
       {"\"DEGRADED\""}, true},
      {"session ended", backend::kDefaultOrganization, backend::Reply::json(403, R"({"code":"session_expired"})"),
       {"\"OFFLINE\""}, false},
      {"access ended", backend::kDefaultOrganization,
       backend::Reply::json(403, R"({"code":"client_access_required"})"), {"\"OFFLINE\"", "\"OFFLINE\""}, false},
      {"nothing chosen", std::nullopt, std::nullopt, {"\"OFFLINE\"", "\"OFFLINE\""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    choose(backend::kDefaultOrganization);
    ASSERT_EQ(outcome(sync()), "ok");
    choose(c.organization);
    if (c.networks_reply) double_->script("GET", "/api/v1/me/networks", *c.networks_reply, 0);
    take_events();
    start_loop();
    EXPECT_EQ(control_states(c.states.size()), c.states);
    if (!c.rooms_after) {
      EXPECT_TRUE(zorvel::testing::eventually([&] { return connections().empty(); }, 10s, 10ms));
    }
    loop_.abort();
    run(loop_.join());
    EXPECT_EQ(first_sleep(), "2 opened 1");
    EXPECT_EQ(!connections().empty(), c.rooms_after);
    double_->clear_scripts();
  }
}

TEST_F(ControlLoopTest, SignedOutNothingHappens) {
  choose(backend::kDefaultOrganization);
  ASSERT_EQ(outcome(sync()), "ok");
  sign_in_as(std::nullopt);
  double_->clear_requests();
  step_ = std::chrono::duration_cast<Clock::duration>(1000s).count();
  take_events();
  start_loop();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(double_->requests().empty());
  EXPECT_EQ(connections().size(), 2u);
}

TEST_F(ControlLoopTest, MoreThan900SecondsOfFailuresCostTheRooms) {
  choose(backend::kDefaultOrganization);
  ASSERT_EQ(outcome(sync()), "ok");
  double_->script("GET", "/api/v1/me/networks", backend::Reply::json(503, R"({"code":"api_unavailable"})"), 0);
  // Passes that fail exactly 900 s after the start keep the rooms.
  step_ = 0;
  jump_ = std::chrono::duration_cast<Clock::duration>(900s).count();
  start_loop();
  ASSERT_EQ(control_states(4).size(), 4u);
  EXPECT_EQ(connections().size(), 2u) << "exactly 900 s does not count";
  jump_ = std::chrono::duration_cast<Clock::duration>(1s).count();
  EXPECT_TRUE(zorvel::testing::eventually([&] { return connections().empty(); }, 10s, 10ms));
  EXPECT_FALSE(native_->engine->has_live_room(uuid(kCommand)));
}

}  // namespace
}  // namespace zorvel::desktop
