// The organisation's radio station, its operators and media transfers
// between operators.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include <openssl/evp.h>

#include "handlers.h"

namespace zorvel::backend_double::handlers {
namespace {

constexpr std::int64_t kChunkSize = 98'304;
constexpr std::int64_t kMaxTransfer = 512LL * 1024 * 1024;
constexpr std::int64_t kTransferTtl = 7 * 24 * 3600;

bool is_regisseur(Json& organization, std::string_view user) {
  Json* member = find_member(organization, user);
  return member != nullptr && member->value("regisseur", false) == true;
}

std::optional<std::int64_t> integer_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// The organisation's station record; none when it has none (looked up
// without adding the key, which a put null removed).
Json* station_of(Json& organization) {
  const auto it = organization.find("station");
  return it != organization.end() && it->is_object() ? &*it : nullptr;
}

bool is_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string out;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Standard padded base64 in its one canonical form.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(written) - padding);
  if (base64(out) != text) return std::nullopt;
  return out;
}

std::string rfc3339(std::int64_t unix_seconds) {
  const std::time_t time = unix_seconds;
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Json transfer_json(State& state, const Transfer& transfer) {
  Json* organization = find_organization(state, transfer.organization);
  return Json{{"id", transfer.id},
              {"sender_user_id", transfer.sender},
              {"sender_name", organization != nullptr ? display_name(state, *organization, transfer.sender) : ""},
              {"filename", transfer.filename},
              {"size_bytes", transfer.size},
              {"sha256", transfer.sha256},
              {"received_bytes", static_cast<std::int64_t>(transfer.data.size())},
              {"state", transfer.state},
              {"expires_at", rfc3339(transfer.expires_at)}};
}

// The transfer a body names, when it belongs to the organisation and the
// user stands on the given side of it.
std::variant<Transfer*, Reply> named_transfer(State& state, const Call& call, bool as_sender) {
  auto found = member_organization(state, call, text_member(call.body, "organization_id"));
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  const auto id = text_member(call.body, "transfer_id");
  if (!id || !is_uuid(*id)) return error_reply(400, "invalid_request");
  const auto it = state.transfers.find(*id);
  if (it == state.transfers.end() || it->second.organization != std::get<Json*>(found)->value("id", "") ||
      (as_sender ? it->second.sender : it->second.recipient) != call.user) {
    return error_reply(404, "not_found");
  }
  return &it->second;
}

}  // namespace

Reply station(State& state, const Call& call) {
  const auto id = call.query.contains("organization_id") ? std::optional(call.query.at("organization_id")) : std::nullopt;
  auto found = member_organization(state, call, id);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Json& organization = *std::get<Json*>(found);
  const Json* record = station_of(organization);
  if (record == nullptr) return json_reply(200, nullptr);
  Json reply = station_now(state, organization.value("id", ""), *record);
  reply["source_is_me"] = record->value("source_user_id", Json()) == call.user;
  return json_reply(200, reply);
}

Reply station_command(State& state, const Call& call) {
  const Json& body = call.body;
  if (!body.is_object() || !body.contains("command") || !body["command"].is_object()) {
    return error_reply(400, "invalid_request");
  }
  auto found = member_organization(state, call, text_member(body, "organization_id"));
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Json& organization = *std::get<Json*>(found);
  const Json& command = body["command"];
  if (command.value("type", Json()) != "radio_control") return error_reply(400, "unsupported_command");
  static const std::array<std::string_view, 7> kActions = {"PLAY", "PAUSE", "RESUME", "SEEK",
                                                           "STOP", "TAKEOVER", "RETURN_AUTO"};
  const Json action_value = command.value("action", Json());
  const std::string action = action_value.is_string() ? action_value.get<std::string>() : "";
  if (std::find(kActions.begin(), kActions.end(), action) == kActions.end()) {
    return error_reply(400, "invalid_request");
  }
  if (!is_regisseur(organization, call.user)) return error_reply(403, "permission_denied");
  Json* found_record = station_of(organization);
  if (found_record == nullptr) return error_reply(404, "not_found");
  Json& record = *found_record;
  const Json revision = command.value("revision", Json());
  if (!revision.is_null() && (!revision.is_number_integer() || revision != record.value("revision", Json()))) {
    return error_reply(409, "revision_conflict");
  }
  // From here the clock runs from the position as it stands, or from the
  // one the command sets.
  settle_station(state, organization.value("id", ""), record);
  const Json position = command.value("position_ms", Json());
  const std::string name = display_name(state, organization, call.user);
  auto make_source = [&] {
    record["source_user_id"] = call.user;
    record["source_name"] = name;
  };
  if (action == "PLAY") {
    if (!command.value("media_hash", Json()).is_string()) return error_reply(400, "invalid_request");
    record["playback_state"] = "PLAYING";
    record["current_media_hash"] = command["media_hash"];
    record["current_title"] = command.value("title", Json());
    record["current_duration_ms"] = command.value("duration_ms", Json());
    record["current_position_ms"] = position.is_number_integer() ? position : Json(0);
    record["started_at"] = rfc3339(unix_now());
    make_source();
  } else if (action == "PAUSE") {
    record["playback_state"] = "PAUSED";
    if (position.is_number_integer()) record["current_position_ms"] = position;
  } else if (action == "RESUME") {
    record["playback_state"] = "PLAYING";
    if (position.is_number_integer()) record["current_position_ms"] = position;
    make_source();
  } else if (action == "SEEK") {
    if (!position.is_number_integer()) return error_reply(400, "invalid_request");
    record["current_position_ms"] = position;
  } else if (action == "STOP") {
    record["playback_state"] = "STOPPED";
    record["current_media_hash"] = nullptr;
    record["current_title"] = nullptr;
    record["current_duration_ms"] = nullptr;
    record["current_position_ms"] = 0;
  } else if (action == "TAKEOVER") {
    record["source_kind"] = "REGISSEUR";
    record["automation_suspended"] = true;
    make_source();
  } else {  // RETURN_AUTO
    record["source_kind"] = "AUTOMATION";
    record["automation_suspended"] = false;
    record["source_user_id"] = nullptr;
    record["source_name"] = nullptr;
  }
  const std::int64_t next = record.value("revision", std::int64_t{0}) + 1;
  record["revision"] = next;
  state.changed_stations.push_back(organization.value("id", ""));
  return json_reply(200, Json{{"revision", next}});
}

Reply station_credential(State& state, const Call& call) {
  auto found = member_organization(state, call, text_member(call.body, "organization_id"));
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Json& organization = *std::get<Json*>(found);
  const auto revision = integer_member(call.body, "revision");
  if (!revision) return error_reply(400, "invalid_request");
  const Json* found_record = station_of(organization);
  if (found_record == nullptr) return error_reply(404, "not_found");
  const Json& record = *found_record;
  if (record.value("source_user_id", Json()) != call.user) return error_reply(403, "permission_denied");
  if (Json(*revision) != record.value("revision", Json())) return error_reply(409, "revision_conflict");
  Json credential = room_credential(state, "radio-" + organization.value("id", std::string()), call.user,
                                    display_name(state, organization, call.user), false, true);
  credential.erase("rx");
  credential.erase("tx");
  credential["max_volume"] = record.value("max_volume", Json(1.0));
  return json_reply(200, credential);
}

Reply regisseurs(State& state, const Call& call) {
  const auto id = call.query.contains("organization_id") ? std::optional(call.query.at("organization_id")) : std::nullopt;
  auto found = member_organization(state, call, id);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Json& organization = *std::get<Json*>(found);
  Json list = Json::array();
  for (const auto& member : organization["members"]) {
    if (member.value("regisseur", false) != true) continue;
    const std::string user = member.value("user_id", "");
    list.push_back(Json{{"id", user},
                        {"name", display_name(state, organization, user)},
                        {"avatar", member.value("avatar", Json())},
                        {"is_me", user == call.user}});
  }
  return json_reply(200, list);
}

Reply transfers(State& state, const Call& call) {
  const auto id = call.query.contains("organization_id") ? std::optional(call.query.at("organization_id")) : std::nullopt;
  auto found = member_organization(state, call, id);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  const std::string organization = std::get<Json*>(found)->value("id", "");
  Json list = Json::array();
  for (const auto& [key, transfer] : state.transfers) {
    if (transfer.organization == organization && transfer.recipient == call.user && transfer.state == "AVAILABLE" &&
        transfer.expires_at > unix_now()) {
      list.push_back(transfer_json(state, transfer));
    }
  }
  return json_reply(200, list);
}

Reply transfer_create(State& state, const Call& call) {
  auto found = member_organization(state, call, text_member(call.body, "organization_id"));
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Json& organization = *std::get<Json*>(found);
  const auto recipient = text_member(call.body, "recipient_user_id");
  const auto size = integer_member(call.body, "size_bytes");
  const auto sha256 = text_member(call.body, "sha256");
  const bool named = call.body.contains("filename") && call.body["filename"].is_string() &&
                     !call.body["filename"].get_ref<const std::string&>().empty();
  if (!recipient || !is_uuid(*recipient) || !size || *size <= 0 || !sha256 || !is_sha256_text(*sha256) || !named) {
    return error_reply(400, "invalid_request");
  }
  if (*size > kMaxTransfer) return error_reply(413, "file_too_large");
  if (!is_regisseur(organization, call.user) || !is_regisseur(organization, *recipient)) {
    return error_reply(403, "permission_denied");
  }
  const std::string organization_id = organization.value("id", "");
  const std::string filename = call.body["filename"].get<std::string>();
  // An upload of the same file to the same operator resumes.
  Transfer* transfer = nullptr;
  for (auto& [key, existing] : state.transfers) {
    if (existing.state == "UPLOADING" && existing.organization == organization_id && existing.sender == call.user &&
        existing.recipient == *recipient && existing.sha256 == *sha256 && existing.size == *size) {
      transfer = &existing;
    }
  }
  if (transfer == nullptr) {
    const std::string id = random_uuid();
    transfer = &state.transfers[id];
    *transfer = Transfer{.id = id, .organization = organization_id, .sender = call.user, .recipient = *recipient,
                         .filename = filename, .size = *size, .sha256 = *sha256, .state = "UPLOADING",
                         .expires_at = unix_now() + kTransferTtl};
  }
  return json_reply(200, Json{{"id", transfer->id},
                              {"chunk_size", kChunkSize},
                              {"received_bytes", static_cast<std::int64_t>(transfer->data.size())},
                              {"state", transfer->state}});
}

Reply transfer_chunk(State& state, const Call& call) {
  auto found = named_transfer(state, call, /*as_sender=*/true);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Transfer& transfer = *std::get<Transfer*>(found);
  const auto offset = integer_member(call.body, "offset");
  const Json data = call.body.value("data", Json());
  if (!offset || !data.is_string()) return error_reply(400, "invalid_request");
  if (transfer.state != "UPLOADING") return error_reply(409, "transfer_complete");
  if (*offset != static_cast<std::int64_t>(transfer.data.size())) return error_reply(409, "offset_mismatch");
  const auto bytes = decode_base64(data.get<std::string>());
  if (!bytes || bytes->empty()) return error_reply(400, "invalid_request");
  if (static_cast<std::int64_t>(bytes->size()) > kChunkSize ||
      *offset + static_cast<std::int64_t>(bytes->size()) > transfer.size) {
    return error_reply(413, "chunk_too_large");
  }
  transfer.data += *bytes;
  if (static_cast<std::int64_t>(transfer.data.size()) == transfer.size) {
    if (sha256_hex(transfer.data) != transfer.sha256) {
      transfer.state = "FAILED";
      return error_reply(422, "checksum_mismatch");
    }
    transfer.state = "AVAILABLE";
  }
  return json_reply(200, Json{{"received_bytes", static_cast<std::int64_t>(transfer.data.size())}});
}

Reply transfer_read(State& state, const Call& call) {
  auto found = named_transfer(state, call, /*as_sender=*/false);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Transfer& transfer = *std::get<Transfer*>(found);
  const auto offset = integer_member(call.body, "offset");
  const auto limit = integer_member(call.body, "limit");
  if (!offset || !limit || *offset < 0 || *limit <= 0 || *limit > kChunkSize) return error_reply(400, "invalid_request");
  if (transfer.state != "AVAILABLE") return error_reply(409, "transfer_unavailable");
  if (*offset > transfer.size) return error_reply(416, "offset_out_of_range");
  const auto slice = std::string_view(transfer.data).substr(static_cast<std::size_t>(*offset),
                                                            static_cast<std::size_t>(*limit));
  const std::int64_t next = *offset + static_cast<std::int64_t>(slice.size());
  return json_reply(200, Json{{"sha256", transfer.sha256},
                              {"filename", transfer.filename},
                              {"data", base64(slice)},
                              {"next_offset", next},
                              {"size_bytes", transfer.size},
                              {"eof", next >= transfer.size}});
}

Reply transfer_ack(State& state, const Call& call) {
  auto found = named_transfer(state, call, /*as_sender=*/false);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Transfer& transfer = *std::get<Transfer*>(found);
  transfer.state = "ACKNOWLEDGED";
  transfer.data.clear();
  return json_reply(200, Json::object());
}

}  // namespace zorvel::backend_double::handlers
