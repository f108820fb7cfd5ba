#include "tasks/realtime_scope.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "zorvel/base/json.h"

namespace zorvel::desktop {
namespace {

constexpr RefreshScope kBoth{.general = true, .radio = true};
constexpr RefreshScope kGeneral{.general = true, .radio = false};

// Changes that touch only what the general synchronisation reads.
constexpr std::array<std::string_view, 8> kGeneralPrefixes = {
    "network_", "operation_", "membership_", "participant_", "manager_", "group_", "discord_roles_", "open_zorvel_"};

}  // namespace

RefreshScope realtime_refresh_scope(std::string_view kind, std::optional<std::string_view> change_kind) {
  if (kind == "state.resync") return kBoth;
  if (kind == "state.changed" && !change_kind) return kBoth;
  const std::string_view s = change_kind ? *change_kind : kind;
  if (s.starts_with("radio_")) return RefreshScope{.general = false, .radio = true};
  if (s == "network_update" || s == "resource_delete") return kBoth;
  for (const auto prefix : kGeneralPrefixes) {
    if (s.starts_with(prefix)) return kGeneral;
  }
  if (s == "emergency") return kGeneral;
  return {};
}

std::optional<RefreshScope> read_notice(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return std::nullopt;
  std::string kind;
  std::optional<std::string> change_kind;
  if (parsed->is_object()) {
    if (auto it = parsed->find("kind"); it != parsed->end() && it->is_string()) kind = it->get<std::string>();
    if (auto it = parsed->find("change_kind"); it != parsed->end() && it->is_string()) {
      change_kind = it->get<std::string>();
    }
  }
  return realtime_refresh_scope(kind, change_kind ? std::optional<std::string_view>(*change_kind) : std::nullopt);
}

}  // namespace zorvel::desktop
