#pragma once
// Access tokens the media-server double accepts: compact JWTs signed with
// HMAC-SHA256 ("alg":"HS256") by a secret the double is started with.
//   payload: {"sub": identity, "name": display name,
//             "video": {"room": room, "roomJoin": true,
//                       "canPublish": bool, "canSubscribe": bool},
//             "exp": unix seconds, "nbf": unix seconds}
// "name", "canPublish", "canSubscribe" (both default true), "exp" and "nbf"
// are optional; everything else named above is required.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::media_double {

struct TokenClaims {
  std::string room;
  std::string identity;
  std::string name;
  bool can_publish = true;
  bool can_subscribe = true;
  std::optional<std::int64_t> expires_at;     // unix seconds
  std::optional<std::int64_t> not_before;     // unix seconds
};

// Signs the claims; the secret must not be empty.
std::string make_token(const TokenClaims& claims, std::string_view secret);

// Checks the signature, the form and the time window (now in unix seconds);
// the error is a short reason that never repeats the token.
std::expected<TokenClaims, std::string> verify_token(std::string_view token, std::string_view secret,
                                                     std::int64_t now);

// Strict base64url without padding, as tokens use it; nullopt on any
// character outside the alphabet, a bad length or non-zero trailing bits.
std::optional<std::string> decode_base64url(std::string_view text);
std::string encode_base64url(std::string_view bytes);

}  // namespace zorvel::media_double
