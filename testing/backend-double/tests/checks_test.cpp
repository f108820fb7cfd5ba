// What every request must bring: TLS to the test CA, a valid bearer token,
// a well-formed idempotency key on authenticated POSTs, a JSON body.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client.h"

namespace zorvel::backend_double {
namespace {

using test::Call;

class Checks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Server::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    session_ = server_->issue_session(kDefaultUser, std::chrono::seconds(600));
  }
  std::unique_ptr<Server> server_;
  IssuedSession session_;
};

std::string code_of(const test::Answer& answer) {
  auto body = nlohmann::json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("code") ? body["code"].get<std::string>() : "";
}

TEST_F(Checks, OnlyTheTestCaIsTrusted) {
  EXPECT_EQ(test::call(*server_, {.path = "/api/v1/version", .token = session_.access_token}).status, 200);
  EXPECT_EQ(test::call(*server_, {.path = "/api/v1/version", .token = session_.access_token, .host = "localhost"}).status,
            200)
      << "the certificate names localhost too";
  const auto untrusted = test::call(*server_, {.path = "/api/v1/version", .token = session_.access_token,
                                               .trust_ca = false});
  EXPECT_EQ(untrusted.result, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(server_->requests().size(), 2u) << "the refused handshake sent no request";
}

TEST_F(Checks, RequestsAreRefusedAsTheBackendRefusesThem) {
  const std::string good_key = "Idempotency-Key: 3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  struct Case {
    const char* name;
    Call call;
    long status;
    const char* code;
  };
  const std::string token = session_.access_token;
  const std::vector<Case> cases = {
      {"no token", {.path = "/api/v1/version"}, 401, "unauthorized"},
      {"unknown token", {.path = "/api/v1/version", .token = "at-nope"}, 401, "unauthorized"},
      {"not a bearer",
       {.path = "/api/v1/version", .headers = {"Authorization: Basic " + token}},
       401,
       "unauthorized"},
      {"unknown path needs a token too", {.path = "/api/v1/nowhere"}, 401, "unauthorized"},
      {"unknown path", {.path = "/api/v1/nowhere", .token = token}, 404, "not_found"},
      {"wrong method", {.method = "PUT", .path = "/api/v1/version", .token = token}, 405, "method_not_allowed"},
      {"POST without a key",
       {.method = "POST", .path = "/api/v1/telemetry", .body = "{}", .headers = {test::json_header()}, .token = token},
       400,
       "invalid_idempotency_key"},
      {"key in upper case",
       {.method = "POST",
        .path = "/api/v1/telemetry",
        .body = "{}",
        .headers = {test::json_header(), "Idempotency-Key: 3F2504E0-4F89-41D3-9A0C-0305E82C3301"},
        .token = token},
       400,
       "invalid_idempotency_key"},
      {"key of version 1",
       {.method = "POST",
        .path = "/api/v1/telemetry",
        .body = "{}",
        .headers = {test::json_header(), "Idempotency-Key: 3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
        .token = token},
       400,
       "invalid_idempotency_key"},
      {"key without hyphens",
       {.method = "POST",
        .path = "/api/v1/telemetry",
        .body = "{}",
        .headers = {test::json_header(), "Idempotency-Key: 3f2504e04f8941d39a0c0305e82c3301"},
        .token = token},
       400,
       "invalid_idempotency_key"},
      {"body that is not JSON",
       {.method = "POST", .path = "/api/v1/telemetry", .body = "{", .headers = {test::json_header(), good_key},
        .token = token},
       400,
       "invalid_json"},
      {"body of another type",
       {.method = "POST", .path = "/api/v1/telemetry", .body = "{}", .headers = {"Content-Type: text/plain", good_key},
        .token = token},
       415,
       "unsupported_media_type"},
      {"a good POST",
       {.method = "POST", .path = "/api/v1/telemetry", .body = "{}",
        .headers = {"Content-Type: application/json; charset=utf-8", good_key}, .token = token},
       202,
       ""},
      {"the refresh route needs no token",
       {.method = "POST", .path = "/api/v1/auth/session/refresh", .body = "{}", .headers = {test::json_header()}},
       400,
       "invalid_request"},
  };
  for (const auto& c : cases) {
    const auto answer = test::call(*server_, c.call);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    EXPECT_EQ(code_of(answer), c.code) << c.name;
  }
}

TEST_F(Checks, AnExpiredAccessTokenIsRefused) {
  const auto short_lived = server_->issue_session(kDefaultUser, std::chrono::seconds(0));
  EXPECT_EQ(test::call(*server_, {.path = "/api/v1/version", .token = short_lived.access_token}).status, 401);
  server_->expire_access_tokens();
  EXPECT_EQ(test::call(*server_, {.path = "/api/v1/version", .token = session_.access_token}).status, 401);
}

}  // namespace
}  // namespace zorvel::backend_double
