#pragma once
// Room access tokens as the media server accepts them: compact JWTs signed
// with HMAC-SHA256 under the media server's secret.

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvel::backend_double {

struct RoomGrant {
  std::string room;
  std::string identity;
  std::string name;
  bool can_publish = true;
  bool can_subscribe = true;
  std::int64_t expires_at = 0;  // Unix seconds
};

std::string make_room_token(const RoomGrant& grant, std::string_view secret);
std::string base64url(std::string_view bytes);

}  // namespace zorvel::backend_double
