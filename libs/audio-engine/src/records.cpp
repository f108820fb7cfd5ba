#include "zorvel/audio-engine/records.h"

#include <nlohmann/json.hpp>

namespace zorvel::audio_engine {
namespace {

using base::Error;
using json::FieldSpec;
using json::RecordSpec;
using json::Value;
using json::assign;

constexpr std::string_view policy_names = R"(one of "MIX", "DUCK", "EXCLUSIVE")";

}  // namespace

std::string_view to_string(MixPolicy policy) {
  switch (policy) {
    case MixPolicy::Duck:
      return "DUCK";
    case MixPolicy::Exclusive:
      return "EXCLUSIVE";
    case MixPolicy::Mix:
      break;
  }
  return "MIX";
}

std::optional<MixPolicy> parse_mix_policy(std::string_view text) {
  if (text == "MIX") return MixPolicy::Mix;
  if (text == "DUCK") return MixPolicy::Duck;
  if (text == "EXCLUSIVE") return MixPolicy::Exclusive;
  return std::nullopt;
}

std::expected<MixPolicy, Error> read_json(const Value& value, std::type_identity<MixPolicy>) {
  if (value.is_string()) {
    auto policy = parse_mix_policy(value.get_ref<const std::string&>());
    if (!policy) return std::unexpected(json::value_error(value, policy_names));
    return *policy;
  }
  if (value.is_object()) {
    // The name as the single key of an object, with no content.
    if (value.size() != 1) {
      return std::unexpected(json::value_error(value, "a policy name or an object with exactly one key"));
    }
    const auto member = value.begin();
    auto policy = parse_mix_policy(member.key());
    if (!policy) {
      return std::unexpected(json::value_error(Value(member.key()), policy_names));
    }
    if (!member.value().is_null()) {
      return std::unexpected(json::nested(json::type_error(member.value(), "null"), std::string_view(member.key())));
    }
    return *policy;
  }
  return std::unexpected(json::type_error(value, policy_names));
}

std::expected<Dsp, Error> read_json(const Value& value, std::type_identity<Dsp>) {
  static constexpr FieldSpec fields[] = {
      {"noise_suppression"}, {"automatic_gain", true}, {"gain", true},
      {"voice_activation_threshold_db"}, {"tx_attenuation"}, {"tx_attenuation_db"},
  };
  static constexpr RecordSpec spec{"Dsp", fields};
  Dsp dsp;
  auto done = json::read_record(value, spec, [&](std::size_t field, const Value& v) -> std::expected<void, Error> {
    switch (field) {
      case 0: return assign(dsp.noise_suppression, json::read_bool(v));
      case 1: return assign(dsp.automatic_gain, json::read_bool(v));
      case 2: return assign(dsp.gain, json::read_f32(v));
      case 3: return assign(dsp.voice_activation_threshold_db, json::read_f32(v));
      case 4: return assign(dsp.tx_attenuation, json::read_bool(v));
      default: return assign(dsp.tx_attenuation_db, json::read_f32(v));
    }
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return dsp;
}

std::expected<BusSettings, Error> read_json(const Value& value, std::type_identity<BusSettings>) {
  static constexpr FieldSpec fields[] = {
      {"gain", true}, {"pan", true}, {"muted", true}, {"priority", true}, {"policy", true}, {"duck_db", true},
  };
  static constexpr RecordSpec spec{"BusSettings", fields};
  BusSettings bus;
  auto done = json::read_record(value, spec, [&](std::size_t field, const Value& v) -> std::expected<void, Error> {
    switch (field) {
      case 0: return assign(bus.gain, json::read_f32(v));
      case 1: return assign(bus.pan, json::read_f32(v));
      case 2: return assign(bus.muted, json::read_bool(v));
      case 3: return assign(bus.priority, json::read<std::int32_t>(v));
      case 4: return assign(bus.policy, json::read<MixPolicy>(v));
      default: return assign(bus.duck_db, json::read_f32(v));
    }
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return bus;
}

void write_json(json::Writer& w, MixPolicy policy) { w.string(to_string(policy)); }

void write_json(json::Writer& w, const Dsp& dsp) {
  w.begin_object();
  w.field("noise_suppression", dsp.noise_suppression);
  w.field("automatic_gain", dsp.automatic_gain);
  w.field("gain", dsp.gain);
  w.field("voice_activation_threshold_db", dsp.voice_activation_threshold_db);
  w.field("tx_attenuation", dsp.tx_attenuation);
  w.field("tx_attenuation_db", dsp.tx_attenuation_db);
  w.end_object();
}

void write_json(json::Writer& w, const BusSettings& bus) {
  w.begin_object();
  w.field("gain", bus.gain);
  w.field("pan", bus.pan);
  w.field("muted", bus.muted);
  w.field("priority", bus.priority);
  w.field("policy", bus.policy);
  w.field("duck_db", bus.duck_db);
  w.end_object();
}

void write_json(json::Writer& w, const VoiceEvent& event) {
  w.begin_object();
  w.field("network_id", event.network_id);
  w.field("state", event.state);
  w.field("speakers", event.speakers);
  w.end_object();
}

void write_json(json::Writer& w, const AudioDevice& device) {
  w.begin_object();
  w.field("id", device.id);
  w.field("name", device.name);
  w.field("input", device.input);
  w.end_object();
}

void write_json(json::Writer& w, const NetworkDiagnostics& n) {
  w.begin_object();
  w.field("network_id", n.network_id);
  w.field("state", n.state);
  w.field("quality", n.quality);
  w.field("stats_available", n.stats_available);
  w.field("packets_received", n.packets_received);
  w.field("packets_lost", n.packets_lost);
  w.field("packet_loss_percent", n.packet_loss_percent);
  w.field("packets_sent", n.packets_sent);
  w.field("bytes_received", n.bytes_received);
  w.field("bytes_sent", n.bytes_sent);
  w.field("jitter_ms", n.jitter_ms);
  w.field("jitter_buffer_ms", n.jitter_buffer_ms);
  w.field("concealed_samples", n.concealed_samples);
  w.field("concealment_events", n.concealment_events);
  w.field("rtt_ms", n.rtt_ms);
  w.field("available_incoming_kbps", n.available_incoming_kbps);
  w.field("available_outgoing_kbps", n.available_outgoing_kbps);
  w.end_object();
}

void write_json(json::Writer& w, const MixerDiagnostics& m) {
  w.begin_object();
  w.field("streams", m.streams);
  w.field("ready_streams", m.ready_streams);
  w.field("buffered_ms_min", m.buffered_ms_min);
  w.field("buffered_ms_max", m.buffered_ms_max);
  w.field("underruns", m.underruns);
  w.field("dropped_samples", m.dropped_samples);
  w.field("deafen", m.deafen);
  w.end_object();
}

}  // namespace zorvel::audio_engine
