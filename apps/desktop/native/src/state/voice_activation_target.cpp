#include "state/voice_activation_target.h"

#include <nlohmann/json.hpp>

namespace zorvel::desktop {

std::optional<base::Uuid> voice_activation_target(const Preferences& preferences,
                                                  const std::vector<base::json::Value>& networks) {
  if (!preferences.active_network || !preferences.voice_activation || networks.empty()) return std::nullopt;
  const std::string active = preferences.active_network->to_string();
  for (const auto& record : networks) {
    if (!record.is_object()) continue;
    const auto id = record.find("id");
    if (id == record.end() || !id->is_string() || id->get_ref<const std::string&>() != active) continue;
    const auto tx = record.find("tx");
    const auto ptt_required = record.find("ptt_required");
    const bool may_send = tx != record.end() && tx->is_boolean() && tx->get<bool>();
    const bool needs_ptt = ptt_required != record.end() && ptt_required->is_boolean() && ptt_required->get<bool>();
    if (may_send && !needs_ptt) return preferences.active_network;
  }
  return std::nullopt;
}

}  // namespace zorvel::desktop
