// The routes that read and change the world: organisations and networks,
// room credentials, invitation spaces, the station and media transfers.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <map>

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
  EXPECT_EQ(chunk(3, file.substr(3, 2)).status, 409) << "an offset other than what the server holds";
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
            "checksum_mismatch");
}

}  // namespace
}  // namespace zorvel::backend_double
