#include "zorvel/media_double/token.h"

#include <gtest/gtest.h>

namespace zorvel::media_double {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

TEST(DoubleToken, RoundTripKeepsEveryClaim) {
  TokenClaims claims{.room = "room-1", .identity = "user-7", .name = "Zoë", .can_publish = false,
                     .can_subscribe = true, .expires_at = kNow + 60, .not_before = kNow - 60};
  auto verified = verify_token(make_token(claims, "s"), "s", kNow);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->room, "room-1");
  EXPECT_EQ(verified->identity, "user-7");
  EXPECT_EQ(verified->name, "Zoë");
  EXPECT_FALSE(verified->can_publish);
  EXPECT_TRUE(verified->can_subscribe);
  EXPECT_EQ(verified->expires_at, kNow + 60);
}

TEST(DoubleToken, RefusesTamperedOrUnfitTokens) {
  const std::string good = make_token({.room = "r", .identity = "i"}, "secret");
  const auto first_dot = good.find('.');
  const auto last_dot = good.rfind('.');
  std::string flipped = good;
  flipped[last_dot + 3] = flipped[last_dot + 3] == 'A' ? 'B' : 'A';
  const std::string other_payload =
      good.substr(0, first_dot + 1) + encode_base64url(R"({"sub":"admin","video":{"room":"r","roomJoin":true}})") +
      good.substr(last_dot);
  const std::string alg_none = encode_base64url(R"({"alg":"none"})") + good.substr(first_dot);

  const struct {
    const char* what;
    std::string token;
    std::string secret;
    std::int64_t now;
    std::string reason;
  } cases[] = {
      {"wrong secret", good, "other", kNow, "bad token signature"},
      {"flipped signature", flipped, "secret", kNow, "bad token signature"},
      {"swapped payload", other_payload, "secret", kNow, "bad token signature"},
      {"alg none", alg_none, "secret", kNow, "unsupported token algorithm"},
      {"two parts", good.substr(0, last_dot), "secret", kNow, "malformed token"},
      {"four parts", good + ".x", "secret", kNow, "malformed token"},
      {"padding", good + "=", "secret", kNow, "malformed token"},
      {"empty", "", "secret", kNow, "malformed token"},
      {"no secret", good, "", kNow, "no secret configured"},
      {"expired", make_token({.room = "r", .identity = "i", .expires_at = kNow}, "secret"), "secret", kNow,
       "token expired"},
      {"not yet", make_token({.room = "r", .identity = "i", .not_before = kNow + 1}, "secret"), "secret", kNow,
       "token not yet valid"},
      {"no room", make_token({.room = "", .identity = "i"}, "secret"), "secret", kNow, "token grants no room"},
      {"no identity", make_token({.room = "r", .identity = ""}, "secret"), "secret", kNow, "token has no identity"},
  };
  for (const auto& c : cases) {
    auto verified = verify_token(c.token, c.secret, c.now);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.reason) << c.what;
    // The reason never carries the token.
    if (!c.token.empty()) {
      EXPECT_EQ(verified.error().find(c.token), std::string::npos) << c.what;
    }
  }
}

TEST(DoubleToken, Base64urlIsStrict) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"QUJD", "ABC"},
      {"-_8", std::string("\xfb\xff", 2)},
      {"QR", std::nullopt},    // trailing bits set
      {"Q", std::nullopt},     // impossible length
      {"QQ==", std::nullopt},  // padding
      {"Q+8", std::nullopt},   // the other alphabet
      {"Q Q", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64url(c.text), c.bytes) << c.text;
  for (std::string bytes : {"", "a", "ab", "abc", "\xff\xfe\xfd\xfc"}) {
    EXPECT_EQ(decode_base64url(encode_base64url(bytes)), bytes);
  }
}

}  // namespace
}  // namespace zorvel::media_double
