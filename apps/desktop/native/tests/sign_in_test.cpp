// Browser sign-in and sign-out against the backend double: the proof key
// the double checks, the poll, what each reply becomes, and what is stored.
// The poll waits 1 ms instead of 2 s between exchanges.
#include <gtest/gtest.h>

#include "backend_fixture.h"
#include "commands/proof_key.h"
#include "commands/sign_in.h"

namespace zorvel::desktop {
namespace {

using testing::BackendFixture;
using namespace std::chrono_literals;
using nlohmann::json;
namespace backend = zorvel::backend_double;

class SignIn : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    sign_in_as(std::nullopt);
  }

  void TearDown() override {
    for (auto& browsing : browsers_) browsing.wait();
    BackendFixture::TearDown();
  }

  // What the browser does on the double's page: "approve" (the first user),
  // "deny", or nothing.
  sign_in::LoginOptions options(std::string action = "approve") {
    sign_in::LoginOptions o;
    o.poll_interval = 1ms;
    o.open = [this, action](std::string_view url) -> std::expected<void, base::Error> {
      opened_.emplace_back(url);
      if (!action.empty()) {
        browsers_.push_back(std::async(std::launch::async, [this, action, page = std::string(url)] {
          browse(page, action);
        }));
      }
      return {};
    };
    return o;
  }

  // A stand-in browser: loads the page and follows its link of that kind.
  void browse(const std::string& page, const std::string& action) {
    const HttpRequest get{.method = "GET", .url = page};
    auto shown = run(client_->send(get));
    if (!shown || shown->status != 200) return;
    const std::string marker = action == "approve" ? "class=\"approve\" href=\"" : "id=\"deny\" href=\"";
    const auto at = shown->body.find(marker);
    if (at == std::string::npos) return;
    std::string link = shown->body.substr(at + marker.size());
    link = link.substr(0, link.find('"'));
    for (auto amp = link.find("&amp;"); amp != std::string::npos; amp = link.find("&amp;")) link.replace(amp, 5, "&");
    const HttpRequest follow{.method = "GET", .url = double_->base_url() + link};
    auto followed = run(client_->send(follow));
    if (followed) returned_to_ = followed->status;
  }

  CommandResult login(sign_in::LoginOptions o) { return run(sign_in::login_with(native_, std::move(o))); }
  CommandResult logout() { return run(sign_in::logout(native_)); }

  static std::string outcome(const CommandResult& result) { return result ? *result : result.error().code; }

  std::size_t exchanges() const { return double_->requests("POST", "/api/v1/auth/exchange").size(); }

  std::vector<std::string> opened_;
  std::vector<std::future<void>> browsers_;
  std::atomic<long> returned_to_{0};
};

TEST(ProofKey, VerifierAndChallengeHaveTheS256Form) {
  // RFC 7636, appendix B.
  EXPECT_EQ(sign_in::challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(sign_in::base64url("\xfb\xff"), "-_8");
  const auto a = sign_in::make_proof_key();
  const auto b = sign_in::make_proof_key();
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_EQ(a.verifier.size(), 43u);
  EXPECT_EQ(a.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(a.challenge, sign_in::challenge_of(a.verifier));
}

TEST_F(SignIn, TheBrowserApprovesAndTheSessionIsStored) {
  const auto generation = native_->session_generation.load();
  ASSERT_EQ(outcome(login(options())), "null");

  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0].starts_with(double_->base_url() + "/authorize?state=")) << opened_[0];
  const auto start = double_->requests("POST", "/api/v1/auth/discord/start");
  ASSERT_EQ(start.size(), 1u);
  const json start_body = json::parse(start[0].body);
  EXPECT_EQ(start[0].body, json({{"challenge", start_body["challenge"]}, {"client", "desktop"}}).dump());
  EXPECT_EQ(start[0].header("authorization"), std::nullopt);

  auto exchange = double_->requests("POST", "/api/v1/auth/exchange");
  ASSERT_GE(exchange.size(), 1u);
  // The double writes the status down once its answer is out.
  ASSERT_TRUE(double_->wait_until_finished(exchange.back().id, 10s));
  exchange = double_->requests("POST", "/api/v1/auth/exchange");
  EXPECT_EQ(exchange.back().status, 200);
  for (const auto& sent : exchange) {
    EXPECT_EQ(sent.body, exchange[0].body) << "one proof key for the whole poll";
    EXPECT_EQ(sent.header("authorization"), std::nullopt);
  }
  const json body = json::parse(exchange[0].body);
  EXPECT_EQ(body.begin().key(), "state");
  EXPECT_EQ(sign_in::challenge_of(body["verifier"].get<std::string>()), start_body["challenge"]);

  const auto stored = stored_session();
  ASSERT_TRUE(stored);
  EXPECT_EQ(persisted(), std::vector<Session>{*stored});
  EXPECT_EQ(native_->session_generation.load(), generation + 1);
  EXPECT_TRUE(call("GET", "/api/v1/version")) << "the new session works";
}

TEST_F(SignIn, RepliesThatEndTheSignIn) {
  const std::string page = double_->base_url() + "/authorize?state=x";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, backend::Reply>> scripts;  // path, reply
    bool approve;
    std::string result;
    std::size_t opened;
    std::size_t exchanges;
  };
  constexpr std::size_t kSome = static_cast<std::size_t>(-1);
  const auto start_reply = [](json body) { return backend::Reply::json(200, body.dump()); };
  const std::vector<Case> cases = {
      {"start refused", {{"/api/v1/auth/discord/start", backend::Reply::json(503, "{}")}}, true, "auth_unavailable", 0, 0},
      {"start not JSON", {{"/api/v1/auth/discord/start", {.body = "<html>", .content_type = "text/html"}}}, true,
       "invalid_response", 0, 0},
      {"address a number", {{"/api/v1/auth/discord/start", start_reply({{"authorize_url", 7}, {"state", "s"}})}}, true,
       "invalid_response", 0, 0},
      {"no address", {{"/api/v1/auth/discord/start", start_reply({{"state", "s"}})}}, true, "invalid_response", 0, 0},
      {"a file address", {{"/api/v1/auth/discord/start", start_reply({{"authorize_url", "file:///etc/passwd"}})}},
       true, "invalid_response", 0, 0},
      {"an option", {{"/api/v1/auth/discord/start", start_reply({{"authorize_url", "--help"}})}}, true,
       "invalid_response", 0, 0},
      {"plain http elsewhere", {{"/api/v1/auth/discord/start", start_reply({{"authorize_url", "http://example.com/a"}})}},
       true, "invalid_response", 0, 0},
      {"another scheme", {{"/api/v1/auth/discord/start", start_reply({{"authorize_url", "javascript:alert(1)"}})}},
       true, "invalid_response", 0, 0},
      // The double refuses a state it did not give: the exchanges went out with null.
      {"no state", {{"/api/v1/auth/discord/start", start_reply({{"authorize_url", page}})}}, true, "auth_failed", 1, 1},
      {"exchange 401", {{"/api/v1/auth/exchange", backend::Reply::json(401, "{}")}}, true, "auth_failed", 1, 1},
      {"exchange 404", {{"/api/v1/auth/exchange", backend::Reply::json(404, "{}")}}, true, "auth_failed", 1, 1},
      {"exchange 500", {{"/api/v1/auth/exchange", backend::Reply::json(500, "{}")}}, true, "auth_failed", 1, 1},
      {"exchange silent", {{"/api/v1/auth/exchange", {.no_answer = true}}}, true, "api_unavailable", 1, 1},
      {"session without refresh token",
       {{"/api/v1/auth/exchange", backend::Reply::json(200, R"({"access_token":"a","expires_at":1})")}}, true,
       "invalid_response", 1, 1},
      // The browser works alongside the poll: some pending answers first.
      {"refused on the page", {}, false, "auth_failed", 1, kSome},
  };
  for (const auto& c : cases) {
    double_->clear_requests();
    opened_.clear();
    for (const auto& [path, reply] : c.scripts) double_->script("POST", path, reply);
    if (std::string_view(c.name) == "exchange silent") {
      native_ = make_native(double_->base_url(), std::nullopt, short_deadline_client());
    }
    const auto generation = native_->session_generation.load();
    EXPECT_EQ(outcome(login(options(c.approve ? "approve" : "deny"))), c.result) << c.name;
    EXPECT_EQ(opened_.size(), c.opened) << c.name;
    if (c.exchanges == kSome) {
      EXPECT_GE(exchanges(), 1u) << c.name;
    } else {
      EXPECT_EQ(exchanges(), c.exchanges) << c.name;
    }
    EXPECT_FALSE(stored_session()) << c.name;
    EXPECT_EQ(native_->session_generation.load(), generation) << c.name;
    if (std::string_view(c.name) == "no state" && exchanges() == 1) {
      EXPECT_TRUE(json::parse(double_->requests("POST", "/api/v1/auth/exchange")[0].body)["state"].is_null());
    }
    double_->clear_scripts();
    for (auto& browsing : browsers_) browsing.wait();
    browsers_.clear();
  }
  EXPECT_TRUE(persisted().empty());
}

TEST_F(SignIn, ThePollGivesUpAfterThe145thPendingAnswer) {
  const auto pending = backend::Reply::json(202, R"({"status":"pending"})");
  double_->script("POST", "/api/v1/auth/exchange", pending, 145);
  EXPECT_EQ(outcome(login(options(""))), "auth_timeout");
  EXPECT_EQ(exchanges(), 145u);

  // Approved in time for the last exchange.
  double_->clear_requests();
  double_->script("POST", "/api/v1/auth/exchange", pending, 144);
  EXPECT_EQ(outcome(login(options())), "null");
  EXPECT_EQ(exchanges(), 145u);
  EXPECT_EQ(returned_to_.load(), 303) << "the page sends the browser back to the program";
}

TEST_F(SignIn, AKeyringThatRefusesTheWriteLeavesTheProgramSignedOut) {
  keyring_fails_ = true;
  const auto generation = native_->session_generation.load();
  EXPECT_EQ(outcome(login(options())), "secure_storage_unavailable");
  EXPECT_EQ(persisted().size(), 1u) << "the write was tried";
  EXPECT_FALSE(stored_session());
  EXPECT_EQ(native_->session_generation.load(), generation);
}

TEST_F(SignIn, ABrowserThatCannotStartEndsTheSignInBeforeAnyExchange) {
  auto o = options();
  o.open = [](std::string_view) -> std::expected<void, base::Error> { return std::unexpected(base::Error("browser_unavailable")); };
  EXPECT_EQ(outcome(login(std::move(o))), "browser_unavailable");
  EXPECT_EQ(exchanges(), 0u);
}

TEST(AuthorizeUrl, OnlyHttpsOrLoopbackHttpOutsideReleaseBuilds) {
  struct Case {
    const char* url;
    bool release;
    bool dev;
  };
  const Case cases[] = {
      {"https://example.com/authorize?state=1", true, true},
      {"HTTPS://example.com/a", true, true},
      {"http://127.0.0.1:8080/authorize", false, true},
      {"http://localhost/authorize", false, true},
      {"http://[::1]:9/authorize", false, true},
      {"http://example.com/authorize", false, false},
      {"http://127.0.0.1.example.com/a", false, false},
      {"https://user@example.com/a", false, false},
      {"https:///no-host", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"zorvel://auth/complete", false, false},
      {"--help", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign_in::openable_authorize_url(c.url, false), c.release) << c.url;
    EXPECT_EQ(sign_in::openable_authorize_url(c.url, true), c.dev) << c.url;
  }
}

TEST_F(SignIn, LogoutLeavesEverythingAndEndsTheSession) {
  sign_in_as(to_session(issued_));
  native_->connections.with([](auto& c) { c[base::Uuid{}] = RoomRights{.rx = true}; });
  const auto generation = native_->session_generation.load();
  EXPECT_EQ(outcome(logout()), "null");
  const auto told = double_->requests("POST", "/api/v1/auth/logout");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].header("authorization"), "Bearer " + issued_.access_token);
  EXPECT_EQ(told[0].body, "{}");
  EXPECT_FALSE(stored_session());
  EXPECT_EQ(native_->session_generation.load(), generation + 1);
  EXPECT_TRUE(native_->connections.with([](auto& c) { return c.empty(); }));
  EXPECT_EQ(forgotten_.load(), 1);

  // Signed out already: nothing goes to the backend, the credential is
  // still deleted.
  double_->clear_requests();
  EXPECT_EQ(outcome(logout()), "null");
  EXPECT_TRUE(double_->requests().empty());
  EXPECT_EQ(forgotten_.load(), 2);
}

TEST_F(SignIn, LogoutWithAFailingKeyringStillSignsOutAndSaysSo) {
  sign_in_as(to_session(issued_));
  keyring_fails_ = true;
  EXPECT_EQ(outcome(logout()), "secure_storage_unavailable");
  EXPECT_FALSE(stored_session());
  EXPECT_EQ(double_->requests("POST", "/api/v1/auth/logout").size(), 1u);
}

}  // namespace
}  // namespace zorvel::desktop
