#pragma once

// Everything the user sets, as one record: kept in memory by the native
// state, sent whole to the page and stored as the preferences file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "state/binding.h"
#include "state/overlay_options.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/base/error.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"
#include "zorvel/domain/ptt_mode.h"

namespace zorvel::desktop {

namespace json = base::json;

// The `overlay` value of a record without one.
std::string_view default_overlay_mode();  // "HIDDEN"

// The `overlay` value a record keeps: "HIDDEN" as it is, any shown mode as
// "STANDARD", the one shown mode of this platform.
std::string stored_overlay_mode(std::string_view mode);

struct Preferences {
  bool share_diagnostics = false;
  bool discord_presence = true;
  bool setup_completed = false;
  std::uint32_t schema_version = 1;
  std::string language = "en";
  std::optional<std::string> input;   // capture device id; none: the server's default
  std::optional<std::string> output;  // playback device id; none: the server's default
  domain::PttMode mode = domain::PttMode::Hold;
  bool voice_activation = false;
  std::optional<std::string> open_zorvel_token;
  bool network_change_sound = false;
  std::vector<Binding> bindings;
  // Keyed by the network record's "binding_key".
  std::unordered_map<std::string, audio_engine::BusSettings> network_settings;
  // Keyed by the participant's id as text.
  std::unordered_map<std::string, float> participant_volumes;
  bool legacy_config_imported = true;
  bool voice_level_calibrated = true;
  float radio_broadcast_volume = 1.0f;
  std::optional<base::Uuid> active_network;
  std::optional<base::Uuid> organization;
  std::optional<base::Uuid> operation;
  bool high_contrast = false;
  bool reduced_motion = false;
  bool compact = false;
  std::string overlay{default_overlay_mode()};  // "HIDDEN" or "STANDARD" once normalised
  OverlayOptions overlay_options;
  audio_engine::Dsp dsp;

  // The record of a fresh installation.
  static Preferences defaults() { return {}; }

  bool operator==(const Preferences&) const = default;
};

// The object form (unknown keys ignored) or the array of the 26 fields in
// declared order. Missing fields take the default record's values, except
// `legacy_config_imported` and `voice_level_calibrated`, which read false so
// that an older file gets its one-time migrations. No schema check here.
std::expected<Preferences, base::Error> read_json(const json::Value& value, std::type_identity<Preferences>);

// All 26 keys in declared order; absent optionals as null.
void write_json(json::Writer& writer, const Preferences& preferences);

// The bytes of a preferences file to a record: nothing when they are no JSON
// text, no record or not schema version 1. An object without
// "setup_completed" that names an organisation or holds bindings comes from
// a set-up installation, so its setup counts as completed.
std::optional<Preferences> decode_preferences(std::string_view bytes);

}  // namespace zorvel::desktop
