// The authorisation page a browser completes, and the update server's
// routes: both open, both answered as a browser or an updater expects.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "client.h"

namespace zorvel::backend_double {
namespace {

using nlohmann::json;

class SignInPage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Server::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // A started sign-in: its state and the verifier its challenge came from.
  std::pair<std::string, std::string> start() {
    const std::string verifier(43, 'v');
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string challenge(44, '\0');
    challenge.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(challenge.data()), digest.data(), 32));
    for (auto& c : challenge) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (challenge.back() == '=') challenge.pop_back();
    const auto started = post("/api/v1/auth/discord/start", {{"challenge", challenge}, {"client", "desktop"}});
    return {json::parse(started.body)["state"].get<std::string>(), verifier};
  }
  test::Answer post(const std::string& path, const json& body) {
    return test::call(*server_, {.method = "POST", .path = path, .body = body.dump(), .headers = {test::json_header()}});
  }
  test::Answer get(const std::string& path) { return test::call(*server_, {.path = path}); }
  long exchange(const std::string& state, const std::string& verifier) {
    return post("/api/v1/auth/exchange", {{"state", state}, {"verifier", verifier}}).status;
  }

  std::unique_ptr<Server> server_;
};

TEST_F(SignInPage, TheUserPicksAnAccountOrCancelsAndIsSentBack) {
  const auto [state, verifier] = start();
  const auto page = get("/authorize?state=" + state);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  const std::string link = "/authorize/approve?state=" + state + "&amp;user=" + std::string(kDefaultUser);
  EXPECT_NE(page.body.find(link), std::string::npos) << page.body;
  EXPECT_EQ(exchange(state, verifier), 202);

  EXPECT_EQ(get("/authorize/approve?state=" + state + "&user=nobody").status, 400);
  const auto approved = get("/authorize/approve?state=" + state + "&user=" + std::string(kDefaultUser));
  EXPECT_EQ(approved.status, 303);
  EXPECT_EQ(approved.header("location"), "zorvel://auth/complete");
  EXPECT_EQ(get("/authorize?state=" + state).status, 400) << "used once";
  EXPECT_EQ(exchange(state, verifier), 200);

  const auto [refused, refused_verifier] = start();
  EXPECT_EQ(get("/authorize/deny?state=" + refused).status, 303);
  EXPECT_EQ(exchange(refused, refused_verifier), 403);
  EXPECT_EQ(exchange(refused, refused_verifier), 400) << "a refused sign-in is gone";
  EXPECT_EQ(get("/authorize?state=st-unknown").status, 400);
  EXPECT_EQ(get("/authorize").status, 400);
}

TEST_F(SignInPage, TheUpdateServerAnswersReleasesAndPackages) {
  EXPECT_EQ(get("/updates/stable/linux/x86_64/0.7.1").status, 204) << "no release";
  server_->set_release(R"({"version":"0.8.0"})");
  server_->put_package("p.AppImage", std::string(5000, 'x'));
  const auto release = get("/updates/stable/linux/x86_64/0.7.1");
  EXPECT_EQ(release.status, 200);
  EXPECT_EQ(release.body, R"({"version":"0.8.0"})");
  EXPECT_EQ(get("/packages/p.AppImage").body, std::string(5000, 'x'));
  EXPECT_EQ(get("/packages/other").status, 404);

  server_->script("GET", "/packages/p.AppImage", Reply{.body = std::string(5000, 'x'), .chunked = true});
  const auto chunked = get("/packages/p.AppImage");
  EXPECT_EQ(chunked.body.size(), 5000u);
  EXPECT_EQ(chunked.header("content-length"), std::nullopt);
  server_->script("GET", "/packages/p.AppImage", Reply{.body = std::string(5000, 'x'), .close_after = 100});
  EXPECT_EQ(get("/packages/p.AppImage").result, CURLE_PARTIAL_FILE);
}

}  // namespace
}  // namespace zorvel::backend_double
