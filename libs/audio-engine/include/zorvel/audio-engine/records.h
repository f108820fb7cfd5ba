#pragma once

// The voice engine's shared records: the settings it applies (Dsp,
// BusSettings, MixPolicy) and the reports it gives the page (VoiceEvent,
// AudioDevice, NetworkDiagnostics, MixerDiagnostics), with their JSON forms.
// Readers test types, not ranges: ranges are tested where values enter from
// the page.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"

namespace zorvel::audio_engine {

namespace json = base::json;

// What the winning bus does to lower-ranked buses; compared in this order.
enum class MixPolicy : std::uint8_t {
  Mix,        // "MIX": nothing
  Duck,       // "DUCK": lowered by the winner's duck_db
  Exclusive,  // "EXCLUSIVE": silenced
};

std::string_view to_string(MixPolicy policy);
// Exactly "MIX", "DUCK" or "EXCLUSIVE".
std::optional<MixPolicy> parse_mix_policy(std::string_view text);

// Processing of the captured voice and the lowering of playback while
// transmitting. Missing keys read as these defaults except `automatic_gain`
// and `gain`, which are required.
struct Dsp {
  bool noise_suppression = false;
  bool automatic_gain = true;
  float gain = 1.0f;                              // 0 to 3
  float voice_activation_threshold_db = -50.0f;   // -100 to 0
  bool tx_attenuation = false;
  float tx_attenuation_db = -12.0f;               // -60 to 0

  bool operator==(const Dsp&) const = default;
};

// How one network's audio is played; every key is required when read.
struct BusSettings {
  float gain = 1.0f;
  float pan = 0.0f;  // -1 (left) to 1 (right)
  bool muted = false;
  std::int32_t priority = 0;
  MixPolicy policy = MixPolicy::Mix;
  float duck_db = -12.0f;

  bool operator==(const BusSettings&) const = default;
};

// A network's room state for the page ("voice-state").
struct VoiceEvent {
  base::Uuid network_id;
  std::string state;  // "CONNECTED", "RECONNECTING" or "DISCONNECTED"
  std::vector<std::string> speakers;

  bool operator==(const VoiceEvent&) const = default;
};

// A capture or playback device of the sound server.
struct AudioDevice {
  std::string id;  // "pulse:" and the server's device name
  std::string name;
  bool input = false;

  bool operator==(const AudioDevice&) const = default;
};

// One network's connection state and media statistics.
struct NetworkDiagnostics {
  base::Uuid network_id;
  std::string state;
  std::uint8_t quality = 1;  // 1 (poor) to 3 (good)
  bool stats_available = false;
  std::uint64_t packets_received = 0;
  std::int64_t packets_lost = 0;
  double packet_loss_percent = 0.0;
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_sent = 0;
  double jitter_ms = 0.0;
  double jitter_buffer_ms = 0.0;
  std::uint64_t concealed_samples = 0;
  std::uint64_t concealment_events = 0;
  std::optional<double> rtt_ms;
  std::optional<double> available_incoming_kbps;
  std::optional<double> available_outgoing_kbps;

  bool operator==(const NetworkDiagnostics&) const = default;
};

// The mixer's buffer statistics.
struct MixerDiagnostics {
  std::uint64_t streams = 0;
  std::uint64_t ready_streams = 0;
  double buffered_ms_min = 0.0;
  double buffered_ms_max = 0.0;
  std::uint64_t underruns = 0;
  std::uint64_t dropped_samples = 0;
  bool deafen = false;

  bool operator==(const MixerDiagnostics&) const = default;
};

// Readers, used through json::read<T>. A MixPolicy is its name, or an object
// whose single key is the name and whose value is null. Dsp and BusSettings
// read from their object form or the array of their fields in declared order.
std::expected<MixPolicy, base::Error> read_json(const json::Value& value, std::type_identity<MixPolicy>);
std::expected<Dsp, base::Error> read_json(const json::Value& value, std::type_identity<Dsp>);
std::expected<BusSettings, base::Error> read_json(const json::Value& value, std::type_identity<BusSettings>);

// Writers, used through json::to_compact, to_pretty and to_value: keys in
// declared order in text.
void write_json(json::Writer& writer, MixPolicy policy);
void write_json(json::Writer& writer, const Dsp& dsp);
void write_json(json::Writer& writer, const BusSettings& bus);
void write_json(json::Writer& writer, const VoiceEvent& event);
void write_json(json::Writer& writer, const AudioDevice& device);
void write_json(json::Writer& writer, const NetworkDiagnostics& network);
void write_json(json::Writer& writer, const MixerDiagnostics& mixer);

}  // namespace zorvel::audio_engine
