// The access-loss reset: back to a signed-in user who has chosen nothing.
#include <nlohmann/json.hpp>

#include "state/native.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/rooms.h"
#include "zorvel/base/runtime.h"

namespace zorvel::desktop {

boost::asio::awaitable<std::expected<void, base::Error>> Native::clear_client_organization(
    std::optional<base::Uuid> organization, std::optional<std::string> code) {
  auto still_for = [&](const Preferences& p) { return p.organization == organization; };
  if (!preferences.with(still_for)) co_return std::expected<void, base::Error>{};

  if (engine) co_await audio_engine::native::disconnect_all(engine);
  if (radio) co_await radio->stop_local();
  connections.with([](auto& map) { map.clear(); });
  networks.with([](auto& list) { list.clear(); });
  network_list.with([](auto& list) { list.clear(); });
  ptt.with([](domain::Ptt& state) { state.stop(); });
  if (engine) {
    engine->set_voice_target(std::nullopt);
    engine->set_target(std::nullopt);
  }

  // The preferences were not held while the rooms went: the user may have
  // chosen another organisation meanwhile, which this reset must not undo.
  std::optional<base::Uuid> stored;
  std::optional<Preferences> copy = preferences.with([&](Preferences& p) -> std::optional<Preferences> {
    if (!still_for(p)) return std::nullopt;
    stored = p.organization;
    p.organization.reset();
    p.operation.reset();
    p.active_network.reset();
    p.open_zorvel_token.reset();
    return p;
  });
  if (!copy) co_return std::expected<void, base::Error>{};

  emit("preferences-updated", base::json::to_compact(*copy));
  organization_name.set(std::string());
  speakers.with([](auto& map) { map.clear(); });
  emit("networks-updated", "[]");
  emit("ptt-state", "null");
  emit("control-state", "\"OFFLINE\"");
  if (code) {
    nlohmann::ordered_json denied;
    denied["code"] = *code;
    denied["organization_id"] = stored ? nlohmann::ordered_json(stored->to_string()) : nlohmann::ordered_json(nullptr);
    emit("organization-access-denied", denied.dump());
  }
  // A synced file write: kept off the runtime's own threads.
  auto write = [this] { return save_preferences(); };
  co_return co_await base::Runtime::get().spawn_blocking(std::move(write));
}

}  // namespace zorvel::desktop
