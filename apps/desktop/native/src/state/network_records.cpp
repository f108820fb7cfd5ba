#include "state/network_records.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace zorvel::desktop {

namespace {

using Json = base::json::Value;

// An integer key: a JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> json_int64(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

}  // namespace

bool json_true(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<base::Uuid> record_id(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find("id");
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return base::Uuid::parse(it->get_ref<const std::string&>());
}

bool is_wanted(const Json& record, const Preferences& snapshot) {
  if (!json_true(record, "joined")) return false;
  if (snapshot.open_zorvel_token) return true;
  const auto it = record.find("operation_id");
  if (it == record.end() || it->is_null()) return true;
  if (it->is_string()) {
    if (auto event = base::Uuid::parse(it->get_ref<const std::string&>())) {
      return snapshot.operation && *snapshot.operation == *event;
    }
  }
  return !snapshot.operation.has_value();
}

audio_engine::BusSettings playback_settings(const Json& record, const Preferences& snapshot) {
  audio_engine::BusSettings settings;
  std::string binding_key;
  if (const auto it = record.find("binding_key"); it != record.end() && it->is_string()) binding_key = *it;
  if (const auto entry = snapshot.network_settings.find(binding_key); entry != snapshot.network_settings.end()) {
    settings.gain = entry->second.gain;
    settings.pan = entry->second.pan;
    settings.muted = entry->second.muted;
  }
  // The low 32 bits, as a signed value.
  if (const auto priority = json_int64(record, "priority")) {
    settings.priority = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*priority)));
  }
  if (const auto it = record.find("audio_policy"); it != record.end() && it->is_string()) {
    settings.policy = audio_engine::parse_mix_policy(it->get_ref<const std::string&>()).value_or(audio_engine::MixPolicy::Mix);
  }
  if (const auto it = record.find("duck_db"); it != record.end() && it->is_number()) {
    settings.duck_db = it->get<float>();
  }
  return settings;
}

Json guest_networks(const Json& space) {
  Json list = Json::array();
  if (!space.is_object()) return list;
  const auto networks = space.find("networks");
  if (networks == space.end() || !networks->is_array()) return list;
  const auto organization = space.find("organization_id");
  const Json organization_id = organization == space.end() ? Json(nullptr) : *organization;
  for (const Json& element : *networks) {
    if (!element.is_object()) continue;
    Json record = element;
    const auto id = element.find("id");
    record["organization_id"] = organization_id;
    record["operation_id"] = nullptr;
    record["binding_key"] = id == element.end() ? Json(nullptr) : *id;
    record["scope"] = "COLLABORATIVE";
    record["state"] = "ACTIVE";
    record["policy"] = "MANAGED";
    record["joined"] = true;
    record["joinable"] = false;
    record["self_join"] = false;
    record["self_leave"] = false;
    record["broadcast"] = false;
    record["locked"] = true;
    record["radio"] = false;
    record["revision"] = 0;
    record["availability"] = "AVAILABLE";
    list.push_back(std::move(record));
  }
  return list;
}

bool room_url_allowed(std::string_view url) {
  if (url.starts_with("wss://") && url.size() > 6) return true;
#ifdef ZORVEL_RELEASE_BUILD
  return false;
#else
  if (!url.starts_with("ws://")) return false;
  std::string_view rest = url.substr(5);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (rest.starts_with(host)) {
      const std::string_view after = rest.substr(host.size());
      if (after.empty() || after[0] == ':' || after[0] == '/' || after[0] == '?') return true;
    }
  }
  return false;
#endif
}

}  // namespace zorvel::desktop
