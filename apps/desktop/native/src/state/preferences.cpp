#include "state/preferences.h"

#include <nlohmann/json.hpp>

namespace zorvel::desktop {
namespace {

using audio_engine::BusSettings;
using base::Uuid;
using json::Value;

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

std::expected<Preferences, base::Error> read_json(const Value& value, std::type_identity<Preferences>) {
  static constexpr json::FieldSpec fields[] = {
      {"share_diagnostics"},
      {"discord_presence"},
      {"setup_completed"},
      {"schema_version"},
      {"language"},
      {"input"},
      {"output"},
      {"mode"},
      {"voice_activation"},
      {"open_zorvel_token"},
      {"network_change_sound"},
      {"bindings"},
      {"network_settings"},
      {"participant_volumes"},
      {"legacy_config_imported"},
      {"voice_level_calibrated"},
      {"radio_broadcast_volume"},
      {"active_network"},
      {"organization"},
      {"operation"},
      {"high_contrast"},
      {"reduced_motion"},
      {"compact"},
      {"overlay"},
      {"overlay_options"},
      {"dsp"},
  };
  static constexpr json::RecordSpec spec{"Preferences", fields};

  Preferences p = Preferences::defaults();
  p.legacy_config_imported = false;
  p.voice_level_calibrated = false;
  auto done = json::read_record(value, spec, [&](std::size_t field, const Value& v) {
    using json::assign;
    using json::read;
    using Text = std::optional<std::string>;
    switch (field) {
      case 0: return assign(p.share_diagnostics, read<bool>(v));
      case 1: return assign(p.discord_presence, read<bool>(v));
      case 2: return assign(p.setup_completed, read<bool>(v));
      case 3: return assign(p.schema_version, read<std::uint32_t>(v));
      case 4: return assign(p.language, read<std::string>(v));
      case 5: return assign(p.input, read<Text>(v));
      case 6: return assign(p.output, read<Text>(v));
      case 7: return assign(p.mode, read<domain::PttMode>(v));
      case 8: return assign(p.voice_activation, read<bool>(v));
      case 9: return assign(p.open_zorvel_token, read<Text>(v));
      case 10: return assign(p.network_change_sound, read<bool>(v));
      case 11: return assign(p.bindings, read<std::vector<Binding>>(v));
      case 12: return assign(p.network_settings, read<std::unordered_map<std::string, BusSettings>>(v));
      case 13: return assign(p.participant_volumes, read<std::unordered_map<std::string, float>>(v));
      case 14: return assign(p.legacy_config_imported, read<bool>(v));
      case 15: return assign(p.voice_level_calibrated, read<bool>(v));
      case 16: return assign(p.radio_broadcast_volume, read<float>(v));
      case 17: return assign(p.active_network, read<std::optional<Uuid>>(v));
      case 18: return assign(p.organization, read<std::optional<Uuid>>(v));
      case 19: return assign(p.operation, read<std::optional<Uuid>>(v));
      case 20: return assign(p.high_contrast, read<bool>(v));
      case 21: return assign(p.reduced_motion, read<bool>(v));
      case 22: return assign(p.compact, read<bool>(v));
      case 23: return assign(p.overlay, read<std::string>(v));
      case 24: return assign(p.overlay_options, read<OverlayOptions>(v));
      default: return assign(p.dsp, read<audio_engine::Dsp>(v));
    }
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return p;
}

void write_json(json::Writer& w, const Preferences& p) {
  w.begin_object();
  w.field("share_diagnostics", p.share_diagnostics);
  w.field("discord_presence", p.discord_presence);
  w.field("setup_completed", p.setup_completed);
  w.field("schema_version", p.schema_version);
  w.field("language", p.language);
  w.field("input", p.input);
  w.field("output", p.output);
  w.field("mode", p.mode);
  w.field("voice_activation", p.voice_activation);
  w.field("open_zorvel_token", p.open_zorvel_token);
  w.field("network_change_sound", p.network_change_sound);
  w.field("bindings", p.bindings);
  w.field("network_settings", p.network_settings);
  w.field("participant_volumes", p.participant_volumes);
  w.field("legacy_config_imported", p.legacy_config_imported);
  w.field("voice_level_calibrated", p.voice_level_calibrated);
  w.field("radio_broadcast_volume", p.radio_broadcast_volume);
  w.field("active_network", p.active_network);
  w.field("organization", p.organization);
  w.field("operation", p.operation);
  w.field("high_contrast", p.high_contrast);
  w.field("reduced_motion", p.reduced_motion);
  w.field("compact", p.compact);
  w.field("overlay", p.overlay);
  w.field("overlay_options", p.overlay_options);
  w.field("dsp", p.dsp);
  w.end_object();
}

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
