// The routes that read and change the world: organisations and networks,
// room credentials, invitation spaces, the station and media transfers.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "client.h"

namespace zorvel::backend_double {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kSecret = "media-secret";

class WorldRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Server::start({.media_url = "ws://127.0.0.1:9", .media_secret = kSecret});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    token_ = server_->issue_session(kDefaultUser, 600s).access_token;
    second_ = server_->issue_session(kSecondUser, 600s).access_token;
  }

  test::Answer get(const std::string& path, const std::string& token) {
    return test::call(*server_, {.path = path, .token = token});
  }
  test::Answer post(const std::string& path, const json& body, const std::string& token) {
    return test::call(*server_, {.method = "POST", .path = path, .body = body.dump(),
                                 .headers = {test::json_header(), test::key_header(fresh_key())}, .token = token});
  }
  std::string fresh_key() {
    char key[40];
    std::snprintf(key, sizeof key, "00000000-0000-4000-8000-%012d", ++keys_);
    return key;
  }
  static json body(const test::Answer& answer) { return json::parse(answer.body, nullptr, false); }

  std::unique_ptr<Server> server_;
  std::string token_;
  std::string second_;
  int keys_ = 0;
};

std::string networks_path(std::string_view organization) {
  return "/api/v1/me/networks?organization_id=" + std::string(organization);
}

TEST_F(WorldRoutes, OrganisationsAndTheirNetworks) {
  const auto list = body(get("/api/v1/me/organizations", token_));
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], kDefaultOrganization);
  EXPECT_EQ(list[0]["display_name"], "Operator One");
  EXPECT_EQ(list[0]["service_available"], true);
  EXPECT_FALSE(list[0].contains("members"));

  const auto networks = body(get(networks_path(kDefaultOrganization), token_));
  ASSERT_TRUE(networks.is_array());
  EXPECT_EQ(networks[0]["id"], kDefaultNetwork);
  struct Case {
    std::string organization;
    long status;
    const char* code;
  };
  const Case cases[] = {
      {"not-a-uuid", 400, "invalid_request"},
      {"11111111-2222-4333-8444-555555555555", 403, "permission_denied"},
  };
  for (const auto& c : cases) {
    const auto answer = get(networks_path(c.organization), token_);
    EXPECT_EQ(answer.status, c.status) << c.organization;
    EXPECT_EQ(body(answer)["code"], c.code) << c.organization;
  }

  json world = json::parse(server_->world());
  world["organizations"][0]["client_access"] = false;
  ASSERT_TRUE(server_->set_world(world.dump()));
  EXPECT_EQ(body(get(networks_path(kDefaultOrganization), token_))["code"], "client_access_required");
  world["organizations"][0]["service_available"] = false;
  ASSERT_TRUE(server_->set_world(world.dump()));
  EXPECT_EQ(body(get(networks_path(kDefaultOrganization), token_))["code"], "subscription_required");
  EXPECT_FALSE(server_->set_world(R"({"organizations":{}})")) << "not a world";
}

// Networks that keep their members, and events: each user joins and leaves
// for themselves.
TEST_F(WorldRoutes, MembershipCommandsChangeOnlyTheCallersOwnStanding) {
  EXPECT_EQ(body(get("/api/v1/me", token_))["id"], kDefaultUser);
  const std::string organization(kDefaultOrganization);
  const std::string logistics = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
  const std::string event = "7e8f9a0b-1c2d-4e3f-8a4b-5c6d7e8f9a0b";
  json world = json::parse(server_->world());
  world["organizations"][0]["operations"] = json::array(
      {{{"id", event}, {"organization_id", organization}, {"name", "Exercise"}, {"state", "ACTIVE"},
        {"access_policy", "OPEN"}}});
  // Both networks keep their members; the second is the event's.
  world["organizations"][0]["networks"][0].update(
      {{"joinable", true}, {"self_leave", true}, {"joined_by", {kDefaultUser, kSecondUser}}});
  world["organizations"][0]["networks"][1]["operation_id"] = event;
  world["organizations"][0]["networks"][1]["joined_by"] = json::array();
  ASSERT_TRUE(server_->set_world(world.dump()));
  const auto command = [&](const json& what, const std::string& token) {
    return post("/api/v1/commands", {{"organization_id", organization}, {"command", what}}, token);
  };
  const auto joined = [&](const std::string& token) {
    std::map<std::string, bool> out;
    for (const auto& n : body(get(networks_path(organization), token))) out[n["id"]] = n["joined"];
    return out;
  };

  const std::string command_net(kDefaultNetwork);
  EXPECT_EQ(command({{"type", "network_leave"}, {"network_id", command_net}}, token_).status, 200);
  EXPECT_FALSE(joined(token_)[command_net]);
  EXPECT_TRUE(joined(second_)[command_net]) << "the other member keeps it";
  EXPECT_EQ(command({{"type", "network_join"}, {"network_id", command_net}}, token_).status, 200);
  EXPECT_TRUE(joined(token_)[command_net]);
  const auto networks = body(get(networks_path(organization), token_));
  EXPECT_FALSE(networks[0].contains("joined_by"));
  EXPECT_EQ(networks[0]["participant_count"], 2);
  EXPECT_EQ(command({{"type", "network_join"}, {"network_id", "11111111-2222-4333-8444-555555555555"}}, token_).status,
            404);

  EXPECT_EQ(body(get("/api/v1/me/operations?organization_id=" + organization, token_))[0]["participant_state"],
            json());
  const auto answer = command({{"type", "operation_join"}, {"operation_id", event}}, token_);
  EXPECT_EQ(body(answer), json({{"participant_state", "APPROVED"}}));
  EXPECT_EQ(body(get("/api/v1/me/operations?organization_id=" + organization, token_))[0]["participant_state"],
            "APPROVED");
  EXPECT_EQ(body(get("/api/v1/me/operations?organization_id=" + organization, second_))[0]["participant_state"],
            json());
  EXPECT_TRUE(joined(token_)[logistics]) << "the event's network comes with the event";
  EXPECT_FALSE(joined(second_)[logistics]);
  EXPECT_EQ(body(command({{"type", "operation_leave"}, {"operation_id", event}}, token_)), json::object());
  EXPECT_FALSE(joined(token_)[logistics]);
  EXPECT_EQ(body(get("/api/v1/me/operations?organization_id=" + organization, token_))[0]["participant_state"],
            json());
  EXPECT_EQ(body(command({{"type", "fly"}}, token_))["code"], "unsupported_command");
}

TEST_F(WorldRoutes, TutorialProgressIsKeptPerUserAndTrack) {
  const auto record = [&](const json& what, const std::string& token) {
    return post("/api/v1/me/tutorials", what, token);
  };
  const auto step = [](const char* chapter, const char* status) {
    return json{{"track", "client"}, {"chapter", chapter}, {"status", status}};
  };
  EXPECT_FALSE(body(get("/api/v1/me", token_)).contains("tutorial_progress")) << "a first-time user has none";

  auto answer = record(step("welcome", "completed"), token_);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(body(answer), json::parse(R"({"client": {"chapters": {"welcome": {"status": "completed"}}}})"));
  EXPECT_EQ(record(step("networks", "skipped"), token_).status, 200);
  // A skipped run names its finished chapters too; they stay finished.
  answer = record(step("welcome", "skipped"), token_);
  EXPECT_EQ(body(answer)["client"]["chapters"],
            json::parse(R"({"welcome": {"status": "completed"}, "networks": {"status": "skipped"}})"));
  EXPECT_EQ(body(get("/api/v1/me", token_))["tutorial_progress"], body(answer)) << "/me holds what was recorded";
  EXPECT_FALSE(body(get("/api/v1/me", second_)).contains("tutorial_progress")) << "the other user's is their own";

  struct Case {
    const char* name;
    json body;
  };
  const Case refused[] = {
      {"no status", {{"track", "client"}, {"chapter", "welcome"}}},
      {"an unknown status", step("welcome", "done")},
      {"an empty chapter", step("", "completed")},
      {"a chapter that is not text", {{"track", "client"}, {"chapter", 3}, {"status", "completed"}}},
      {"an extra key", {{"track", "client"}, {"chapter", "welcome"}, {"status", "completed"}, {"position", 1}}},
      {"not an object", json::array({"client", "welcome", "completed"})},
  };
  for (const auto& c : refused) {
    const auto refusal = record(c.body, token_);
    EXPECT_EQ(refusal.status, 400) << c.name;
    EXPECT_EQ(body(refusal)["code"], "invalid_request") << c.name;
  }
}

TEST_F(WorldRoutes, RoomCredentialsCarryTheRightsAsASignedToken) {
  const std::string path = "/api/v1/networks/" + std::string(kDefaultNetwork) + "/session-credential";
  const auto credential = body(post(path, json::object(), token_));
  EXPECT_EQ(credential["url"], "ws://127.0.0.1:9");
  EXPECT_EQ(credential["rx"], true);
  EXPECT_EQ(credential["tx"], true);
  const std::string token = credential["token"];
  const auto dot = token.rfind('.');
  unsigned char mac[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kSecret, 12, reinterpret_cast<const unsigned char*>(token.data()), dot, mac, &length);
  std::string signature(44, '\0');
  signature.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(signature.data()), mac, 32));
  for (auto& c : signature) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (signature.back() == '=') signature.pop_back();
  EXPECT_EQ(token.substr(dot + 1), signature);

  EXPECT_EQ(post("/api/v1/networks/11111111-2222-4333-8444-555555555555/session-credential", json::object(), token_)
                .status,
            404);
  EXPECT_EQ(post(path, json::array(), token_).status, 400);
}

TEST_F(WorldRoutes, AJoinOrLeaveChangesTheNetworkWhenItsFlagsAllowIt) {
  json world = json::parse(server_->world());
  auto& networks = world["organizations"][0]["networks"];
  networks[0].update({{"joined", false}, {"joinable", true}, {"self_leave", true}});
  networks[1].update({{"joined", true}, {"joinable", false}, {"self_leave", false}});
  ASSERT_TRUE(server_->set_world(world.dump()));
  const std::string open(kDefaultNetwork);
  const std::string fixed = networks[1]["id"];
  auto send = [&](const char* type, const std::string& network, std::string_view organization = kDefaultOrganization) {
    return post("/api/v1/commands",
                {{"organization_id", organization}, {"command", {{"type", type}, {"network_id", network}}}}, token_);
  };
  auto joined = [&](std::size_t index) {
    return body(get(networks_path(kDefaultOrganization), second_))[index]["joined"];
  };

  struct Case {
    const char* type;
    std::string network;
    long status;
    json open_joined;  // what the first network reads afterwards
  };
  const Case cases[] = {
      {"network_join", open, 200, true},
      {"network_join", open, 200, true},  // joined already
      {"network_leave", fixed, 403, true},  // no self_leave
      {"network_leave", open, 200, false},
      {"network_join", "11111111-2222-4333-8444-555555555555", 404, false},
      {"network_join", "not-a-uuid", 400, false},
  };
  for (const auto& c : cases) {
    const auto answer = send(c.type, c.network);
    EXPECT_EQ(answer.status, c.status) << c.type << " " << c.network << ": " << answer.body;
    EXPECT_EQ(joined(0), c.open_joined) << c.type << " " << c.network;
  }
  EXPECT_EQ(joined(1), true);
  networks[1]["joined"] = false;
  ASSERT_TRUE(server_->set_world(world.dump()));
  EXPECT_EQ(send("network_join", fixed).status, 403) << "not joinable";
  EXPECT_EQ(send("network_join", open, "11111111-2222-4333-8444-555555555555").status, 403) << "not a member";
}

TEST_F(WorldRoutes, InvitationSpaces) {
  const std::string path = "/api/v1/open-zorvel/" + std::string(kDefaultSpace);
  const auto space = body(get(path, token_));
  EXPECT_EQ(space["name"], "Open Exercise");
  EXPECT_FALSE(space.contains("token"));
  const std::string network = space["networks"][0]["id"];
  EXPECT_EQ(body(post(path + "/credential", {{"network_id", network}}, token_))["tx"], true);
  EXPECT_EQ(post(path + "/credential", {{"network_id", network}, {"extra", 1}}, token_).status, 400);
  EXPECT_EQ(post(path + "/credential", {{"network_id", kDefaultNetwork}}, token_).status, 404);
  EXPECT_EQ(get("/api/v1/open-zorvel/unknown-token", token_).status, 404);

  json world = json::parse(server_->world());
  world["spaces"][0]["expired"] = true;
  ASSERT_TRUE(server_->set_world(world.dump()));
  EXPECT_EQ(body(get(path, token_))["code"], "open_zorvel_expired");
}

TEST_F(WorldRoutes, TheStationFollowsItsCommands) {
  const std::string station = "/api/v1/me/radio?organization_id=" + std::string(kDefaultOrganization);
  auto record = body(get(station, token_));
  EXPECT_EQ(record["playback_state"], "STOPPED");
  EXPECT_EQ(record["source_is_me"], false);
  auto command = [&](json fields) {
    fields["type"] = "radio_control";
    return post("/api/v1/commands", {{"organization_id", kDefaultOrganization}, {"command", fields}}, token_);
  };
  const auto played = command({{"action", "PLAY"}, {"media_hash", std::string(64, 'b')}, {"title", "T"},
                               {"duration_ms", 5000}, {"position_ms", nullptr}, {"revision", 1}});
  ASSERT_EQ(played.status, 200) << played.body;
  EXPECT_EQ(body(played)["revision"], 2);
  record = body(get(station, token_));
  EXPECT_EQ(record["playback_state"], "PLAYING");
  EXPECT_EQ(record["source_is_me"], true);
  EXPECT_EQ(body(get(station, second_))["source_is_me"], false);

  EXPECT_EQ(command({{"action", "PAUSE"}, {"position_ms", 10}, {"revision", 1}}).status, 409) << "a stale revision";
  EXPECT_EQ(command({{"action", "JUMP"}}).status, 400);
  EXPECT_EQ(post("/api/v1/commands", {{"organization_id", kDefaultOrganization},
                                      {"command", {{"type", "other"}, {"action", "STOP"}}}},
                 token_)
                .status,
            400);

  const auto credential = post("/api/v1/radio/session-credential",
                               {{"organization_id", kDefaultOrganization}, {"revision", 2}}, token_);
  ASSERT_EQ(credential.status, 200) << credential.body;
  EXPECT_EQ(body(credential)["max_volume"], 1.0);
  EXPECT_EQ(post("/api/v1/radio/session-credential", {{"organization_id", kDefaultOrganization}, {"revision", 1}},
                 token_)
                .status,
            409);
  EXPECT_EQ(post("/api/v1/radio/session-credential", {{"organization_id", kDefaultOrganization}, {"revision", 2}},
                 second_)
                .status,
            403)
      << "only the source gets the broadcast credential";

  const auto operators = body(get("/api/v1/me/radio/regisseurs?organization_id=" + std::string(kDefaultOrganization),
                                  token_));
  ASSERT_EQ(operators.size(), 2u);
  EXPECT_EQ(operators[0], json({{"id", kDefaultUser}, {"name", "Operator One"}, {"avatar", nullptr}, {"is_me", true}}));
}

// The station's position runs with time while it plays, up to a known
// duration, and stands still otherwise or while a control freezes it. A
// running clock can have advanced no further than the time since the step it
// restarted at was sent.
TEST_F(WorldRoutes, TheStationClockRunsOnlyWhilePlaying) {
  const std::string organization(kDefaultOrganization);
  const std::string station = "/api/v1/me/radio?organization_id=" + organization;
  const std::string initial = server_->world();
  constexpr std::int64_t kHour = 3'600'000;
  const auto play = [](json position, json duration) {
    return json{{"action", "PLAY"}, {"media_hash", std::string(64, 'c')}, {"title", "T"},
                {"duration_ms", duration}, {"position_ms", position}};
  };
  const auto at = [](std::string_view action, json position) {
    return json{{"action", action}, {"position_ms", position}};
  };
  const json freeze = "station-clock ORG freeze";
  const json run = "station-clock ORG run";
  const json wait = "wait";  // until the position has advanced
  const json rest = "rest";  // a moment, so that a clock restarted late shows
  enum class Clock { advances, stands, reaches_end };
  struct Case {
    const char* name;
    std::vector<json> steps;  // objects: control commands; texts: control lines
    Clock clock;
    std::int64_t from;       // the first reading is at least this (reaches_end: the end)
    std::int64_t below = 0;  // stands: and below this
    int since = -1;          // advances: the step the clock runs from; -1 the last
  };
  const std::vector<Case> cases = {
      {"playing", {play(5000, kHour)}, Clock::advances, 5000},
      {"an unknown duration sets no end", {play(5000, nullptr)}, Clock::advances, 5000},
      {"a duration that is no integer sets no end", {play(5000, 1.5)}, Clock::advances, 5000},
      {"playing ends at the duration", {play(0, 40)}, Clock::reaches_end, 40},
      {"a position beyond the duration", {play(9000, 40)}, Clock::stands, 9000, 9001},
      {"a pause at a position", {play(5000, kHour), at("PAUSE", 700)}, Clock::stands, 700, 701},
      {"a pause where playing got", {play(5000, kHour), wait, at("PAUSE", nullptr)}, Clock::stands, 5001, kHour},
      {"a stop", {play(5000, kHour), at("STOP", nullptr)}, Clock::stands, 0, 1},
      {"a resume from the pause", {play(5000, kHour), at("PAUSE", 700), at("RESUME", nullptr)}, Clock::advances, 700},
      {"a resume at a position", {play(5000, kHour), at("PAUSE", 700), at("RESUME", 2000)}, Clock::advances, 2000},
      {"a seek back", {play(500'000, kHour), at("SEEK", 1000)}, Clock::advances, 1000},
      {"a seek while paused", {play(5000, kHour), at("PAUSE", 700), at("SEEK", 3000)}, Clock::stands, 3000, 3001},
      {"a take-over plays on", {play(5000, kHour), at("TAKEOVER", nullptr)}, Clock::advances, 5000, 0, 0},
      {"a frozen clock", {play(5000, kHour), wait, freeze}, Clock::stands, 5001, kHour},
      {"a clock frozen before the play", {freeze, play(5000, kHour)}, Clock::stands, 5000, 5001},
      {"a clock running again", {play(5000, kHour), freeze, run}, Clock::advances, 5000, 0, 0},
      {"a clock running again from a position set while frozen",
       {play(5000, kHour), freeze, "station-position ORG 4000", rest, run}, Clock::advances, 4000},
      {"a position set by control", {play(500'000, kHour), "station-position ORG 1000"}, Clock::advances, 1000},
      {"a position set on a frozen clock", {play(5000, kHour), freeze, "station-position ORG 4000"}, Clock::stands,
       4000, 4001},
      {"a position set while paused", {play(5000, kHour), at("PAUSE", 700), "station-position ORG 100"},
       Clock::stands, 100, 101},
      {"a record put while playing",
       {play(500'000, kHour), rest,
        "put-station ORG " + json{{"playback_state", "PLAYING"}, {"current_position_ms", 9000}}.dump()},
       Clock::advances, 9000},
      {"a record put while paused",
       {"put-station ORG " + json{{"playback_state", "PAUSED"}, {"current_position_ms", 9000}}.dump()},
       Clock::stands, 9000, 9001},
  };
  const auto position = [&] {
    const auto record = body(get(station, token_));
    return record.value("current_position_ms", json()).is_number_integer()
               ? record["current_position_ms"].get<std::int64_t>()
               : std::int64_t{-1};
  };
  // Polls until the position leaves `than` (3 s at most).
  const auto other_than = [&](std::int64_t than) {
    std::int64_t now = position();
    for (int i = 0; i < 300 && now == than; ++i) {
      std::this_thread::sleep_for(10ms);
      now = position();
    }
    return now;
  };
  const auto ms_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count() + 1;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->set_world(initial));
    std::vector<std::chrono::steady_clock::time_point> sent;
    for (json step : c.steps) {
      sent.push_back(std::chrono::steady_clock::now());
      if (step == rest) {
        std::this_thread::sleep_for(20ms);
      } else if (step == wait) {
        const std::int64_t before = position();
        ASSERT_NE(other_than(before), before) << "the clock did not run";
      } else if (step.is_string()) {
        std::string line = step;
        line.replace(line.find("ORG"), 3, organization);
        ASSERT_EQ(server_->control(line), "ok") << line;
      } else {
        step["type"] = "radio_control";
        const auto answer = post("/api/v1/commands", {{"organization_id", organization}, {"command", step}}, token_);
        ASSERT_EQ(answer.status, 200) << answer.body;
      }
    }
    const auto restarted = sent[c.since < 0 ? sent.size() - 1 : static_cast<std::size_t>(c.since)];
    std::int64_t last = position();
    switch (c.clock) {
      case Clock::reaches_end:
        for (int i = 0; i < 300 && last >= 0 && last < c.from; ++i) {
          std::this_thread::sleep_for(10ms);
          last = position();
        }
        EXPECT_EQ(last, c.from) << "the end of the media, and not beyond it";
        break;
      case Clock::stands:
        EXPECT_GE(last, c.from);
        EXPECT_LT(last, c.below);
        break;
      case Clock::advances: {
        EXPECT_GE(last, c.from);
        EXPECT_LE(last, c.from + ms_since(restarted)) << "the clock runs from the step it restarted at";
        const std::int64_t first = last;
        last = other_than(first);
        EXPECT_GT(last, first) << "the position advanced";
        break;
      }
    }
    if (c.clock != Clock::advances) {
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(position(), last) << "the position stands";
    }
    const json record = json::parse(server_->world())["organizations"][0]["station"];
    ASSERT_TRUE(record.is_object());
    EXPECT_GE(record["current_position_ms"].get<std::int64_t>(), last) << "the world shows the position too";
    if (c.clock != Clock::advances) {
      EXPECT_EQ(record["current_position_ms"], last);
    }
  }
}

TEST_F(WorldRoutes, APutStationRecordIsAnsweredAsGiven) {
  const std::string organization(kDefaultOrganization);
  const std::string station = "/api/v1/me/radio?organization_id=" + organization;
  const json given = {{"id", "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f"},
                      {"playback_state", "PAUSED"},
                      {"current_media_hash", std::string(64, 'd')},
                      {"current_position_ms", 1234},
                      {"current_duration_ms", 60'000},
                      {"revision", 41},
                      {"source_kind", "REGISSEUR"},
                      {"source_user_id", kDefaultUser},
                      {"extra", {{"kept", true}}}};
  ASSERT_EQ(server_->control("put-station " + organization + " " + given.dump()), "ok");
  json expected = given;
  expected["source_is_me"] = true;
  EXPECT_EQ(body(get(station, token_)), expected) << "the record replaces the old one whole";
  expected["source_is_me"] = false;
  EXPECT_EQ(body(get(station, second_)), expected);
  EXPECT_EQ(json::parse(server_->world())["organizations"][0]["station"], given);

  const auto seek = [&](json revision) {
    return post("/api/v1/commands",
                {{"organization_id", organization},
                 {"command", {{"type", "radio_control"}, {"action", "SEEK"}, {"position_ms", 10}, {"revision", revision}}}},
                token_);
  };
  EXPECT_EQ(seek(1).status, 409) << "commands check the put record's revision";
  const auto seeked = seek(41);
  ASSERT_EQ(seeked.status, 200) << seeked.body;
  EXPECT_EQ(body(seeked)["revision"], 42);

  ASSERT_EQ(server_->control("put-station " + organization + " null"), "ok");
  EXPECT_TRUE(body(get(station, token_)).is_null());
  EXPECT_FALSE(json::parse(server_->world())["organizations"][0].contains("station")) << "null removes the record";
  EXPECT_EQ(seek(nullptr).status, 404);
}

TEST_F(WorldRoutes, StationControlsRefuseWhatTheyCannotDo) {
  const std::string organization(kDefaultOrganization);
  const std::string stranger = "11111111-2222-4333-8444-555555555555";
  struct Case {
    std::string line;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"station-position " + organization + " 12.5", "error usage: station-position ORG MS"},
      {"station-position " + organization, "error usage: station-position ORG MS"},
      {"station-position " + stranger + " 10", "error no such organisation"},
      {"station-position " + organization + " -20", "ok"},
      {"station-clock " + organization + " stop", "error usage: station-clock ORG run|freeze"},
      {"station-clock " + stranger + " run", "error no such organisation"},
      {"put-station " + organization, "error usage: put-station ORG JSON"},
      {"put-station " + organization + " [1]", "error the station is neither an object nor null"},
      {"put-station " + organization + " {nope", "error the station is neither an object nor null"},
      {"put-station " + stranger + " {}", "error no such organisation"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_->control(c.line), c.reply) << c.line;
  json world = json::parse(server_->world());
  world["organizations"][0]["station"] = nullptr;
  ASSERT_TRUE(server_->set_world(world.dump()));
  EXPECT_EQ(server_->control("station-position " + organization + " 10"), "error the organisation has no station");
  EXPECT_EQ(server_->control("station-clock " + organization + " freeze"), "ok") << "the clock waits for a record";
  EXPECT_TRUE(server_->control("help").find("station-clock ORG run|freeze") != std::string::npos);
}

TEST_F(WorldRoutes, ATransferGoesUpInChunksAndComesDownWhole) {
  const std::string file = "RIFF-some-audio-bytes";
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(file.data(), file.size(), digest, &length, EVP_sha256(), nullptr);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  auto b64 = [](std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())));
    return out;
  };
  const json create = {{"organization_id", kDefaultOrganization}, {"recipient_user_id", kSecondUser},
                       {"filename", "song.wav"}, {"size_bytes", file.size()}, {"sha256", hex}};
  const auto created = body(post("/api/v1/radio/transfers/create", create, token_));
  ASSERT_EQ(created["state"], "UPLOADING") << created;
  EXPECT_EQ(created["chunk_size"], 98304);
  const std::string id = created["id"];
  auto chunk = [&](std::int64_t offset, std::string_view bytes) {
    return post("/api/v1/radio/transfers/chunk",
                {{"organization_id", kDefaultOrganization}, {"transfer_id", id}, {"offset", offset},
                 {"data", b64(bytes)}},
                token_);
  };
  EXPECT_EQ(body(chunk(0, file.substr(0, 5)))["received_bytes"], 5);
  EXPECT_EQ(body(post("/api/v1/radio/transfers/create", create, token_))["received_bytes"], 5) << "a resumed upload";
  const auto misplaced = chunk(3, file.substr(3, 2));
  EXPECT_EQ(misplaced.status, 409) << "an offset other than what the server holds";
  EXPECT_EQ(body(misplaced)["code"], "radio_transfer_offset");
  EXPECT_EQ(post("/api/v1/radio/transfers/chunk",
                 {{"organization_id", kDefaultOrganization}, {"transfer_id", id}, {"offset", 5}, {"data", "Zm9="}},
                 token_)
                .status,
            400)
      << "base64 that is not canonical";
  EXPECT_EQ(body(chunk(5, file.substr(5)))["received_bytes"], file.size());

  const auto offered = body(get("/api/v1/me/radio/transfers?organization_id=" + std::string(kDefaultOrganization),
                                second_));
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0]["state"], "AVAILABLE");
  EXPECT_EQ(offered[0]["sender_name"], "Operator One");
  EXPECT_EQ(offered[0].size(), 9u);
  const auto read = body(post("/api/v1/radio/transfers/read",
                              {{"organization_id", kDefaultOrganization}, {"transfer_id", id}, {"offset", 0},
                               {"limit", 98304}},
                              second_));
  EXPECT_EQ(read["data"], b64(file));
  EXPECT_EQ(read["eof"], true);
  EXPECT_EQ(post("/api/v1/radio/transfers/read",
                 {{"organization_id", kDefaultOrganization}, {"transfer_id", id}, {"offset", 0}, {"limit", 98304}},
                 token_)
                .status,
            404)
      << "only the recipient reads";
  EXPECT_EQ(post("/api/v1/radio/transfers/ack", {{"organization_id", kDefaultOrganization}, {"transfer_id", id}},
                 second_)
                .status,
            200);
  EXPECT_TRUE(body(get("/api/v1/me/radio/transfers?organization_id=" + std::string(kDefaultOrganization), second_))
                  .empty());

  json bad = create;
  bad["sha256"] = std::string(64, '0');
  const std::string wrong = body(post("/api/v1/radio/transfers/create", bad, token_))["id"];
  EXPECT_EQ(body(post("/api/v1/radio/transfers/chunk",
                      {{"organization_id", kDefaultOrganization}, {"transfer_id", wrong}, {"offset", 0},
                       {"data", b64(file)}},
                      token_))["code"],
            "invalid_radio_transfer");

  // The organisation's transfers hold at most the quota; an expired offer
  // is gone from the list and from every route.
  server_->set_transfer_quota(static_cast<std::int64_t>(file.size()) * 2 - 1);
  json other = create;
  other["filename"] = "other.wav";
  other["sha256"] = std::string(64, 'a');
  other["size_bytes"] = file.size() * 2;
  const auto over = post("/api/v1/radio/transfers/create", other, token_);
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(body(over)["code"], "radio_transfer_quota");
  server_->set_transfer_quota(0);
  auto held = server_->put_transfer(kDefaultOrganization, kDefaultUser, kSecondUser, "held.wav", file);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(server_->control("expire-transfer " + *held), "ok");
  EXPECT_TRUE(body(get("/api/v1/me/radio/transfers?organization_id=" + std::string(kDefaultOrganization), second_))
                  .empty());
  const auto late = post("/api/v1/radio/transfers/read",
                         {{"organization_id", kDefaultOrganization}, {"transfer_id", *held}, {"offset", 0},
                          {"limit", 98304}},
                         second_);
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(body(late)["code"], "radio_transfer_expired");
  EXPECT_EQ(server_->control("transfer-fault " + *held + " bogus"), "error unknown fault mode");
}

}  // namespace
}  // namespace zorvel::backend_double
