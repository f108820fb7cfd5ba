// Network room reconciliation: one room per wanted network, opened with a
// fresh credential whose own rights decide how it is joined.
#include <nlohmann/json.hpp>

#include "state/client_version.h"
#include "state/network_records.h"
#include "state/native.h"
#include "state/voice_activation_target.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/rooms.h"

namespace zorvel::desktop {
namespace {

using Json = base::json::Value;
namespace rooms = audio_engine::native;

std::expected<void, base::Error> failure(std::string code) { return std::unexpected(base::Error(std::move(code))); }

bool same_choice(const Preferences& a, const Preferences& b) {
  return a.organization == b.organization && a.operation == b.operation && a.open_zorvel_token == b.open_zorvel_token;
}

// Leaves the network's room and forgets it.
boost::asio::awaitable<void> close_room(Native& native, base::Uuid id) {
  if (native.engine) co_await rooms::disconnect(native.engine, id);
  native.connections.with([&](auto& map) { map.erase(id); });
}

}  // namespace

boost::asio::awaitable<std::expected<void, base::Error>> Native::synchronize_networks(Preferences snapshot,
                                                                                      Json networks_value) {
  if (!networks_value.is_array()) co_return failure("invalid_response");

  std::vector<Json> wanted;
  for (const Json& record : networks_value) {
    if (is_wanted(record, snapshot)) wanted.push_back(record);
  }

  // Drop the rooms nobody wants any more.
  const auto connected = connections.with([](const auto& map) {
    std::vector<base::Uuid> ids;
    for (const auto& [id, rights] : map) ids.push_back(id);
    return ids;
  });
  for (const base::Uuid& id : connected) {
    const std::string text = id.to_string();
    bool still_wanted = false;
    for (const Json& record : wanted) {
      const auto it = record.is_object() ? record.find("id") : record.end();
      if (record.is_object() && it != record.end() && it->is_string() && it->get_ref<const std::string&>() == text) {
        still_wanted = true;
        break;
      }
    }
    if (still_wanted) continue;
    co_await close_room(*this, id);
    ptt.with([&](domain::Ptt& state) { state.revoke(id); });
  }

  auto version = co_await request(std::string("GET"), std::string("/api/v1/version"), std::nullopt);
  if (!version) co_return std::unexpected(std::move(version.error()));
  std::optional<SemanticVersion> minimum;
  if (version->is_object()) {
    if (const auto it = version->find("minimum_client_version"); it != version->end() && it->is_string()) {
      minimum = parse_semantic_version(it->get_ref<const std::string&>());
    }
  }
  if (!minimum) co_return failure("invalid_response");
  const bool outdated = client_outdated(*minimum);
  emit("minimum-version", outdated ? "true" : "false");

  std::optional<base::Error> recorded;
  auto record_error = [&](std::string code) {
    if (!recorded) recorded = base::Error(std::move(code));
  };
  for (const Json& record : wanted) {
    const auto id = record_id(record);
    if (!id) co_return failure("invalid_response");
    const RoomRights rights{json_true(record, "rx"), json_true(record, "tx")};
    const auto stored = connections.with([&](const auto& map) -> std::optional<RoomRights> {
      const auto it = map.find(*id);
      if (it == map.end()) return std::nullopt;
      return it->second;
    });
    const bool live = engine && engine->has_live_room(*id);
    const bool keep = stored && live && *stored == rights;
    if (!keep) {
      if (outdated && !stored) continue;
      // A live room whose credential granted other rights than its record:
      // the backend's next credential decides, and the same grant keeps the
      // room as it is instead of reopening it on every pass.
      const bool recheck = stored && live;
      if (!recheck) {
        ptt.with([&](domain::Ptt& state) { state.revoke(*id); });
        if (stored) co_await close_room(*this, *id);
      }
      // Built before the wait: g++ 12 cannot keep a braced list inside a co_await.
      std::string path;
      Json body = Json::object();
      if (snapshot.open_zorvel_token) {
        path = "/api/v1/open-zorvel/" + *snapshot.open_zorvel_token + "/credential";
        body["network_id"] = id->to_string();
      } else {
        path = "/api/v1/networks/" + id->to_string() + "/session-credential";
      }
      auto credential = co_await request(std::string("POST"), std::move(path), std::move(body));
      const std::optional<RoomRights> granted =
          credential && credential->is_object()
              ? std::optional<RoomRights>(RoomRights{json_true(*credential, "rx"), json_true(*credential, "tx")})
              : std::nullopt;
      if (recheck) {
        if (granted == stored) {
          if (engine) engine->settings(*id, playback_settings(record, snapshot));
          continue;
        }
        ptt.with([&](domain::Ptt& state) { state.revoke(*id); });
        co_await close_room(*this, *id);
      }
      if (!credential) {
        record_error(std::move(credential.error().code));
        continue;
      }
      const auto url = credential->is_object() ? credential->find("url") : credential->end();
      const auto token = credential->is_object() ? credential->find("token") : credential->end();
      if (!credential->is_object() || url == credential->end() || !url->is_string() || token == credential->end() ||
          !token->is_string()) {
        record_error("invalid_response");
        continue;
      }
      // A room address the backend could point anywhere: only TLS, or the
      // loopback test servers outside release builds.
      if (!room_url_allowed(url->get_ref<const std::string&>())) {
        record_error("invalid_response");
        continue;
      }
      if (!granted->rx && !granted->tx) {
        record_error("permission_denied");
        continue;
      }
      if (!engine) {
        record_error("voice_connection_failed");
        continue;
      }
      auto joined = co_await rooms::connect(engine, *id, url->get<std::string>(), token->get<std::string>(), granted->tx);
      if (!joined) {
        record_error("voice_connection_failed");
        continue;
      }
      connections.with([&](auto& map) { map[*id] = *granted; });
    }
    if (engine) engine->settings(*id, playback_settings(record, snapshot));
  }

  preferences.with([&](const Preferences& current) {
    const auto target = same_choice(current, snapshot) ? voice_activation_target(current, wanted) : std::nullopt;
    if (engine) engine->set_voice_target(target);
  });
  networks.set(wanted);
  network_list.set(std::vector<Json>(networks_value.begin(), networks_value.end()));
  emit("networks-updated", networks_value.dump());

  if (recorded) co_return std::unexpected(std::move(*recorded));
  co_return std::expected<void, base::Error>{};
}

}  // namespace zorvel::desktop
