// One synchronisation pass: guest space, chosen organisation, or tidying up
// after an earlier one.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "state/network_records.h"
#include "zorvel/audio-engine/engine.h"

namespace zorvel::desktop {
namespace {

using Json = base::json::Value;

// Codes that end a guest's access to the space.
constexpr std::array<std::string_view, 7> kGuestEnd = {
    "not_found",   "session_expired",        "permission_denied",         "open_zorvel_expired",
    "subscription_required", "client_access_required", "organization_access_denied"};
// Codes that end access to the chosen organisation.
constexpr std::array<std::string_view, 3> kOrganizationAccess = {"permission_denied", "subscription_required",
                                                                 "client_access_required"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view code) {
  return std::find(set.begin(), set.end(), code) != set.end();
}

std::expected<void, base::Error> failure(std::string code) { return std::unexpected(base::Error(std::move(code))); }

}  // namespace

boost::asio::awaitable<std::expected<void, base::Error>> Native::synchronize() {
  auto held = co_await sync_lock.lock();
  const Preferences snapshot = preferences.get();

  // Reset after a lost access: the code of the pass, unless the reset
  // itself failed.
  auto reset_with = [this](std::optional<base::Uuid> organization, std::optional<std::string> code)
      -> boost::asio::awaitable<std::expected<void, base::Error>> {
    auto reset = co_await clear_client_organization(organization, code);
    if (!reset) co_return reset;
    if (code) co_return failure(*code);
    co_return reset;
  };

  if (snapshot.open_zorvel_token) {
    auto space = co_await request(std::string("GET"), std::string("/api/v1/open-zorvel/") + *snapshot.open_zorvel_token, std::nullopt);
    if (!space) {
      const std::string code = space.error().code;
      if (!among(kGuestEnd, code)) co_return std::unexpected(std::move(space.error()));
      if (engine) {
        engine->set_voice_target(std::nullopt);
        engine->set_target(std::nullopt);
      }
      // For the space's own organisation: a guest whose access ended leaves
      // the rooms now, not when the control loop gives up on the backend.
      auto reset = co_await clear_client_organization(snapshot.organization, std::nullopt);
      if (!reset) co_return reset;
      co_return failure(code);
    }
    Json list = guest_networks(*space);
    std::string name = "Open-Zorvel · ";
    if (space->is_object()) {
      if (const auto it = space->find("name"); it != space->end() && it->is_string()) name += it->get<std::string>();
    }
    organization_name.set(std::move(name));
    co_return co_await synchronize_networks(snapshot, std::move(list));
  }

  if (snapshot.organization) {
    const base::Uuid organization = *snapshot.organization;
    const std::string id = organization.to_string();
    auto organizations = co_await request(std::string("GET"), std::string("/api/v1/me/organizations"), std::nullopt);
    if (!organizations) {
      if (among(kOrganizationAccess, organizations.error().code)) {
        co_return co_await reset_with(organization, organizations.error().code);
      }
      co_return std::unexpected(std::move(organizations.error()));
    }
    if (!organizations->is_array()) co_return failure("invalid_response");
    const Json* entry = nullptr;
    for (const Json& candidate : *organizations) {
      if (!candidate.is_object()) continue;
      const auto it = candidate.find("id");
      if (it != candidate.end() && it->is_string() && it->get_ref<const std::string&>() == id) {
        entry = &candidate;
        break;
      }
    }
    std::optional<std::string> denied;
    if (entry == nullptr) {
      denied = "client_access_required";
    } else if (!json_true(*entry, "service_available")) {
      denied = "subscription_required";
    } else if (!json_true(*entry, "client_access")) {
      denied = "client_access_required";
    }
    if (denied) co_return co_await reset_with(organization, denied);
    if (const auto it = entry->find("name"); it != entry->end() && it->is_string()) {
      organization_name.set(it->get<std::string>());
    }
    if (const auto it = entry->find("display_name"); it != entry->end() && it->is_string()) {
      user_name.set(it->get<std::string>());
    }
    auto networks = co_await request(std::string("GET"), std::string("/api/v1/me/networks?organization_id=") + id, std::nullopt);
    if (!networks) {
      if (among(kOrganizationAccess, networks.error().code)) {
        co_return co_await reset_with(organization, networks.error().code);
      }
      co_return std::unexpected(std::move(networks.error()));
    }
    co_return co_await synchronize_networks(snapshot, std::move(*networks));
  }

  // Nothing chosen: anything left of an earlier organisation goes.
  bool left_over = snapshot.operation.has_value() || snapshot.active_network.has_value() ||
                   !organization_name.with([](const std::string& name) { return name.empty(); }) ||
                   !connections.with([](const auto& map) { return map.empty(); }) ||
                   !networks.with([](const auto& list) { return list.empty(); }) ||
                   !network_list.with([](const auto& list) { return list.empty(); });
  if (!left_over && radio) left_over = radio->media_id().has_value() || co_await radio->is_running();
  if (!left_over) co_return std::expected<void, base::Error>{};
  co_return co_await clear_client_organization(std::nullopt, std::nullopt);
}

}  // namespace zorvel::desktop
