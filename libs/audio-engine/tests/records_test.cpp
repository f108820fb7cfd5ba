#include "zorvel/audio-engine/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorvel::audio_engine {
namespace {

using json::Value;

// The compact text of the record read from `text`, or "!" and the error
// code and message.
template <class T>
std::string read_as(std::string_view text) {
  const auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  const auto record = json::read<T>(*value);
  if (!record) return "!" + record.error().code + " " + record.error().message;
  return json::to_compact(*record);
}

constexpr std::string_view default_dsp =
    R"({"noise_suppression":false,"automatic_gain":true,"gain":1.0,"voice_activation_threshold_db":-50.0,"tx_attenuation":false,"tx_attenuation_db":-12.0})";

TEST(Dsp, ReadsObjectAndSequenceForms) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"automatic_gain": true, "gain": 1})", default_dsp},
      {R"({"gain": 0.92, "automatic_gain": false, "voice_activation_threshold_db": -42.3, "other": [1]})",
       R"({"noise_suppression":false,"automatic_gain":false,"gain":0.92,"voice_activation_threshold_db":-42.3,"tx_attenuation":false,"tx_attenuation_db":-12.0})"},
      {R"([false, true, 1.5])",
       R"({"noise_suppression":false,"automatic_gain":true,"gain":1.5,"voice_activation_threshold_db":-50.0,"tx_attenuation":false,"tx_attenuation_db":-12.0})"},
      {R"([true, true, 2, -40, true, -20])",
       R"({"noise_suppression":true,"automatic_gain":true,"gain":2.0,"voice_activation_threshold_db":-40.0,"tx_attenuation":true,"tx_attenuation_db":-20.0})"},
      // ranges are not the reader's business
      {R"({"automatic_gain": true, "gain": 99, "tx_attenuation_db": 5})",
       R"({"noise_suppression":false,"automatic_gain":true,"gain":99.0,"voice_activation_threshold_db":-50.0,"tx_attenuation":false,"tx_attenuation_db":5.0})"},
      {R"({"gain": 1})", R"(!missing_field missing field "automatic_gain")"},
      {R"({})", R"(!missing_field missing field "automatic_gain")"},
      {R"({"automatic_gain": true})", R"(!missing_field missing field "gain")"},
      {R"({"automatic_gain": true, "gain": null})",
       "!invalid_type at gain: invalid type: found null, expected a number"},
      {R"({"automatic_gain": true, "gain": "1"})",
       R"(!invalid_type at gain: invalid type: found string "1", expected a number)"},
      {R"({"automatic_gain": 1, "gain": 1})",
       "!invalid_type at automatic_gain: invalid type: found integer 1, expected a boolean"},
      {R"({"automatic_gain": true, "gain": 1e39})",
       "!invalid_value at gain: invalid value: found floating-point number 1e+39, expected a number within the 32-bit float range"},
      {"[]",
       "!invalid_length invalid length: found array of 0 elements, expected at least 2 elements: field 2 (automatic_gain) is required"},
      {"[false]",
       "!invalid_length invalid length: found array of 1 element, expected at least 2 elements: field 2 (automatic_gain) is required"},
      {"[false, true]",
       "!invalid_length invalid length: found array of 2 elements, expected at least 3 elements: field 3 (gain) is required"},
      {"[false, true, 1, -50, false, -12, 0]",
       "!invalid_length invalid length: found array of 7 elements, expected at most 6 elements"},
      {"[false, true, 1, null]", "!invalid_type at [3]: invalid type: found null, expected a number"},
      {"null", "!invalid_type invalid type: found null, expected a Dsp object or array"},
      {R"("dsp")", R"(!invalid_type invalid type: found string "dsp", expected a Dsp object or array)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_as<Dsp>(c.input), c.expected) << c.input;
}

TEST(BusSettings, EveryFieldIsRequired) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"gain":1,"pan":0,"muted":false,"priority":0,"policy":"MIX","duck_db":-12})",
       R"({"gain":1.0,"pan":0.0,"muted":false,"priority":0,"policy":"MIX","duck_db":-12.0})"},
      {R"({"duck_db":-6.5,"policy":{"DUCK":null},"priority":-3,"muted":true,"pan":-0.25,"gain":0.1})",
       R"({"gain":0.1,"pan":-0.25,"muted":true,"priority":-3,"policy":"DUCK","duck_db":-6.5})"},
      {R"([2, 1, false, 2147483647, "EXCLUSIVE", 0])",
       R"({"gain":2.0,"pan":1.0,"muted":false,"priority":2147483647,"policy":"EXCLUSIVE","duck_db":0.0})"},
      {R"({"gain":1,"pan":0,"muted":false,"priority":0,"policy":"MIX"})",
       R"(!missing_field missing field "duck_db")"},
      {R"({"pan":0})", R"(!missing_field missing field "gain")"},
      {R"({"gain":1,"pan":0,"muted":false,"priority":1.5,"policy":"MIX","duck_db":-12})",
       "!invalid_type at priority: invalid type: found floating-point number 1.5, expected an integer from -2147483648 to 2147483647"},
      {R"({"gain":1,"pan":0,"muted":false,"priority":2147483648,"policy":"MIX","duck_db":-12})",
       "!invalid_value at priority: invalid value: found integer 2147483648, expected an integer from -2147483648 to 2147483647"},
      {R"({"gain":1,"pan":0,"muted":false,"priority":0,"policy":"mix","duck_db":-12})",
       R"(!invalid_value at policy: invalid value: found string "mix", expected one of "MIX", "DUCK", "EXCLUSIVE")"},
      {R"({"gain":1,"pan":0,"muted":null,"priority":0,"policy":"MIX","duck_db":-12})",
       "!invalid_type at muted: invalid type: found null, expected a boolean"},
      {R"([1, 0, false, 0, "MIX"])",
       "!invalid_length invalid length: found array of 5 elements, expected at least 6 elements: field 6 (duck_db) is required"},
      {R"([1, 0, false, 0, "MIX", -12, 0])",
       "!invalid_length invalid length: found array of 7 elements, expected at most 6 elements"},
      {"5", "!invalid_type invalid type: found integer 5, expected a BusSettings object or array"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_as<BusSettings>(c.input), c.expected) << c.input;
}

TEST(MixPolicy, ReadsANameOrASingleKeyObject) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"("MIX")", R"("MIX")"},
      {R"("DUCK")", R"("DUCK")"},
      {R"("EXCLUSIVE")", R"("EXCLUSIVE")"},
      {R"({"DUCK":null})", R"("DUCK")"},
      {R"({"EXCLUSIVE":null})", R"("EXCLUSIVE")"},
      {R"("mix")", R"(!invalid_value invalid value: found string "mix", expected one of "MIX", "DUCK", "EXCLUSIVE")"},
      {R"("")", R"(!invalid_value invalid value: found string "", expected one of "MIX", "DUCK", "EXCLUSIVE")"},
      {R"({"DUCK":1})", "!invalid_type at DUCK: invalid type: found integer 1, expected null"},
      {R"({"DUCK":{}})", "!invalid_type at DUCK: invalid type: found empty object, expected null"},
      {R"({"duck":null})", R"(!invalid_value invalid value: found string "duck", expected one of "MIX", "DUCK", "EXCLUSIVE")"},
      {"{}", "!invalid_value invalid value: found empty object, expected a policy name or an object with exactly one key"},
      {R"({"DUCK":null,"MIX":null})",
       "!invalid_value invalid value: found object, expected a policy name or an object with exactly one key"},
      {"0", R"(!invalid_type invalid type: found integer 0, expected one of "MIX", "DUCK", "EXCLUSIVE")"},
      {"null", R"(!invalid_type invalid type: found null, expected one of "MIX", "DUCK", "EXCLUSIVE")"},
      {R"(["DUCK"])", R"(!invalid_type invalid type: found array of 1 element, expected one of "MIX", "DUCK", "EXCLUSIVE")"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_as<MixPolicy>(c.input), c.expected) << c.input;
}

TEST(SettingsRecords, WrittenTextReadsBackEqual) {
  const Dsp dsps[] = {
      Dsp{},
      Dsp{true, false, 0.1f, -42.3f, true, -59.99f},
      Dsp{false, true, 3.0f, -100.0f, false, 0.0f},
      Dsp{false, true, 1e-7f, -1e-30f, true, 3.4028235e38f},
      Dsp{false, true, 7.038531e-26f, -7.038531e-26f, true, 1.4e-45f},
  };
  for (const Dsp& dsp : dsps) {
    for (const std::string& text : {json::to_compact(dsp), json::to_pretty(dsp), json::to_compact(json::to_value(dsp))}) {
      const auto back = json::read<Dsp>(*json::parse(text));
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(*back, dsp) << text;
    }
  }
  const BusSettings buses[] = {
      BusSettings{},
      BusSettings{0.3f, -1.0f, true, -2147483647 - 1, MixPolicy::Duck, -6.1f},
      BusSettings{6.0f, 0.7f, false, 2147483647, MixPolicy::Exclusive, -60.0f},
  };
  for (const BusSettings& bus : buses) {
    for (const std::string& text : {json::to_compact(bus), json::to_pretty(bus), json::to_compact(json::to_value(bus))}) {
      const auto back = json::read<BusSettings>(*json::parse(text));
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(*back, bus) << text;
    }
  }
}

TEST(SettingsRecords, JsonValuesSortKeysAndWidenFloatsExactly) {
  Dsp dsp;
  EXPECT_EQ(json::to_compact(json::to_value(dsp)),
            R"({"automatic_gain":true,"gain":1.0,"noise_suppression":false,"tx_attenuation":false,"tx_attenuation_db":-12.0,"voice_activation_threshold_db":-50.0})");
  dsp.voice_activation_threshold_db = -42.3f;
  dsp.gain = 0.1f;
  const Value value = json::to_value(dsp);
  EXPECT_EQ(value["voice_activation_threshold_db"].get<double>(), static_cast<double>(-42.3f));
  EXPECT_EQ(json::to_compact(value["gain"]), "0.10000000149011612");
  EXPECT_EQ(json::to_compact(dsp),
            R"({"noise_suppression":false,"automatic_gain":true,"gain":0.1,"voice_activation_threshold_db":-42.3,"tx_attenuation":false,"tx_attenuation_db":-12.0})");

  EXPECT_EQ(json::to_compact(json::to_value(BusSettings{})),
            R"({"duck_db":-12.0,"gain":1.0,"muted":false,"pan":0.0,"policy":"MIX","priority":0})");
}

TEST(SettingsRecords, PrettyTextHasTwoSpaceIndentationAndNoTrailingNewline) {
  EXPECT_EQ(json::to_pretty(BusSettings{}),
            "{\n"
            "  \"gain\": 1.0,\n"
            "  \"pan\": 0.0,\n"
            "  \"muted\": false,\n"
            "  \"priority\": 0,\n"
            "  \"policy\": \"MIX\",\n"
            "  \"duck_db\": -12.0\n"
            "}");
}

const base::Uuid kNetwork = *base::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");

TEST(ReportRecords, VoiceEventAndAudioDeviceTextKeepDeclaredOrder) {
  EXPECT_EQ(json::to_compact(VoiceEvent{kNetwork, "CONNECTED", {}}),
            R"({"network_id":"0f8fad5b-d9cb-469f-a165-70867728950e","state":"CONNECTED","speakers":[]})");
  EXPECT_EQ(json::to_compact(VoiceEvent{kNetwork, "RECONNECTING", {"Ana", "B\"o"}}),
            R"({"network_id":"0f8fad5b-d9cb-469f-a165-70867728950e","state":"RECONNECTING","speakers":["Ana","B\"o"]})");
  EXPECT_EQ(json::to_compact(AudioDevice{"pulse:ci_mic", "CI microphone", true}),
            R"({"id":"pulse:ci_mic","name":"CI microphone","input":true})");
}

TEST(ReportRecords, DiagnosticsAreJsonValuesWithSortedKeys) {
  NetworkDiagnostics none;
  none.network_id = kNetwork;
  none.state = "CONNECTED";
  none.quality = 3;
  EXPECT_EQ(json::to_compact(json::to_value(none)),
            R"({"available_incoming_kbps":null,"available_outgoing_kbps":null,"bytes_received":0,"bytes_sent":0,)"
            R"("concealed_samples":0,"concealment_events":0,"jitter_buffer_ms":0.0,"jitter_ms":0.0,)"
            R"("network_id":"0f8fad5b-d9cb-469f-a165-70867728950e","packet_loss_percent":0.0,"packets_lost":0,)"
            R"("packets_received":0,"packets_sent":0,"quality":3,"rtt_ms":null,"state":"CONNECTED","stats_available":false})");

  NetworkDiagnostics full = none;
  full.stats_available = true;
  full.packets_received = 18446744073709551615ull;
  full.packets_lost = -1;
  full.packet_loss_percent = 2.5;
  full.jitter_ms = std::numeric_limits<double>::quiet_NaN();
  full.rtt_ms = 41.75;
  full.available_outgoing_kbps = 32.0;
  const Value value = json::to_value(full);
  EXPECT_EQ(value["packets_received"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(value["packets_lost"].get<std::int64_t>(), -1);
  EXPECT_TRUE(value["jitter_ms"].is_null());
  EXPECT_EQ(json::to_compact(value["rtt_ms"]), "41.75");
  EXPECT_EQ(json::to_compact(value["available_outgoing_kbps"]), "32.0");

  EXPECT_EQ(json::to_compact(json::to_value(MixerDiagnostics{2, 1, 12.5, 40.0, 3, 480, true})),
            R"({"buffered_ms_max":40.0,"buffered_ms_min":12.5,"deafen":true,"dropped_samples":480,"ready_streams":1,"streams":2,"underruns":3})");
}

}  // namespace
}  // namespace zorvel::audio_engine
