// The default world and the shape every world must have.
#include "backend.h"

namespace zorvel::backend_double {

std::string_view default_world() {
  // Ids match the constants of server.h.
  return R"JSON({
  "minimum_client_version": "0.1.0",
  "users": [
    {"id": "5f0e3b8a-2c1d-4e6f-9a7b-1c2d3e4f5a6b", "name": "Test Operator"},
    {"id": "8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d", "name": "Second Operator"}
  ],
  "organizations": [{
    "id": "0d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a",
    "name": "Test Organisation",
    "service_available": true,
    "client_access": true,
    "members": [
      {"user_id": "5f0e3b8a-2c1d-4e6f-9a7b-1c2d3e4f5a6b", "display_name": "Operator One", "regisseur": true},
      {"user_id": "8a7b6c5d-4e3f-4a1b-8c2d-3e4f5a6b7c8d", "display_name": "Operator Two", "regisseur": true}
    ],
    "networks": [
      {"id": "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "name": "Command", "binding_key": "command", "joined": true,
       "operation_id": null, "rx": true, "tx": true, "ptt_required": false, "priority": 10, "audio_policy": "MIX",
       "duck_db": -12.0, "participant_count": 2},
      {"id": "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e", "name": "Logistics", "binding_key": "logistics", "joined": true,
       "operation_id": null, "rx": true, "tx": false, "ptt_required": true, "priority": 0, "audio_policy": "DUCK",
       "duck_db": -18.0, "participant_count": 5}
    ],
    "station": {
      "id": "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f",
      "organization_id": "0d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a",
      "network_id": "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
      "name": "Test Radio", "network_name": "Command", "enabled": true, "max_volume": 1.0,
      "playback_state": "STOPPED", "current_media_hash": null, "current_title": null,
      "current_position_ms": 0, "current_duration_ms": null, "revision": 1,
      "source_kind": "AUTOMATION", "source_user_id": null, "source_name": null,
      "automation_enabled": true, "automation_suspended": false, "automation_repeat": true, "started_at": null
    }
  }],
  "spaces": [{
    "token": "guest-space-token-0123456789abcdefghijklmnopqrstuv",
    "name": "Open Exercise",
    "organization_id": "0d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a",
    "expired": false,
    "networks": [
      {"id": "4d5e6f7a-8b9c-4d0e-9f1a-2b3c4d5e6f7a", "name": "Guests", "rx": true, "tx": true, "ptt_required": false,
       "priority": 0, "audio_policy": "MIX", "duck_db": -12.0, "participant_count": 3}
    ]
  }]
})JSON";
}

std::optional<std::string> check_world(const Json& world) {
  if (!world.is_object()) return "the world is not an object";
  for (const char* list : {"users", "organizations", "spaces"}) {
    if (world.contains(list) && !world[list].is_array()) return std::string("\"") + list + "\" is not an array";
  }
  for (const auto& organization : world.value("organizations", Json::array())) {
    if (!organization.is_object() || !organization.value("id", Json()).is_string()) {
      return "an organisation without a text \"id\"";
    }
    if (organization.contains("members") && !organization["members"].is_array()) return "\"members\" is not an array";
    if (organization.contains("networks") && !organization["networks"].is_array()) {
      return "\"networks\" is not an array";
    }
  }
  for (const auto& space : world.value("spaces", Json::array())) {
    if (!space.is_object() || !space.value("token", Json()).is_string()) return "a space without a text \"token\"";
  }
  return std::nullopt;
}

}  // namespace zorvel::backend_double
