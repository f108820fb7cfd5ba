// Sign-in with a proof key, refresh-token rotation, sign-out, and the
// replies kept per idempotency key.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "client.h"

namespace zorvel::backend_double {
namespace {

using nlohmann::json;

class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Server::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  test::Answer post(const std::string& path, const json& body, std::optional<std::string> token = std::nullopt,
                    std::optional<std::string> key = std::nullopt) {
    std::vector<std::string> headers = {test::json_header()};
    if (key) headers.push_back(test::key_header(*key));
    return test::call(*server_, {.method = "POST", .path = path, .body = body.dump(), .headers = headers, .token = token});
  }

  std::unique_ptr<Server> server_;
};

std::string base64url(const unsigned char* bytes, std::size_t size) {
  std::string text(4 * ((size + 2) / 3), '\0');
  text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size)));
  for (auto& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

TEST_F(Accounts, ABrowserSignInEndsWithASession) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  const std::string challenge = base64url(digest.data(), length);

  EXPECT_EQ(post("/api/v1/auth/discord/start", {{"challenge", "short"}, {"client", "desktop"}}).status, 400);
  EXPECT_EQ(post("/api/v1/auth/discord/start", {{"challenge", challenge}, {"client", "web"}}).status, 400);
  const auto started = post("/api/v1/auth/discord/start", {{"challenge", challenge}, {"client", "desktop"}});
  ASSERT_EQ(started.status, 200) << started.body;
  const json start = json::parse(started.body);
  EXPECT_TRUE(start["authorize_url"].get<std::string>().starts_with(server_->base_url() + "/authorize?"));

  const json exchange = {{"state", start["state"]}, {"verifier", verifier}};
  EXPECT_EQ(post("/api/v1/auth/exchange", exchange).status, 202) << "pending until approved";
  EXPECT_EQ(post("/api/v1/auth/exchange", {{"state", start["state"]}, {"verifier", std::string(43, 'A')}}).status, 400);
  EXPECT_EQ(post("/api/v1/auth/exchange", {{"state", "st-unknown"}, {"verifier", verifier}}).status, 400);
  EXPECT_EQ(server_->approve_sign_in(kDefaultUser), 1u);
  const auto done = post("/api/v1/auth/exchange", exchange);
  ASSERT_EQ(done.status, 200) << done.body;
  const json session = json::parse(done.body);
  EXPECT_EQ(test::call(*server_, {.path = "/api/v1/version", .token = session["access_token"].get<std::string>()}).status,
            200);
  EXPECT_EQ(post("/api/v1/auth/exchange", exchange).status, 400) << "a finished sign-in is gone";
}

TEST_F(Accounts, RefreshRotatesThePair) {
  const auto first = server_->issue_session(kDefaultUser, std::chrono::seconds(600));
  const auto refreshed = post("/api/v1/auth/session/refresh", {{"refresh_token", first.refresh_token}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  const json second = json::parse(refreshed.body);
  EXPECT_NE(second["access_token"], first.access_token);
  EXPECT_NE(second["refresh_token"], first.refresh_token);
  EXPECT_TRUE(second["expires_at"].is_number_integer());

  EXPECT_EQ(test::call(*server_, {.path = "/api/v1/version", .token = first.access_token}).status, 401)
      << "the old access token went with the old pair";
  EXPECT_EQ(test::call(*server_, {.path = "/api/v1/version", .token = second["access_token"].get<std::string>()}).status,
            200);
  const auto reused = post("/api/v1/auth/session/refresh", {{"refresh_token", first.refresh_token}});
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(json::parse(reused.body)["code"], "invalid_refresh_token");
  EXPECT_EQ(post("/api/v1/auth/session/refresh", {{"refresh_token", 5}}).status, 400);

  server_->revoke_refresh_tokens();
  EXPECT_EQ(post("/api/v1/auth/session/refresh", {{"refresh_token", second["refresh_token"]}}).status, 401);
}

TEST_F(Accounts, SignOutEndsTheSession) {
  const auto session = server_->issue_session(kDefaultUser, std::chrono::seconds(600));
  EXPECT_EQ(post("/api/v1/auth/logout", json::object(), session.access_token, "9b2f1c3e-5d4a-4e6b-8f7a-0c1d2e3f4a5b")
                .status,
            200);
  EXPECT_EQ(test::call(*server_, {.path = "/api/v1/version", .token = session.access_token}).status, 401);
  EXPECT_EQ(post("/api/v1/auth/session/refresh", {{"refresh_token", session.refresh_token}}).status, 401);
}

TEST_F(Accounts, AKeyReplaysItsFirstSuccessAndNothingElse) {
  const auto session = server_->issue_session(kDefaultUser, std::chrono::seconds(600));
  const json play = {{"organization_id", kDefaultOrganization},
                     {"command",
                      {{"type", "radio_control"}, {"action", "PLAY"}, {"media_hash", std::string(64, 'a')},
                       {"title", "Song"}, {"duration_ms", 1000}, {"position_ms", nullptr}, {"revision", nullptr}}}};
  const std::string key = "0b1c2d3e-4f5a-4b6c-9d7e-8f9a0b1c2d3e";
  const auto first = post("/api/v1/commands", play, session.access_token, key);
  ASSERT_EQ(first.status, 200) << first.body;
  const auto again = post("/api/v1/commands", play, session.access_token, key);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body) << "the stored reply, not a second command";
  EXPECT_EQ(again.header("idempotent-replayed"), "true");
  json changed = play;
  changed["command"]["title"] = "Another";
  EXPECT_EQ(post("/api/v1/commands", changed, session.access_token, key).status, 422);
  const auto other = post("/api/v1/commands", play, session.access_token, "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f");
  ASSERT_EQ(other.status, 200);
  EXPECT_EQ(json::parse(other.body)["revision"], json::parse(first.body)["revision"].get<int>() + 1)
      << "a new key is a new command";
}

}  // namespace
}  // namespace zorvel::backend_double
