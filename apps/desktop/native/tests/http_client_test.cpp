// The shared HTTP client against the backend double: one deadline for the
// whole exchange, reused connections, no redirects, bounded bodies, and a
// cancelled task that stops its transfer.
#include "state/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>

#include "backend_fixture.h"
#include "zorvel/base/task.h"

namespace zorvel::desktop {
namespace {

using testing::BackendFixture;
using namespace std::chrono_literals;
namespace backend = zorvel::backend_double;

class HttpClientTest : public BackendFixture {
 protected:
  std::expected<HttpReply, base::Error> get(const std::string& path, std::shared_ptr<HttpClient> client = nullptr) {
    HttpRequest request{.method = "GET", .url = double_->base_url() + path,
                        .headers = {"Authorization: Bearer " + issued_.access_token}};
    return run((client ? client : client_)->send(request));
  }
};

TEST_F(HttpClientTest, ConnectionsAreReused) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(get("/api/v1/version")->status, 200);
  const auto record = double_->requests();
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[1].connection, record[0].connection);
  EXPECT_EQ(record[2].connection, record[0].connection);
}

TEST_F(HttpClientTest, WhatArrivesDecidesBetweenNoReplyAndABrokenBody) {
  struct Case {
    const char* name;
    backend::Reply reply;
    const char* failure;      // the send's error code, or "" for a reply
    long status;
    const char* body_error;   // the reply's body error code, or ""
  };
  const std::vector<Case> cases = {
      {"whole", backend::Reply::json(200, "[1]"), "", 200, ""},
      {"stalls halfway", {.body = R"({"minimum_client_version":"0.1.0"})", .stall_after = 12}, "", 200,
       "invalid_response"},
      {"never answers", {.no_answer = true}, "api_unavailable", 0, ""},
      {"too large", backend::Reply::json(200, std::string(HttpClient::kMaxBody + 1, ' ')), "", 200,
       "invalid_response"},
      {"a redirect is not followed",
       {.status = 307, .body = "", .headers = {{"Location", "https://localhost:1/elsewhere"}}}, "", 307, ""},
  };
  const auto client = short_deadline_client();
  for (const auto& c : cases) {
    double_->script("GET", "/api/v1/version", c.reply);
    const auto reply = get("/api/v1/version", client);
    if (*c.failure != '\0') {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().code, c.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().message;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->body_error ? reply->body_error->code : "", c.body_error) << c.name;
  }
  EXPECT_EQ(double_->requests().size(), cases.size()) << "nothing followed the redirect";
}

TEST_F(HttpClientTest, OnlyTheGivenAuthorityIsTrustedAndOnlyHttps) {
  auto system_store = HttpClient::create({.total_timeout = kShortDeadline});
  ASSERT_TRUE(system_store);
  const auto refused = get("/api/v1/version", *system_store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "api_unavailable");

  HttpRequest plain{.method = "GET", .url = "http://127.0.0.1:" + std::to_string(double_->port()) + "/api/v1/version"};
  const auto http = run(client_->send(plain));
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error().code, "api_unavailable");
  EXPECT_TRUE(double_->requests().empty());
}

TEST_F(HttpClientTest, AnAbortedTaskStopsItsTransfer) {
  double_->script("GET", "/api/v1/version", backend::Reply{.no_answer = true});
  auto client = client_;
  const std::string url = double_->base_url() + "/api/v1/version";
  std::atomic<bool> resumed{false};
  auto body = [](std::shared_ptr<HttpClient> client, std::string url, std::string token,
                 std::atomic<bool>* resumed) -> boost::asio::awaitable<void> {
    HttpRequest request{.method = "GET", .url = url};
    request.headers.push_back("Authorization: Bearer " + token);
    co_await client->send(request);
    resumed->store(true);
  };
  base::Task task =
      base::spawn_task(runtime().executor(), body(client, url, issued_.access_token, &resumed), "held call");
  ASSERT_TRUE(double_->wait_for_requests(1, 5s));
  task.abort();
  const auto id = double_->requests().front().id;
  // Long before the 20-second deadline could have closed it.
  EXPECT_TRUE(double_->wait_until_finished(id, 10s)) << "the abort closed the connection";
  EXPECT_TRUE(double_->requests().front().client_closed);
  run(task.join());
  EXPECT_FALSE(resumed.load()) << "the task ended at its wait";
}

}  // namespace
}  // namespace zorvel::desktop
