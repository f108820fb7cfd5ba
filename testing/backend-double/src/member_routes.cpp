// The signed-in user's own record, the organisation's events, and the
// membership commands that join and leave networks and events.
//
// A network's "joined" is the same for every user unless the record keeps a
// "joined_by" list of user ids; an event's "approved" and "requested" list
// who joined it. Replies give each user their own "joined" or
// "participant_state" and never those lists. An approved participant of an
// event is on the event's networks (their "operation_id") that keep a list.
#include <algorithm>

#include "handlers.h"

namespace zorvel::backend_double::handlers {
namespace {

bool listed(const Json& record, std::string_view key, std::string_view user) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const Json& id) { return id.is_string() && id == user; });
}

void set_listed(Json& record, std::string_view key, std::string_view user, bool on) {
  Json& list = record[key];
  if (!list.is_array()) list = Json::array();
  list.erase(std::remove(list.begin(), list.end(), Json(user)), list.end());
  if (on) list.push_back(std::string(user));
}

// The event's networks that keep their members follow its approved
// participants.
void set_on_event_networks(Json& organization, std::string_view event, std::string_view user, bool on) {
  for (auto& network : organization["networks"]) {
    if (!network.is_object() || network.value("operation_id", Json()) != event || !network.contains("joined_by")) {
      continue;
    }
    set_listed(network, "joined_by", user, on);
  }
}

Json* find_by_id(Json& organization, std::string_view list, const std::optional<std::string>& id) {
  if (!id || !organization.contains(list) || !organization[list].is_array()) return nullptr;
  for (auto& record : organization[list]) {
    if (record.is_object() && record.value("id", "") == *id) return &record;
  }
  return nullptr;
}

}  // namespace

Json network_for(State& state, Json& organization, const Json& network, std::string_view user) {
  Json entry = network;
  if (!entry.contains("joined_by")) return entry;
  entry["joined"] = listed(network, "joined_by", user);
  Json participants = Json::array();
  for (const auto& id : network["joined_by"]) {
    if (id.is_string()) participants.push_back({{"id", id}, {"name", display_name(state, organization, id.get<std::string>())}});
  }
  entry["participant_count"] = participants.size();
  entry["participants"] = std::move(participants);
  entry.erase("joined_by");
  return entry;
}

Reply me(State& state, const Call& call) {
  for (const auto& user : state.world["users"]) {
    if (user.value("id", "") == call.user) return json_reply(200, user);
  }
  return error_reply(404, "not_found");
}

Reply tutorial_progress(State& state, const Call& call) {
  // The backend keeps one progress object per user, one entry per track; a
  // chapter it does not know is kept like any other.
  const Json& body = call.body;
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const auto it = body.is_object() ? body.find(key) : body.end();
    if (!body.is_object() || it == body.end() || !it->is_string() || it->get<std::string>().empty()) {
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  const auto track = text("track"), chapter = text("chapter"), status = text("status");
  if (!track || !chapter || !status || body.size() != 3 || (*status != "completed" && *status != "skipped")) {
    return error_reply(400, "invalid_request");
  }
  for (auto& user : state.world["users"]) {
    if (!user.is_object() || user.value("id", "") != call.user) continue;
    Json& progress = user["tutorial_progress"];
    if (!progress.is_object()) progress = Json::object();
    Json& entry = progress[*track];
    if (!entry.is_object()) entry = Json::object();
    if (!entry["chapters"].is_object()) entry["chapters"] = Json::object();
    // A finished chapter stays finished when a later run is skipped.
    Json& recorded = entry["chapters"][*chapter];
    if (!(recorded.is_object() && recorded.value("status", Json()) == "completed" && *status == "skipped")) {
      recorded = Json{{"status", *status}};
    }
    return json_reply(200, progress);
  }
  return error_reply(404, "not_found");
}

Reply operations(State& state, const Call& call) {
  const auto id = call.query.contains("organization_id") ? std::optional(call.query.at("organization_id")) : std::nullopt;
  auto found = member_organization(state, call, id);
  if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
  Json list = Json::array();
  for (const auto& event : std::get<Json*>(found)->value("operations", Json::array())) {
    Json entry = event;
    entry.erase("approved");
    entry.erase("requested");
    if (listed(event, "approved", call.user)) {
      entry["participant_state"] = "APPROVED";
    } else if (listed(event, "requested", call.user)) {
      entry["participant_state"] = "REQUESTED";
    } else {
      entry["participant_state"] = nullptr;
    }
    list.push_back(std::move(entry));
  }
  return json_reply(200, list);
}

bool network_joined(const Json& network, std::string_view user) {
  if (network.contains("joined_by")) return listed(network, "joined_by", user);
  const auto it = network.find("joined");
  return it != network.end() && it->is_boolean() && it->get<bool>();
}

void set_network_joined(Json& network, std::string_view user, bool joined) {
  if (network.contains("joined_by")) {
    set_listed(network, "joined_by", user, joined);
  } else {
    network["joined"] = joined;
  }
}

Reply event_membership(const Call& call, Json& organization) {
  const Json& command = call.body["command"];
  Json* event = find_by_id(organization, "operations", text_member(command, "operation_id"));
  if (event == nullptr) return error_reply(404, "not_found");
  const std::string id = event->value("id", "");
  if (command.value("type", "") == "operation_leave") {
    set_listed(*event, "approved", call.user, false);
    set_listed(*event, "requested", call.user, false);
    set_on_event_networks(organization, id, call.user, false);
    return json_reply(200, Json::object());
  }
  if (event->value("state", "") != "ACTIVE") return error_reply(409, "operation_not_active");
  const bool open = event->value("access_policy", "") == "OPEN";
  set_listed(*event, open ? "approved" : "requested", call.user, true);
  if (open) set_on_event_networks(organization, id, call.user, true);
  return json_reply(200, Json{{"participant_state", open ? "APPROVED" : "REQUESTED"}});
}

}  // namespace zorvel::backend_double::handlers
