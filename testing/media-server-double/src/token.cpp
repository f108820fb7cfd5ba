#include "zorvel/media_double/token.h"

#include <array>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace zorvel::media_double {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &length);
  return out;
}

std::optional<std::int64_t> integer_claim(const nlohmann::json& payload, const char* key, bool& bad) {
  auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  bad = true;
  return std::nullopt;
}

}  // namespace

std::string encode_base64url(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const auto rest = bytes.size() - i;
  if (rest == 1) {
    const auto v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const auto v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string make_token(const TokenClaims& claims, std::string_view secret) {
  nlohmann::json payload = {
      {"sub", claims.identity},
      {"name", claims.name},
      {"video",
       {{"room", claims.room},
        {"roomJoin", true},
        {"canPublish", claims.can_publish},
        {"canSubscribe", claims.can_subscribe}}},
  };
  if (claims.expires_at) payload["exp"] = *claims.expires_at;
  if (claims.not_before) payload["nbf"] = *claims.not_before;
  const std::string signing_input =
      encode_base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + encode_base64url(payload.dump());
  const auto mac = hmac_sha256(secret, signing_input);
  return signing_input + "." +
         encode_base64url(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

std::expected<TokenClaims, std::string> verify_token(std::string_view token, std::string_view secret,
                                                     std::int64_t now) {
  if (secret.empty()) return std::unexpected("no secret configured");
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::unexpected("malformed token");
  }
  const auto header_text = decode_base64url(token.substr(0, first));
  const auto payload_text = decode_base64url(token.substr(first + 1, second - first - 1));
  const auto signature = decode_base64url(token.substr(second + 1));
  if (!header_text || !payload_text || !signature) return std::unexpected("malformed token");

  const auto header = nlohmann::json::parse(*header_text, nullptr, false);
  if (!header.is_object()) return std::unexpected("malformed token header");
  // Only the one algorithm: never "none", never a choice left to the token.
  const auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
    return std::unexpected("unsupported token algorithm");
  }
  const auto expected = hmac_sha256(secret, token.substr(0, second));
  if (signature->size() != expected.size() || CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return std::unexpected("bad token signature");
  }

  const auto payload = nlohmann::json::parse(*payload_text, nullptr, false);
  if (!payload.is_object()) return std::unexpected("malformed token payload");
  TokenClaims claims;
  const auto sub = payload.find("sub");
  if (sub == payload.end() || !sub->is_string() || sub->get<std::string>().empty()) {
    return std::unexpected("token has no identity");
  }
  claims.identity = sub->get<std::string>();
  if (const auto name = payload.find("name"); name != payload.end() && !name->is_null()) {
    if (!name->is_string()) return std::unexpected("malformed token payload");
    claims.name = name->get<std::string>();
  }
  const auto video = payload.find("video");
  if (video == payload.end() || !video->is_object()) return std::unexpected("token grants no room");
  const auto room = video->find("room");
  if (room == video->end() || !room->is_string() || room->get<std::string>().empty()) {
    return std::unexpected("token grants no room");
  }
  claims.room = room->get<std::string>();
  const auto join = video->find("roomJoin");
  if (join == video->end() || !join->is_boolean() || !join->get<bool>()) {
    return std::unexpected("token does not grant joining");
  }
  for (auto [key, field] : {std::pair{"canPublish", &claims.can_publish}, {"canSubscribe", &claims.can_subscribe}}) {
    const auto it = video->find(key);
    if (it == video->end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::unexpected("malformed token payload");
    *field = it->get<bool>();
  }
  bool bad = false;
  claims.expires_at = integer_claim(payload, "exp", bad);
  claims.not_before = integer_claim(payload, "nbf", bad);
  if (bad) return std::unexpected("malformed token payload");
  if (claims.expires_at && now >= *claims.expires_at) return std::unexpected("token expired");
  if (claims.not_before && now < *claims.not_before) return std::unexpected("token not yet valid");
  return claims;
}

}  // namespace zorvel::media_double
