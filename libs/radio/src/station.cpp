#include "zorvel/radio/station.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "zorvel/base/unicode_text.h"
#include "zorvel/radio/import.h"
#include "zorvel/radio/library.h"
#include "zorvel/radio/transfer.h"

namespace zorvel::radio {
namespace {

using Value = base::json::Value;

const Value* member(const Value& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

std::optional<std::int64_t> integer(const Value& record, const char* key) {
  const Value* value = member(record, key);
  if (value == nullptr) return std::nullopt;
  // The parser holds integers above the signed range as unsigned ones.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> text(const Value& record, const char* key) {
  const Value* value = member(record, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_true(const Value& record, const char* key) {
  const Value* value = member(record, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// What the native side reads and what the page shows of a station.
constexpr std::array<const char*, 21> kPageKeys = {
    "playback_state", "source_is_me", "current_media_hash", "current_position_ms", "current_duration_ms",
    "revision", "source_kind", "id", "organization_id", "network_id", "name", "network_name", "enabled",
    "max_volume", "current_title", "source_user_id", "source_name", "automation_enabled", "automation_suspended",
    "automation_repeat", "started_at"};

Value optional_integer(std::optional<std::int64_t> value) { return value ? Value(*value) : Value(nullptr); }

}  // namespace

Value station_for_page(const Value& record) {
  if (!record.is_object()) return Value(nullptr);
  Value page = Value::object();
  for (const char* key : kPageKeys) {
    const Value* value = member(record, key);
    if (value == nullptr || value->is_structured()) continue;
    if (value->is_string()) {
      page[key] = base::first_scalar_values(value->get_ref<const std::string&>(), kStationTextLimit);
    } else {
      page[key] = *value;
    }
  }
  return page;
}

StationView read_station(const Value& record) {
  StationView view;
  view.playback_state = text(record, "playback_state").value_or("STOPPED");
  view.source_is_me = is_true(record, "source_is_me");
  view.current_media_hash = text(record, "current_media_hash");
  view.current_position_ms = integer(record, "current_position_ms").value_or(0);
  view.current_duration_ms = integer(record, "current_duration_ms");
  view.revision = integer(record, "revision");
  view.source_kind = text(record, "source_kind").value_or("");
  return view;
}

bool owns_playback(const Value& record, std::string_view media_hash, std::int64_t revision) {
  const StationView view = read_station(record);
  return view.source_is_me && text(record, "playback_state") == "PLAYING" && view.current_media_hash == media_hash &&
         view.revision == revision;
}

Value control_request(const base::Uuid& organization, std::string_view action, const RadioMedia* media,
                      std::optional<std::int64_t> position_ms, std::optional<std::int64_t> revision) {
  Value command = Value::object();
  command["action"] = std::string(action);
  command["duration_ms"] = media ? optional_integer(media->duration_ms) : Value(nullptr);
  command["media_hash"] = media ? Value(media->sha256) : Value(nullptr);
  command["position_ms"] = optional_integer(position_ms);
  command["revision"] = optional_integer(revision);
  command["title"] = media ? Value(media->title) : Value(nullptr);
  command["type"] = "radio_control";
  return Value{{"command", std::move(command)}, {"organization_id", organization.to_string()}};
}

Value pause_request(const base::Uuid& organization, std::int64_t position_ms, std::optional<std::int64_t> revision) {
  Value command{{"action", "PAUSE"}, {"position_ms", position_ms}, {"revision", optional_integer(revision)},
                {"type", "radio_control"}};
  return Value{{"command", std::move(command)}, {"organization_id", organization.to_string()}};
}

std::expected<std::int64_t, base::Error> read_control_reply(const Value& reply) {
  if (auto revision = integer(reply, "revision")) return *revision;
  return std::unexpected(base::Error("invalid_response", "the control reply has no integer revision"));
}

Value credential_request(const base::Uuid& organization, std::int64_t revision) {
  return Value{{"organization_id", organization.to_string()}, {"revision", revision}};
}

std::expected<BroadcastCredential, base::Error> read_credential(const Value& reply) {
  auto url = text(reply, "url");
  auto token = text(reply, "token");
  if (!url || !token) {
    return std::unexpected(base::Error("invalid_response", "the broadcast credential has no url or token"));
  }
  BroadcastCredential credential{std::move(*url), std::move(*token), 1.0f};
  if (const Value* cap = member(reply, "max_volume"); cap != nullptr && cap->is_number()) {
    const double value = cap->get<double>();
    credential.max_volume = std::isnan(value) ? 0.0f : static_cast<float>(std::clamp(value, 0.0, 2.0));
  }
  return credential;
}

namespace {

// The room and identity a media-server token names, from its payload.
std::optional<std::pair<std::string, std::string>> seat_of(std::string_view token) {
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // Unpadded base64url, as tokens are written.
  std::string payload(token.substr(first + 1, second - first - 1));
  std::ranges::replace(payload, '-', '+');
  std::ranges::replace(payload, '_', '/');
  payload.append((4 - payload.size() % 4) % 4, '=');
  const auto decoded = decode_base64(payload);
  if (!decoded) return std::nullopt;
  const Value claims = Value::parse(*decoded, nullptr, false);
  const Value* grant = member(claims, "video");
  auto room = grant == nullptr ? std::nullopt : text(*grant, "room");
  auto identity = text(claims, "sub");
  if (!room || !identity || room->empty() || identity->empty()) return std::nullopt;
  return std::pair{std::move(*room), std::move(*identity)};
}

}  // namespace

bool same_seat(const BroadcastCredential& held, const BroadcastCredential& next) {
  if (held.url != next.url) return false;
  const auto seat = seat_of(held.token);
  return seat && seat == seat_of(next.token);
}

namespace {
constexpr auto kRegisseur = base::json::record<RadioRegisseur>(
    "RadioRegisseur", base::json::required("id", &RadioRegisseur::id), base::json::required("name", &RadioRegisseur::name),
    base::json::field("avatar", &RadioRegisseur::avatar), base::json::field("is_me", &RadioRegisseur::is_me));
}  // namespace

std::expected<RadioRegisseur, base::Error> read_json(const Value& value, std::type_identity<RadioRegisseur>) {
  return base::json::read_fields(value, kRegisseur);
}

void write_json(base::json::Writer& writer, const RadioRegisseur& regisseur) {
  base::json::write_fields(writer, regisseur, kRegisseur);
}

std::expected<std::vector<RadioRegisseur>, base::Error> read_regisseurs(const Value& reply) {
  auto list = base::json::read<std::vector<RadioRegisseur>>(reply);
  if (!list) return std::unexpected(base::Error("invalid_response", "the operators' list: " + list.error().text()));
  return list;
}

std::vector<std::string> decoder_args(const std::filesystem::path& media, std::int64_t position_ms) {
  // No standard input (a stray "q" would end the decode early as a success),
  // only local files and the accepted containers (a playlist saved under an
  // audio name would make it read other files).
  std::vector<std::string> args = {"-nostdin",         "-protocol_whitelist", "file",   "-format_whitelist",
                                   std::string(kAudioFormatWhitelist), "-hide_banner", "-loglevel", "error"};
  if (position_ms > 0) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", static_cast<long long>(position_ms / 1000),
                  static_cast<long long>(position_ms % 1000));
    args.insert(args.end(), {"-ss", seconds});
  }
  args.insert(args.end(), {"-i", media.string(), "-vn", "-af", "loudnorm=I=-16:LRA=11:TP=-1.5", "-f", "s16le",
                           "-acodec", "pcm_s16le", "-ac", "1", "-ar", "48000", "pipe:1"});
  return args;
}

}  // namespace zorvel::radio
