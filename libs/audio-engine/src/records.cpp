#include "zorvel/audio-engine/records.h"

#include <nlohmann/json.hpp>

namespace zorvel::audio_engine {
namespace {

using base::Error;
using json::Value;
using json::field;
using json::required;

constexpr auto kPolicyNames = json::enum_names<MixPolicy>({
    {MixPolicy::Mix, "MIX"},
    {MixPolicy::Duck, "DUCK"},
    {MixPolicy::Exclusive, "EXCLUSIVE"},
});

constexpr auto kDsp = json::record<Dsp>(
    "Dsp", field("noise_suppression", &Dsp::noise_suppression), required("automatic_gain", &Dsp::automatic_gain),
    required("gain", &Dsp::gain), field("voice_activation_threshold_db", &Dsp::voice_activation_threshold_db),
    field("tx_attenuation", &Dsp::tx_attenuation), field("tx_attenuation_db", &Dsp::tx_attenuation_db));

constexpr auto kBusSettings = json::record<BusSettings>(
    "BusSettings", required("gain", &BusSettings::gain), required("pan", &BusSettings::pan),
    required("muted", &BusSettings::muted), required("priority", &BusSettings::priority),
    required("policy", &BusSettings::policy), required("duck_db", &BusSettings::duck_db));

constexpr auto kVoiceEvent = json::record<VoiceEvent>("VoiceEvent", field("network_id", &VoiceEvent::network_id),
                                                      field("state", &VoiceEvent::state),
                                                      field("speakers", &VoiceEvent::speakers));

constexpr auto kAudioDevice = json::record<AudioDevice>("AudioDevice", field("id", &AudioDevice::id),
                                                        field("name", &AudioDevice::name),
                                                        field("input", &AudioDevice::input));

using Network = NetworkDiagnostics;
constexpr auto kNetworkDiagnostics = json::record<Network>(
    "NetworkDiagnostics", field("network_id", &Network::network_id), field("state", &Network::state),
    field("quality", &Network::quality), field("stats_available", &Network::stats_available),
    field("packets_received", &Network::packets_received), field("packets_lost", &Network::packets_lost),
    field("packet_loss_percent", &Network::packet_loss_percent), field("packets_sent", &Network::packets_sent),
    field("bytes_received", &Network::bytes_received), field("bytes_sent", &Network::bytes_sent),
    field("jitter_ms", &Network::jitter_ms), field("jitter_buffer_ms", &Network::jitter_buffer_ms),
    field("concealed_samples", &Network::concealed_samples),
    field("concealment_events", &Network::concealment_events), field("rtt_ms", &Network::rtt_ms),
    field("available_incoming_kbps", &Network::available_incoming_kbps),
    field("available_outgoing_kbps", &Network::available_outgoing_kbps));

using MixerDiag = MixerDiagnostics;
constexpr auto kMixerDiagnostics = json::record<MixerDiag>(
    "MixerDiagnostics", field("streams", &MixerDiag::streams), field("ready_streams", &MixerDiag::ready_streams),
    field("buffered_ms_min", &MixerDiag::buffered_ms_min), field("buffered_ms_max", &MixerDiag::buffered_ms_max),
    field("underruns", &MixerDiag::underruns), field("dropped_samples", &MixerDiag::dropped_samples),
    field("deafen", &MixerDiag::deafen));

}  // namespace

std::string_view to_string(MixPolicy policy) { return kPolicyNames.name(policy); }

std::optional<MixPolicy> parse_mix_policy(std::string_view text) { return kPolicyNames.parse(text); }

std::expected<MixPolicy, Error> read_json(const Value& value, std::type_identity<MixPolicy>) {
  if (!value.is_object()) return json::read_name(value, kPolicyNames);
  // The name as the single key of an object, with no content.
  if (value.size() != 1) {
    return std::unexpected(json::value_error(value, "a policy name or an object with exactly one key"));
  }
  const auto member = value.begin();
  auto policy = parse_mix_policy(member.key());
  if (!policy) return std::unexpected(json::value_error(Value(member.key()), kPolicyNames.one_of()));
  if (!member.value().is_null()) {
    return std::unexpected(json::nested(json::type_error(member.value(), "null"), std::string_view(member.key())));
  }
  return *policy;
}

std::expected<Dsp, Error> read_json(const Value& value, std::type_identity<Dsp>) {
  return json::read_fields(value, kDsp);
}

std::expected<BusSettings, Error> read_json(const Value& value, std::type_identity<BusSettings>) {
  return json::read_fields(value, kBusSettings);
}

void write_json(json::Writer& w, MixPolicy policy) { w.string(to_string(policy)); }
void write_json(json::Writer& w, const Dsp& dsp) { json::write_fields(w, dsp, kDsp); }
void write_json(json::Writer& w, const BusSettings& bus) { json::write_fields(w, bus, kBusSettings); }
void write_json(json::Writer& w, const VoiceEvent& event) { json::write_fields(w, event, kVoiceEvent); }
void write_json(json::Writer& w, const AudioDevice& device) { json::write_fields(w, device, kAudioDevice); }
void write_json(json::Writer& w, const NetworkDiagnostics& n) { json::write_fields(w, n, kNetworkDiagnostics); }
void write_json(json::Writer& w, const MixerDiagnostics& m) { json::write_fields(w, m, kMixerDiagnostics); }

}  // namespace zorvel::audio_engine
