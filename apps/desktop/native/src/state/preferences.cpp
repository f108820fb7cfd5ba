#include "state/preferences.h"

#include <nlohmann/json.hpp>

namespace zorvel::desktop {
namespace {

using json::Value;
using json::field;
using P = Preferences;

constexpr auto kPreferences = json::record<P>(
    "Preferences", field("share_diagnostics", &P::share_diagnostics), field("discord_presence", &P::discord_presence),
    field("setup_completed", &P::setup_completed), field("schema_version", &P::schema_version),
    field("language", &P::language), field("input", &P::input), field("output", &P::output), field("mode", &P::mode),
    field("voice_activation", &P::voice_activation), field("open_zorvel_token", &P::open_zorvel_token),
    field("network_change_sound", &P::network_change_sound), field("bindings", &P::bindings),
    field("network_settings", &P::network_settings), field("participant_volumes", &P::participant_volumes),
    field("legacy_config_imported", &P::legacy_config_imported),
    field("voice_level_calibrated", &P::voice_level_calibrated),
    field("radio_broadcast_volume", &P::radio_broadcast_volume), field("active_network", &P::active_network),
    field("organization", &P::organization), field("operation", &P::operation),
    field("high_contrast", &P::high_contrast), field("reduced_motion", &P::reduced_motion),
    field("compact", &P::compact), field("overlay", &P::overlay), field("overlay_options", &P::overlay_options),
    field("dsp", &P::dsp));

// Whether an older file without "setup_completed" was written after setup.
bool setup_inferred(const Value& value) {
  if (!value.is_object() || value.contains("setup_completed")) return false;
  if (const auto organization = value.find("organization"); organization != value.end()) {
    if (!organization->is_null()) return true;
  }
  const auto bindings = value.find("bindings");
  return bindings != value.end() && bindings->is_array() && !bindings->empty();
}

}  // namespace

std::string_view default_overlay_mode() { return "HIDDEN"; }

std::string stored_overlay_mode(std::string_view mode) {
  return std::string(mode == default_overlay_mode() ? mode : "STANDARD");
}

std::expected<Preferences, base::Error> read_json(const Value& value, std::type_identity<Preferences>) {
  // Older files lack the migration flags: absent, they read false.
  Preferences initial = Preferences::defaults();
  initial.legacy_config_imported = false;
  initial.voice_level_calibrated = false;
  return json::read_fields(value, kPreferences, std::move(initial));
}

void write_json(json::Writer& w, const Preferences& p) { json::write_fields(w, p, kPreferences); }

std::optional<Preferences> decode_preferences(std::string_view bytes) {
  const auto value = json::parse(bytes);
  if (!value) return std::nullopt;
  const bool completed = setup_inferred(*value);
  auto preferences = json::read<Preferences>(*value);
  if (!preferences || preferences->schema_version != 1) return std::nullopt;
  if (completed) preferences->setup_completed = true;
  return std::move(*preferences);
}

}  // namespace zorvel::desktop
