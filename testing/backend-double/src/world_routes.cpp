// Organisations, their networks and room credentials, invitation spaces,
// realtime tickets and telemetry.
#include "handlers.h"

namespace zorvel::backend_double::handlers {
namespace {

bool is_true(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

Json* find_in(Json& list, std::string_view id) {
  if (!list.is_array()) return nullptr;
  for (auto& item : list) {
    if (item.is_object() && item.value("id", "") == id) return &item;
  }
  return nullptr;
}

Json* find_space(State& state, std::string_view token) {
  for (auto& space : state.world["spaces"]) {
    if (space.value("token", "") == token) return &space;
  }
  return nullptr;
}

// The organisation a network belongs to, among the user's.
Json* network_of_member(State& state, std::string_view user, std::string_view id, Json** organization) {
  for (auto& candidate : state.world["organizations"]) {
    if (find_member(candidate, user) == nullptr || !candidate.contains("networks")) continue;
    if (Json* network = find_in(candidate["networks"], id)) {
      *organization = &candidate;
      return network;
    }
  }
  return nullptr;
}

}  // namespace

Reply version(State& state, const Call&) {
  // Whatever the world holds, so tests can send a malformed version too.
  const auto it = state.world.find("minimum_client_version");
  return json_reply(200, Json{{"minimum_client_version", it != state.world.end() ? *it : Json("0.1.0")}});
}

Reply organizations(State& state, const Call& call) {
  Json list = Json::array();
  for (auto& organization : state.world["organizations"]) {
    if (find_member(organization, call.user) == nullptr) continue;
    Json entry = organization;
    for (const char* internal : {"members", "networks", "station"}) entry.erase(internal);
    entry["display_name"] = display_name(state, organization, call.user);
    list.push_back(std::move(entry));
  }
  return json_reply(200, list);
}

Reply networks(State& state, const Call& call) {
  const auto id = call.query.contains("organization_id") ? std::optional(call.query.at("organization_id")) : std::nullopt;
  auto found = member_organization(state, call, id);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Json& organization = *std::get<Json*>(found);
  if (!is_true(organization, "service_available")) return error_reply(403, "subscription_required");
  if (!is_true(organization, "client_access")) return error_reply(403, "client_access_required");
  Json list = Json::array();
  for (const auto& network : organization.value("networks", Json::array())) {
    list.push_back(network_for(state, organization, network, call.user));
  }
  return json_reply(200, list);
}

Reply network_credential(State& state, const Call& call) {
  if (!call.body.is_object()) return error_reply(400, "invalid_request");
  Json* organization = nullptr;
  Json* network = network_of_member(state, call.user, call.params[0], &organization);
  if (network == nullptr) return error_reply(404, "not_found");
  const bool rx = is_true(*network, "rx");
  const bool tx = is_true(*network, "tx");
  if (!rx && !tx) return error_reply(403, "permission_denied");
  return json_reply(200, room_credential(state, call.params[0], call.user, display_name(state, *organization, call.user),
                                         rx, tx));
}

Reply space(State& state, const Call& call) {
  Json* found = find_space(state, call.params[0]);
  if (found == nullptr) return error_reply(404, "not_found");
  if (is_true(*found, "expired")) return error_reply(410, "open_zorvel_expired");
  Json reply = *found;
  reply.erase("token");
  reply.erase("expired");
  return json_reply(200, reply);
}

Reply space_credential(State& state, const Call& call) {
  const Json& body = call.body;
  if (!body.is_object() || body.size() != 1 || !text_member(body, "network_id") ||
      !is_uuid(*text_member(body, "network_id"))) {
    return error_reply(400, "invalid_request");
  }
  Json* found = find_space(state, call.params[0]);
  if (found == nullptr) return error_reply(404, "not_found");
  if (is_true(*found, "expired")) return error_reply(410, "open_zorvel_expired");
  const std::string network_id = *text_member(body, "network_id");
  Json* network = find_in((*found)["networks"], network_id);
  if (network == nullptr) return error_reply(404, "not_found");
  const bool rx = is_true(*network, "rx");
  const bool tx = is_true(*network, "tx");
  if (!rx && !tx) return error_reply(403, "permission_denied");
  return json_reply(200, room_credential(state, network_id, call.user, "Guest", rx, tx));
}

Reply event_ticket(State& state, const Call& call) {
  auto found = member_organization(state, call, text_member(call.body, "organization_id"));
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  const std::string organization = std::get<Json*>(found)->value("id", "");
  return json_reply(200, Json{{"ticket", state.accounts.issue_ticket(call.user, organization)}, {"expires_in", 30}});
}

Reply command(State& state, const Call& call) {
  const Json& body = call.body;
  if (!body.is_object() || !body.contains("command") || !body["command"].is_object()) {
    return error_reply(400, "invalid_request");
  }
  const Json type = body["command"].value("type", Json());
  const bool event = type == "operation_join" || type == "operation_leave";
  if (type != "network_join" && type != "network_leave" && !event) return station_command(state, call);
  auto found = member_organization(state, call, text_member(body, "organization_id"));
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  if (event) return event_membership(call, *std::get<Json*>(found));
  const auto id = text_member(body["command"], "network_id");
  if (!id || !is_uuid(*id)) return error_reply(400, "invalid_request");
  Json* network = find_in((*std::get<Json*>(found))["networks"], *id);
  if (network == nullptr) return error_reply(404, "not_found");
  // The record's own flags say who may join or leave; a join or leave
  // changes it for everyone, or for the caller when it keeps its members.
  const bool join = type == "network_join";
  const bool joined = network_joined(*network, call.user);
  if (join ? !is_true(*network, "joinable") && !joined : !is_true(*network, "self_leave") && joined) {
    return error_reply(403, "permission_denied");
  }
  set_network_joined(*network, call.user, join);
  return json_reply(200, Json::object());
}

Reply telemetry(State&, const Call& call) {
  if (!call.body.is_object()) return error_reply(400, "invalid_request");
  return json_reply(202, Json{{"accepted", true}});
}

}  // namespace zorvel::backend_double::handlers
