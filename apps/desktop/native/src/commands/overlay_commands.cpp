#include "commands/overlay_commands.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "commands/preferences_commands.h"
#include "overlay/reachable.h"
#include "overlay/visibility.h"
#include "state/native.h"
#include "state/setting_ranges.h"
#include "zorvel/audio-engine/diagnostics.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/runtime.h"

namespace zorvel::desktop::overlay_commands {
namespace {

CommandResult invalid() {
  return std::unexpected(base::Error(std::string(preferences_commands::kInvalidPreferences)));
}

// The ranges `save_preferences` keeps: options outside them, once stored,
// would make every later save of the whole record fail.
bool savable(const OverlayOptions& o) {
  return kOverlayWidth.holds(o.width) && kOverlayHeight.holds(o.height) && kOverlayTextScale.holds(o.text_scale);
}

// Copied under the lock, emitted after it: a listener may take the lock again.
void announce(Native& native) {
  const std::string payload = json::to_compact(native.preferences.get());
  native.emit("preferences-updated", payload);
}

boost::asio::awaitable<CommandResult> save_position(std::shared_ptr<Native> native) {
  // A synced file write: kept off the GTK thread and the runtime's own.
  auto write = [native] { return native->save_preferences(); };
  auto saved = co_await base::Runtime::get().spawn_blocking(std::move(write));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  announce(*native);
  co_return null_result();
}

}  // namespace

CommandResult overlay(std::shared_ptr<Native> native, const std::string& mode, bool locked,
                      const std::optional<OverlayOptions>& options) {
  if (options) {
    if (!savable(*options)) return invalid();
    native->preferences.with([&](Preferences& p) {
      p.overlay_options = *options;
      p.overlay_options.locked = locked;
    });
  }
  return from_void(overlay::show(mode, native, locked));
}

CommandResult overlay_snapshot(Native& native) {
  namespace nl = nlohmann;
  nl::json speakers = nl::json::object();
  for (const auto& [id, names] : native.speakers.get()) speakers[id.to_string()] = names;
  const std::string organization = native.organization_name.get();
  const std::string user = native.user_name.get();
  const std::vector<base::json::Value> networks = native.network_list.get();
  const Preferences preferences = native.preferences.get();

  std::optional<base::Uuid> transmitting;
  std::uint32_t quality = 1;
  if (native.engine) {
    transmitting = native.engine->transmitting_target();
    quality = audio_engine::native::connection_quality(*native.engine);
  }
  nl::json reply = {
      {"local_user", user},
      {"networks", networks},
      {"organization", organization},
      {"preferences", json::to_value(preferences)},
      {"quality", quality},
      {"speakers", std::move(speakers)},
      {"transmitting", transmitting ? nl::json(transmitting->to_string()) : nl::json(nullptr)},
  };
  return reply.dump(-1, ' ', false, nl::json::error_handler_t::replace);
}

InlineReply overlay_position(std::shared_ptr<Native> native, std::int32_t x, std::int32_t y) {
  const overlay::Position kept = overlay::reachable_on_screen(x, y);
  native->preferences.with([&](Preferences& p) {
    p.overlay_options.x = kept.x;
    p.overlay_options.y = kept.y;
  });
  return save_position(std::move(native));
}

CommandResult overlay_dimensions(Native& native, double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return invalid();
  const bool changed = native.preferences.with([&](Preferences& p) {
    if (p.overlay_options.locked) return false;
    p.overlay_options.width = kOverlayWidth.clamp(width);
    p.overlay_options.height = kOverlayHeight.clamp(height);
    return true;
  });
  if (changed) announce(native);
  return null_result();
}

CommandResult overlay_content_height(Native&, double height) {
  if (!std::isfinite(height)) return invalid();
  return null_result();
}

}  // namespace zorvel::desktop::overlay_commands
