// Native::request against the backend double: what may be sent, what is
// sent, how replies become values or codes, and what renewal does for it.
#include <gtest/gtest.h>

#include <future>

#include "backend_fixture.h"

namespace zorvel::desktop {
namespace {

using testing::Answer;
using testing::BackendFixture;
using namespace std::chrono_literals;
namespace backend = zorvel::backend_double;
using nlohmann::json;

class Gateway : public BackendFixture {};

TEST_F(Gateway, OnlyGetAndPostUnderTheApiPass) {
  struct Case {
    const char* method;
    std::string path;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/v1", "invalid_request"},
      {"GET", "api/v1/version", "invalid_request"},
      {"GET", "/api/v2/version", "invalid_request"},
      {"GET", "/api/v1/../v2/version", "invalid_request"},
      {"GET", "/api/v1/version?next=a..b", "invalid_request"},
      {"GET", "/api/v1/%2e%2e/v2/version", "invalid_request"},
      {"GET", "/api/v1/%2E%2e/v2/version", "invalid_request"},
      {"GET", "/api/v1/.%2E/v2/version", "invalid_request"},
      {"GET", "/api/v1/%2e./v2/version", "invalid_request"},
      {"GET", "/api/v1/me%2forganizations", "invalid_request"},
      {"GET", "/api/v1/me%2Forganizations", "invalid_request"},
      {"GET", "/api/v1/me/organizations?q=%2E%2E", "invalid_request"},
      {"GET", "/api/v1/me organizations", "invalid_request"},
      {"GET", "/api/v1/version\r\nX-Injected: 1", "invalid_request"},
      {"get", "/api/v1/version", "invalid_request"},
      {"PUT", "/api/v1/version", "invalid_request"},
      {"DELETE", "/api/v1/version", "invalid_request"},
      {"PATCH", "/api/v1/version", "invalid_request"},
      {"GET", "/api/v1/me?" + std::string(8 * 1024 - 10, 'x'), "invalid_request"},
      {"POST", "/api/v1/telemetry?" + std::string(1 << 20, 'x'), "invalid_request"},
      {"GET", "/api/v1/", "not_found"},
      {"GET", "/api/v1/version", R"(value {"minimum_client_version":"0.1.0"})"},
      {"POST", "/api/v1/telemetry", R"(value {"accepted":true})"},
  };
  for (const auto& c : cases) {
    const auto before = double_->requests().size();
    std::optional<base::json::Value> body;
    if (std::string_view(c.method) == "POST") body = json::object();
    EXPECT_EQ(code(call(c.method, c.path, body)), c.result) << c.method << " " << c.path;
    if (std::string_view(c.result) == "invalid_request") {
      EXPECT_EQ(double_->requests().size(), before) << c.path << ": nothing sent";
    }
  }

  sign_in_as(std::nullopt);
  EXPECT_EQ(code(call("GET", "/api/v2/version")), "invalid_request") << "the arguments are checked first";
  EXPECT_EQ(code(call("GET", "/api/v1/version")), "session_required");
}

TEST_F(Gateway, RepliesBecomeValuesOrCodes) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    const char* name;
    backend::Reply reply;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"object", backend::Reply::json(200, R"({"b":1,"a":[true,null]})"), R"(value {"a":[true,null],"b":1})"},
      {"null", backend::Reply::json(200, "null"), "value null"},
      {"created array", backend::Reply::json(201, "[1,2]"), "value [1,2]"},
      {"empty 204", {.status = 204, .content_type = ""}, "invalid_response"},
      {"empty 200", backend::Reply::json(200, ""), "invalid_response"},
      {"no content type", {.body = R"({"a":1})", .content_type = ""}, R"(value {"a":1})"},
      {"problem+json", {.body = R"({"a":1})", .content_type = "application/problem+json; charset=utf-8"},
       R"(value {"a":1})"},
      {"code", backend::Reply::json(403, R"({"code":"permission_denied","detail":"x"})"), "permission_denied"},
      {"code of a server error", backend::Reply::json(500, R"({"code":"maintenance"})"), "maintenance"},
      {"numeric code", backend::Reply::json(403, R"({"code":5})"), "request_failed"},
      {"array", backend::Reply::json(403, "[1]"), "request_failed"},
      {"no code", backend::Reply::json(403, "{}"), "request_failed"},
      {"HTML error page", {.status = 502, .body = "<html>Bad gateway</html>", .content_type = "text/html"},
       "invalid_response"},
      // A hostile or broken backend: a code, and nothing else changes.
      {"JSON under another type", {.body = R"({"a":1})", .content_type = "text/html"}, "invalid_response"},
      {"ill-formed UTF-8", backend::Reply::json(200, "\"\xc3\x28\""), "invalid_response"},
      {"nested too deep", backend::Reply::json(200, deep), "invalid_response"},
      {"huge body", backend::Reply::json(200, "[" + std::string(HttpClient::kMaxBody, ' ') + "]"), "invalid_response"},
      {"redirect to another host",
       {.status = 302, .body = "", .content_type = "", .headers = {{"Location", "https://localhost:9/api/v1/x"}}},
       "invalid_response"},
      {"redirect with a JSON body",
       {.status = 307, .body = R"({"moved":true})", .headers = {{"Location", "https://localhost:9/api/v1/x"}}},
       "request_failed"},
  };
  const auto session = stored_session();
  const auto generation = native_->session_generation.load();
  for (const auto& c : cases) {
    double_->script("GET", "/api/v1/x", c.reply);
    EXPECT_EQ(code(call("GET", "/api/v1/x")), c.result) << c.name;
  }
  EXPECT_EQ(double_->requests().size(), cases.size()) << "one send each, no renewal, no redirect followed";
  EXPECT_EQ(stored_session(), session);
  EXPECT_EQ(native_->session_generation.load(), generation);
  EXPECT_TRUE(persisted().empty());
}

TEST_F(Gateway, BodiesAndHeadersGoOutAsTheMethodWants) {
  ASSERT_TRUE(call("GET", "/api/v1/version"));
  ASSERT_TRUE(call("GET", "/api/v1/version", json{{"b", 2}, {"a", "é"}}));
  ASSERT_TRUE(call("POST", "/api/v1/telemetry", json{{"z", nullptr}}));
  EXPECT_EQ(code(call("POST", "/api/v1/auth/logout")), "value {}");
  const auto record = double_->requests();
  ASSERT_EQ(record.size(), 4u);
  struct Expected {
    const char* method;
    std::string body;
    std::optional<std::string> content_type;
    bool key;
  };
  const Expected expected[] = {
      {"GET", "", std::nullopt, false},
      {"GET", R"({"a":"é","b":2})", "application/json", false},
      {"POST", R"({"z":null})", "application/json", true},
      {"POST", "", std::nullopt, true},
  };
  for (std::size_t i = 0; i < record.size(); ++i) {
    EXPECT_EQ(record[i].method, expected[i].method) << i;
    EXPECT_EQ(record[i].body, expected[i].body) << i;
    EXPECT_EQ(record[i].header("content-type"), expected[i].content_type) << i;
    EXPECT_EQ(record[i].header("idempotency-key").has_value(), expected[i].key) << i;
    EXPECT_EQ(record[i].header("authorization"), "Bearer " + issued_.access_token) << i;
  }
  EXPECT_NE(record[2].header("idempotency-key"), record[3].header("idempotency-key"))
      << "every call has a key of its own";
}

TEST_F(Gateway, ASessionIsRenewedAheadOfItsExpiryFromSixtySecondsOn) {
  struct Case {
    std::optional<std::int64_t> expires_in;
    bool renewed;
  };
  const Case cases[] = {{61, false}, {60, true}, {-5, true}, {std::nullopt, false}};
  for (const auto& c : cases) {
    const auto issued = double_->issue_session(backend::kDefaultUser, 3600s);
    Session session = to_session(issued);
    session.expires_at = c.expires_in ? std::optional(now_.load() + *c.expires_in) : std::nullopt;
    sign_in_as(session);
    double_->clear_requests();
    ASSERT_TRUE(call("GET", "/api/v1/version")) << (c.expires_in ? *c.expires_in : -1);
    const auto record = double_->requests();
    ASSERT_EQ(record.size(), c.renewed ? 2u : 1u);
    if (c.renewed) {
      EXPECT_EQ(record[0].path, "/api/v1/auth/session/refresh");
      EXPECT_EQ(record[0].header("authorization"), std::nullopt);
      EXPECT_EQ(record[0].header("idempotency-key"), std::nullopt);
      EXPECT_EQ(json::parse(record[0].body), json({{"refresh_token", issued.refresh_token}}));
      EXPECT_NE(record[1].header("authorization"), "Bearer " + issued.access_token) << "sent with the new token";
    } else {
      EXPECT_EQ(record[0].header("authorization"), "Bearer " + issued.access_token);
    }
  }
}

TEST_F(Gateway, AHundredCallsRefusedTogetherShareOneRefresh) {
  double_->expire_access_tokens();
  constexpr int kCalls = 100;
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(boost::asio::co_spawn(
        runtime().executor(), native_->request("GET", "/api/v1/version", std::nullopt), boost::asio::use_future));
  }
  for (auto& pending : calls) EXPECT_EQ(code(pending.get()), R"(value {"minimum_client_version":"0.1.0"})");
  EXPECT_EQ(refreshes(), 1u);
  const auto renewed = stored_session();
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->access_token, issued_.access_token);
  std::size_t with_new_token = 0;
  for (const auto& request : double_->requests("GET", "/api/v1/version")) {
    if (request.header("authorization") == "Bearer " + renewed->access_token) ++with_new_token;
  }
  EXPECT_EQ(with_new_token, static_cast<std::size_t>(kCalls)) << "every call resent once with the new token";
  EXPECT_EQ(persisted(), std::vector<Session>{*renewed}) << "written to the keyring once";
}

TEST_F(Gateway, APostRefusedWithA401IsResentOnceWithTheSameKey) {
  double_->expire_access_tokens();
  EXPECT_EQ(code(call("POST", "/api/v1/telemetry", json::object())), R"(value {"accepted":true})");
  EXPECT_EQ(code(call("POST", "/api/v1/telemetry", json::object())), R"(value {"accepted":true})");
  const auto posts = double_->requests("POST", "/api/v1/telemetry");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].status, 401);
  EXPECT_EQ(posts[1].header("idempotency-key"), posts[0].header("idempotency-key"));
  EXPECT_NE(posts[2].header("idempotency-key"), posts[0].header("idempotency-key"));
  EXPECT_NE(posts[1].header("authorization"), posts[0].header("authorization"));

  double_->script("GET", "/api/v1/x", backend::Reply::json(401, R"({"code":"still_refused"})"), 2);
  EXPECT_EQ(code(call("GET", "/api/v1/x")), "still_refused") << "a 401 on the resend is an answer";
  EXPECT_EQ(refreshes(), 2u) << "one renewal for the first call, one for this one";
  EXPECT_EQ(double_->requests("GET", "/api/v1/x").size(), 2u);
}

TEST_F(Gateway, ASignOutDuringACallWinsOverItsAnswer) {
  double_->script("GET", "/api/v1/x", backend::Reply{.body = "{}", .delay = 2s});
  auto pending = boost::asio::co_spawn(runtime().executor(), native_->request("GET", "/api/v1/x", std::nullopt),
                                       boost::asio::use_future);
  ASSERT_TRUE(double_->wait_for_requests(1, 5s));
  sign_in_as(std::nullopt);
  EXPECT_EQ(code(pending.get()), "session_required");
  // The double writes the status down once its answer is out.
  ASSERT_TRUE(double_->wait_until_finished(double_->requests().front().id, 10s));
  EXPECT_EQ(double_->requests().front().status, 200) << "the backend did answer";
}

TEST_F(Gateway, TheDeadlineEndsAStalledBodyAndASilentBackend) {
  native_ = make_native(double_->base_url(), to_session(issued_), short_deadline_client());
  double_->script("GET", "/api/v1/x", backend::Reply{.body = R"({"a":"0123456789"})", .stall_after = 6});
  EXPECT_EQ(code(call("GET", "/api/v1/x")), "invalid_response");
  double_->script("GET", "/api/v1/x", backend::Reply{.no_answer = true});
  EXPECT_EQ(code(call("GET", "/api/v1/x")), "api_unavailable");

  double_->expire_access_tokens();
  double_->script("POST", "/api/v1/auth/session/refresh", backend::Reply{.no_answer = true});
  EXPECT_EQ(code(call("GET", "/api/v1/version")), "api_unavailable") << "the refresh has a deadline of its own";
  EXPECT_EQ(stored_session(), to_session(issued_));
}

TEST_F(Gateway, CallsToAnAbsentBackendAreUnavailable) {
  const auto closed = double_->port();
  double_.reset();
  native_ = make_native("https://127.0.0.1:" + std::to_string(closed), to_session(issued_));
  EXPECT_EQ(code(call("GET", "/api/v1/version")), "api_unavailable");
  native_ = make_native("http://127.0.0.1:" + std::to_string(closed), to_session(issued_));
  EXPECT_EQ(code(call("GET", "/api/v1/version")), "api_unavailable") << "never plain HTTP";
}

}  // namespace
}  // namespace zorvel::desktop
