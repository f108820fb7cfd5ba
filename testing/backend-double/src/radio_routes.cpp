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

// The faults a test set for this transfer, by its id or its file's digest.
TransferFaults faults_of(const State& state, const Transfer& transfer) {
  TransferFaults faults;
  for (const std::string& key : {transfer.id, transfer.sha256}) {
    if (const auto it = state.transfer_faults.find(key); it != state.transfer_faults.end()) {
      faults.insert(it->second.begin(), it->second.end());
    }
  }
  return faults;
}

bool expired(const Transfer& transfer) { return transfer.expires_at <= unix_now(); }

// What the organisation's unexpired, unfinished transfers hold, in bytes.
std::int64_t held_bytes(const State& state, std::string_view organization) {
  std::int64_t total = 0;
  for (const auto& [key, transfer] : state.transfers) {
    if (transfer.organization == organization && !expired(transfer) &&
        (transfer.state == "UPLOADING" || transfer.state == "AVAILABLE")) {
      total += transfer.size;
    }
  }
  return total;
}

// The transfer a body names, when it belongs to the organisation, the user
// stands on the given side of it and its offer has not run out.
std::variant<Transfer*, Reply> named_transfer(State& state, const Call& call, bool as_sender) {
  auto found = member_organization(state, call, text_member(call.body, "organization_id"));
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  const auto id = text_member(call.body, "transfer_id");
  if (!id || !is_uuid(*id)) return error_reply(400, "invalid_radio_transfer");
  const auto it = state.transfers.find(*id);
  if (it == state.transfers.end() || it->second.organization != std::get<Json*>(found)->value("id", "") ||
      (as_sender ? it->second.sender : it->second.recipient) != call.user) {
    return error_reply(404, "not_found");
  }
  if (expired(it->second)) return error_reply(410, "radio_transfer_expired");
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
    return error_reply(400, "invalid_radio_transfer");
  }
  if (*size > kMaxTransfer) return error_reply(413, "radio_file_too_large");
  if (!is_regisseur(organization, call.user) || !is_regisseur(organization, *recipient)) {
    return error_reply(403, "permission_denied");
  }
  const std::string organization_id = organization.value("id", "");
  const std::string filename = call.body["filename"].get<std::string>();
  // An upload of the same file to the same operator resumes.
  Transfer* transfer = nullptr;
  for (auto& [key, existing] : state.transfers) {
    if (existing.state == "UPLOADING" && !expired(existing) && existing.organization == organization_id &&
        existing.sender == call.user && existing.recipient == *recipient && existing.sha256 == *sha256 &&
        existing.size == *size) {
      transfer = &existing;
    }
  }
  if (transfer == nullptr) {
    if (state.transfer_quota > 0 && held_bytes(state, organization_id) + *size > state.transfer_quota) {
      return error_reply(429, "radio_transfer_quota");
    }
    const std::string id = random_uuid();
    transfer = &state.transfers[id];
    *transfer = Transfer{.id = id, .organization = organization_id, .sender = call.user, .recipient = *recipient,
                         .filename = filename, .size = *size, .sha256 = *sha256, .state = "UPLOADING",
                         .expires_at = unix_now() + kTransferTtl};
  }
  const TransferFaults faults = faults_of(state, *transfer);
  const auto chunk_size = faults.find("chunk_size");
  return json_reply(200, Json{{"id", transfer->id},
                              {"chunk_size", chunk_size != faults.end() ? chunk_size->second : kChunkSize},
                              {"received_bytes", static_cast<std::int64_t>(transfer->data.size())},
                              {"state", transfer->state}});
}

Reply transfer_chunk(State& state, const Call& call) {
  auto found = named_transfer(state, call, /*as_sender=*/true);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Transfer& transfer = *std::get<Transfer*>(found);
  const auto offset = integer_member(call.body, "offset");
  const Json data = call.body.value("data", Json());
  if (!offset || !data.is_string()) return error_reply(400, "invalid_radio_transfer");
  if (transfer.state != "UPLOADING") return error_reply(409, "invalid_radio_transfer");
  if (*offset != static_cast<std::int64_t>(transfer.data.size())) return error_reply(409, "radio_transfer_offset");
  const auto bytes = decode_base64(data.get<std::string>());
  if (!bytes || bytes->empty()) return error_reply(400, "invalid_radio_transfer");
  if (static_cast<std::int64_t>(bytes->size()) > kChunkSize ||
      *offset + static_cast<std::int64_t>(bytes->size()) > transfer.size) {
    return error_reply(413, "invalid_radio_transfer");
  }
  const TransferFaults faults = faults_of(state, transfer);
  // The chunk after the first N fails, once: the retry goes through.
  if (const auto fail = faults.find("fail_chunk");
      fail != faults.end() && transfer.chunks_taken == fail->second && !transfer.chunk_failed) {
    transfer.chunk_failed = true;
    return error_reply(503, "server_busy");
  }
  std::string_view taken = *bytes;
  // Takes all but the last 1,000 bytes of a longer chunk, and says so.
  if (faults.contains("short_ack") && taken.size() > 1000) taken.remove_suffix(1000);
  // Keeps one byte a chunk, however many came.
  if (faults.contains("trickle")) taken = taken.substr(0, 1);
  transfer.data += taken;
  ++transfer.chunks_taken;
  if (static_cast<std::int64_t>(transfer.data.size()) == transfer.size) {
    if (sha256_hex(transfer.data) != transfer.sha256) {
      transfer.state = "FAILED";
      return error_reply(422, "invalid_radio_transfer");
    }
    transfer.state = "AVAILABLE";
  }
  std::int64_t received = static_cast<std::int64_t>(transfer.data.size());
  if (faults.contains("stale_ack")) received = *offset;
  if (faults.contains("ahead_ack")) received += 1;
  return json_reply(200, Json{{"received_bytes", received}});
}

Reply transfer_read(State& state, const Call& call) {
  auto found = named_transfer(state, call, /*as_sender=*/false);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Transfer& transfer = *std::get<Transfer*>(found);
  const auto offset = integer_member(call.body, "offset");
  const auto limit = integer_member(call.body, "limit");
  if (!offset || !limit || *offset < 0 || *limit <= 0 || *limit > kChunkSize) {
    return error_reply(400, "invalid_radio_transfer");
  }
  if (transfer.state != "AVAILABLE") return error_reply(409, "invalid_radio_transfer");
  const TransferFaults faults = faults_of(state, transfer);
  const bool grow = faults.contains("grow");
  if (*offset > transfer.size && !grow) return error_reply(416, "radio_transfer_offset");
  // One byte a reply, however many were asked.
  const std::int64_t given = faults.contains("trickle") ? 1 : *limit;
  std::string slice(transfer.data.substr(static_cast<std::size_t>(std::min(*offset, transfer.size)),
                                         static_cast<std::size_t>(given)));
  // Every reply a full limit, zeros past the file's end, without end.
  if (grow) slice.resize(static_cast<std::size_t>(*limit), '\0');
  // More than the limit asked, however small the file.
  if (faults.contains("oversized")) slice.resize(static_cast<std::size_t>(*limit) + 1, '\0');
  std::int64_t next = *offset + static_cast<std::int64_t>(slice.size());
  if (faults.contains("stuck_offset")) next = *offset;
  const bool eof = next >= transfer.size && !faults.contains("no_eof") && !grow;
  std::string sha256 = transfer.sha256;
  if (faults.contains("wrong_digest")) sha256 = sha256_hex(transfer.data + "!");
  return json_reply(200, Json{{"sha256", sha256},
                              {"filename", transfer.filename},
                              {"data", base64(slice)},
                              {"next_offset", next},
                              {"size_bytes", transfer.size},
                              {"eof", eof}});
}

Reply transfer_ack(State& state, const Call& call) {
  auto found = named_transfer(state, call, /*as_sender=*/false);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Transfer& transfer = *std::get<Transfer*>(found);
  if (transfer.state != "AVAILABLE" && transfer.state != "ACKNOWLEDGED") return error_reply(409, "invalid_radio_transfer");
  transfer.state = "ACKNOWLEDGED";
  transfer.data.clear();
  return json_reply(200, Json::object());
}

}  // namespace zorvel::backend_double::handlers

namespace zorvel::backend_double {

std::expected<std::string, std::string> Backend::put_transfer(std::string_view organization, std::string_view sender,
                                                              std::string_view recipient, std::string filename,
                                                              std::string bytes) {
  std::lock_guard lock(mutex_);
  if (find_organization(state_, organization) == nullptr) return std::unexpected(std::string("no such organisation"));
  if (bytes.empty() || static_cast<std::int64_t>(bytes.size()) > handlers::kMaxTransfer) {
    return std::unexpected(std::string("a transfer holds 1 byte to 512 MiB"));
  }
  const std::string id = random_uuid();
  const std::string sha256 = handlers::sha256_hex(bytes);
  const auto size = static_cast<std::int64_t>(bytes.size());
  state_.transfers[id] = Transfer{.id = id, .organization = std::string(organization), .sender = std::string(sender),
                                  .recipient = std::string(recipient), .filename = std::move(filename), .size = size,
                                  .sha256 = sha256, .data = std::move(bytes), .state = "AVAILABLE",
                                  .expires_at = unix_now() + handlers::kTransferTtl};
  return id;
}

std::expected<void, std::string> Backend::set_transfer_fault(std::string_view key, std::string_view mode,
                                                             std::int64_t value) {
  static constexpr std::array<std::string_view, 12> kModes = {
      "no_eof", "stuck_offset", "oversized", "grow", "wrong_digest", "short_ack",
      "stale_ack", "ahead_ack", "chunk_size", "fail_chunk", "trickle", "none"};
  if (key.empty() || std::find(kModes.begin(), kModes.end(), mode) == kModes.end()) {
    return std::unexpected(std::string("unknown fault mode"));
  }
  std::lock_guard lock(mutex_);
  auto& faults = state_.transfer_faults[std::string(key)];
  if (mode == "none") {
    faults.clear();
  } else {
    faults.insert_or_assign(std::string(mode), value);
  }
  return {};
}

std::expected<void, std::string> Backend::expire_transfer(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = state_.transfers.find(std::string(id));
  if (it == state_.transfers.end()) return std::unexpected(std::string("no such transfer"));
  it->second.expires_at = unix_now() - 1;
  return {};
}

void Backend::set_transfer_quota(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  state_.transfer_quota = bytes;
}

}  // namespace zorvel::backend_double
