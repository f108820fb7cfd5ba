#include "room_token.h"

#include <array>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace zorvel::backend_double {

std::string base64url(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

std::string make_room_token(const RoomGrant& grant, std::string_view secret) {
  const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const nlohmann::json claims = {
      {"sub", grant.identity},
      {"name", grant.name},
      {"video",
       {{"room", grant.room}, {"roomJoin", true}, {"canPublish", grant.can_publish},
        {"canSubscribe", grant.can_subscribe}}},
      {"exp", grant.expires_at},
  };
  const std::string signing_input = base64url(header.dump()) + "." + base64url(claims.dump());
  std::array<unsigned char, 32> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac.data(), &length);
  return signing_input + "." + base64url(std::string_view(reinterpret_cast<const char*>(mac.data()), length));
}

}  // namespace zorvel::backend_double
