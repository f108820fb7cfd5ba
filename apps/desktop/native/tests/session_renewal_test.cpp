// Native::renew_session as the gateway meets it: what each answer of the
// refresh call does to the stored session, the generation, the transmit
// target and the keyring.
#include <gtest/gtest.h>

#include "backend_fixture.h"

namespace zorvel::desktop {
namespace {

using testing::BackendFixture;
using namespace std::chrono_literals;
namespace backend = zorvel::backend_double;
using nlohmann::json;

const base::Uuid kNetwork = *base::Uuid::parse(backend::kDefaultNetwork);

class SessionRenewal : public BackendFixture {
 protected:
  // The next call is refused 401, so it renews.
  void refuse_the_token() { double_->expire_access_tokens(); }
  void script_refresh(backend::Reply reply) { double_->script("POST", "/api/v1/auth/session/refresh", reply); }
};

TEST_F(SessionRenewal, RefusalsOfTheRefreshCallKeepOrDropTheSession) {
  struct Case {
    const char* name;
    std::optional<backend::Reply> refresh;  // none: the double's own answer
    bool revoke;                            // the double refuses the refresh token itself
    const char* result;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"refresh token refused", std::nullopt, true, "session_expired", true},
      {"forbidden", backend::Reply::json(403, R"({"code":"banned"})"), false, "session_expired", true},
      {"rate limited", backend::Reply::json(429, "{}"), false, "rate_limited", false},
      {"server error", backend::Reply::json(500, R"({"code":"boom"})"), false, "api_unavailable", false},
      {"not found", backend::Reply::json(404, "{}"), false, "api_unavailable", false},
      {"no access token", backend::Reply::json(200, R"({"refresh_token":"r","expires_at":null})"), false,
       "invalid_response", false},
      {"a key twice", backend::Reply::json(200, R"({"access_token":"a","access_token":"b","refresh_token":"r"})"),
       false, "invalid_response", false},
      {"not JSON", {{.status = 200, .body = "<html></html>", .content_type = "text/html"}}, false, "invalid_response",
       false},
  };
  for (const auto& c : cases) {
    const auto issued = double_->issue_session(backend::kDefaultUser, 3600s);
    sign_in_as(to_session(issued));
    native_->engine->set_target(kNetwork);
    const auto generation = native_->session_generation.load();
    refuse_the_token();
    if (c.refresh) script_refresh(*c.refresh);
    if (c.revoke) double_->revoke_refresh_tokens();

    EXPECT_EQ(code(call("GET", "/api/v1/version")), c.result) << c.name;
    if (c.dropped) {
      EXPECT_EQ(stored_session(), std::nullopt) << c.name;
      EXPECT_EQ(native_->session_generation.load(), generation + 1) << c.name;
      EXPECT_EQ(native_->engine->requested_target(), std::nullopt) << c.name << ": transmission stops at once";
      EXPECT_EQ(code(call("GET", "/api/v1/version")), "session_required") << c.name;
    } else {
      EXPECT_EQ(stored_session(), to_session(issued)) << c.name;
      EXPECT_EQ(native_->session_generation.load(), generation) << c.name;
      EXPECT_EQ(native_->engine->requested_target(), kNetwork) << c.name;
    }
    double_->clear_scripts();
  }
  EXPECT_TRUE(persisted().empty()) << "the keyring is written only for a new session";
}

TEST_F(SessionRenewal, ARenewedSessionIsStoredAndWrittenWithExtraKeysIgnored) {
  refuse_the_token();
  const auto next = double_->issue_session(backend::kDefaultUser, 3600s);
  script_refresh(backend::Reply::json(200, json{{"token_type", "Bearer"},
                                                {"access_token", next.access_token},
                                                {"refresh_token", next.refresh_token},
                                                {"user", {{"id", 1}}}}
                                               .dump()));
  EXPECT_EQ(code(call("GET", "/api/v1/version")), R"(value {"minimum_client_version":"0.1.0"})");
  const Session expected{.access_token = next.access_token, .refresh_token = next.refresh_token};
  EXPECT_EQ(stored_session(), expected) << "no expiry given: none";
  EXPECT_EQ(persisted(), std::vector<Session>{expected});
  EXPECT_EQ(double_->requests("GET", "/api/v1/version").back().header("authorization"),
            "Bearer " + next.access_token);
}

TEST_F(SessionRenewal, AFailedKeyringWriteKeepsTheNewTokensInMemory) {
  keyring_fails_ = true;
  refuse_the_token();
  EXPECT_EQ(code(call("GET", "/api/v1/version")), "secure_storage_unavailable");
  const auto renewed = stored_session();
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->access_token, issued_.access_token);
  EXPECT_EQ(code(call("GET", "/api/v1/version")), R"(value {"minimum_client_version":"0.1.0"})");
  EXPECT_EQ(refreshes(), 1u) << "the next call uses the new token without another refresh";
  EXPECT_EQ(double_->requests("GET", "/api/v1/version").back().header("authorization"),
            "Bearer " + renewed->access_token);
}

// Every backend call needs the session lock: a slow keyring must not hold it.
TEST_F(SessionRenewal, TheKeyringIsWrittenWithTheSessionLockFree) {
  std::optional<bool> lock_free;
  std::optional<Session> in_memory;
  on_persist_ = [&] {
    auto guard = native_->session.lock.try_lock();
    lock_free = guard.has_value();
    if (guard) in_memory = native_->session.value;
  };
  refuse_the_token();
  EXPECT_EQ(code(call("GET", "/api/v1/version")), R"(value {"minimum_client_version":"0.1.0"})");
  ASSERT_EQ(persisted().size(), 1u);
  EXPECT_EQ(lock_free, true);
  EXPECT_EQ(in_memory, persisted()[0]) << "the renewed tokens are in use before the keyring has them";
}

TEST_F(SessionRenewal, ARefreshThatLandsAfterASignOutIsDiscarded) {
  refuse_the_token();
  script_refresh(backend::Reply{.body = R"({"access_token":"at-late","refresh_token":"rt-late"})", .delay = 2s});
  auto pending = boost::asio::co_spawn(runtime().executor(), native_->request("GET", "/api/v1/version", std::nullopt),
                                       boost::asio::use_future);
  ASSERT_TRUE(double_->wait_for_requests(2, 5s));  // the refused call, then the refresh
  sign_in_as(std::nullopt);
  EXPECT_EQ(code(pending.get()), "session_required");
  EXPECT_EQ(stored_session(), std::nullopt);
  EXPECT_TRUE(persisted().empty());
}

TEST_F(SessionRenewal, AFailedRenewalAheadOfTimeSendsNothing) {
  Session expiring = to_session(issued_);
  expiring.expires_at = now_.load() + 10;
  sign_in_as(expiring);
  double_->revoke_refresh_tokens();
  EXPECT_EQ(code(call("POST", "/api/v1/telemetry", json::object())), "session_expired");
  const auto record = double_->requests();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].path, "/api/v1/auth/session/refresh");
}

TEST_F(SessionRenewal, ACallerWhoseTokenWasRenewedMeanwhileGetsTheNewSession) {
  const Session used = to_session(issued_);
  const auto generation = native_->session_generation.load();
  const auto first = run(native_->renew_session(used, generation));
  ASSERT_TRUE(first) << first.error().code;
  const auto second = run(native_->renew_session(used, generation));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(refreshes(), 1u);
  const auto other = run(native_->renew_session(used, generation + 1));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "session_required") << "a caller of another generation";
}

}  // namespace
}  // namespace zorvel::desktop
