// Scripted replies, the request record, and the misbehaviour a test can ask
// for: delays, a body that stalls, no answer at all.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "client.h"

namespace zorvel::backend_double {
namespace {

using namespace std::chrono_literals;

class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Server::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    token_ = server_->issue_session(kDefaultUser, 600s).access_token;
  }
  test::Answer get(const std::string& path, std::chrono::milliseconds timeout = 10s) {
    return test::call(*server_, {.path = path, .token = token_, .timeout = timeout});
  }
  std::unique_ptr<Server> server_;
  std::string token_;
};

TEST_F(Scripts, RepliesQueueUpPerRouteThenTheRouteAnswers) {
  server_->script("GET", "/api/v1/version", Reply::json(503, R"({"code":"maintenance"})"));
  server_->script("GET", "/api/v1/version",
                  Reply{.status = 200, .body = "<html></html>", .content_type = "text/html",
                        .headers = {{"X-Test", "yes"}}},
                  2);
  server_->script("GET", "/api/v1/me/networks?organization_id=x", Reply::json(200, "[1]"));
  struct Step {
    std::string path;
    long status;
    std::string body;
  };
  const Step steps[] = {
      {"/api/v1/version", 503, R"({"code":"maintenance"})"},
      {"/api/v1/version", 200, "<html></html>"},
      {"/api/v1/version", 200, "<html></html>"},
      {"/api/v1/version", 200, R"({"minimum_client_version":"0.1.0"})"},
      {"/api/v1/me/networks?organization_id=y", 400, R"({"code":"invalid_request"})"},
      {"/api/v1/me/networks?organization_id=x", 200, "[1]"},
  };
  for (const auto& s : steps) {
    const auto answer = get(s.path);
    EXPECT_EQ(answer.status, s.status) << s.path;
    EXPECT_EQ(answer.body, s.body) << s.path;
  }
  server_->script("GET", "/api/v1/nowhere", Reply::json(200, "{}"), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/api/v1/nowhere").status, 200) << "a script of times 0 stays";
  server_->clear_scripts();
  EXPECT_EQ(get("/api/v1/nowhere").status, 404);
  server_->script("GET", "/api/v1/version", Reply::json(200, "{}"));
  EXPECT_EQ(test::call(*server_, {.path = "/api/v1/version"}).status, 401) << "the token is checked before a script";
}

TEST_F(Scripts, TheRecordHoldsEveryRequestAsItCame) {
  const auto answer = test::call(*server_, {.method = "POST",
                                            .path = "/api/v1/telemetry?x=1",
                                            .body = R"({"a":1})",
                                            .headers = {test::json_header(),
                                                        test::key_header("6e5d4c3b-2a19-4807-a6b5-c4d3e2f1a0b9")},
                                            .token = token_});
  ASSERT_EQ(answer.status, 202);
  get("/api/v1/version");
  const auto record = server_->requests();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].id, 1u);
  EXPECT_EQ(record[0].method, "POST");
  EXPECT_EQ(record[0].target, "/api/v1/telemetry?x=1");
  EXPECT_EQ(record[0].path, "/api/v1/telemetry");
  EXPECT_EQ(record[0].body, R"({"a":1})");
  EXPECT_EQ(record[0].header("Authorization"), "Bearer " + token_);
  EXPECT_EQ(record[0].header("idempotency-key"), "6e5d4c3b-2a19-4807-a6b5-c4d3e2f1a0b9");
  EXPECT_EQ(record[0].status, 202);
  EXPECT_FALSE(record[0].client_closed);
  EXPECT_EQ(record[1].header("idempotency-key"), std::nullopt);
  EXPECT_EQ(server_->requests("GET", "/api/v1/version").size(), 1u);
  server_->clear_requests();
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Scripts, AStalledBodyAndNoAnswerHoldTheClient) {
  server_->script("GET", "/api/v1/version", Reply{.body = R"({"minimum_client_version":"0.1.0"})", .stall_after = 10});
  const auto stalled = get("/api/v1/version", 500ms);
  EXPECT_EQ(stalled.result, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(stalled.status, 200) << "the status arrived";
  EXPECT_EQ(stalled.body, R"({"minimum_)");

  server_->script("GET", "/api/v1/version", Reply{.no_answer = true});
  const auto silent = get("/api/v1/version", 500ms);
  EXPECT_EQ(silent.result, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(silent.status, 0);

  const auto record = server_->requests();
  ASSERT_EQ(record.size(), 2u);
  for (const auto& request : record) {
    EXPECT_TRUE(server_->wait_until_finished(request.id, 5s));
  }
  const auto finished = server_->requests();
  EXPECT_TRUE(finished[0].client_closed);
  EXPECT_EQ(finished[0].status, 200);
  EXPECT_TRUE(finished[1].client_closed);
  EXPECT_EQ(finished[1].status, 0);
}

TEST_F(Scripts, ADelayedReplyComesLate) {
  server_->script("GET", "/api/v1/version", Reply{.body = "{}", .delay = 3s}, 2);
  const auto impatient = get("/api/v1/version", 500ms);
  EXPECT_EQ(impatient.result, CURLE_OPERATION_TIMEDOUT) << "nothing comes before the delay";
  EXPECT_EQ(impatient.status, 0);
  const auto patient = get("/api/v1/version");
  EXPECT_EQ(patient.status, 200);
  EXPECT_EQ(patient.body, "{}");
}

}  // namespace
}  // namespace zorvel::backend_double
