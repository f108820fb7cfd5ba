#include "state/preferences.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorvel::desktop {
namespace {

using audio_engine::BusSettings;
using audio_engine::MixPolicy;
using base::Uuid;

constexpr std::string_view organization_text = "0f8fad5b-d9cb-469f-a165-70867728950e";

constexpr std::string_view default_compact =
    R"({"share_diagnostics":false,"discord_presence":true,"setup_completed":false,"schema_version":1,)"
    R"("language":"en","input":null,"output":null,"mode":"HOLD","voice_activation":false,)"
    R"("open_zorvel_token":null,"network_change_sound":false,"bindings":[],"network_settings":{},)"
    R"("participant_volumes":{},"legacy_config_imported":true,"voice_level_calibrated":true,)"
    R"("radio_broadcast_volume":1.0,"active_network":null,"organization":null,"operation":null,)"
    R"("high_contrast":false,"reduced_motion":false,"compact":false,"overlay":"HIDDEN",)"
    R"("overlay_options":{"locked":true,"width":380.0,"height":260.0,"text_scale":1.0,"opacity":0.92,)"
    R"("x":24,"y":24,"background":"#10181e","show_background":true,"text":"#f3efe4","border":"#e5c572",)"
    R"("show_border":true,"font":"sans"},)"
    R"("dsp":{"noise_suppression":false,"automatic_gain":true,"gain":1.0,)"
    R"("voice_activation_threshold_db":-50.0,"tx_attenuation":false,"tx_attenuation_db":-12.0}})";

std::expected<Preferences, base::Error> parse_preferences(std::string_view text) {
  const auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  if (!value) return std::unexpected(value.error());
  return json::read<Preferences>(*value);
}

// The default record as a file without the two migration markers reads.
Preferences unmigrated() {
  Preferences p = Preferences::defaults();
  p.legacy_config_imported = false;
  p.voice_level_calibrated = false;
  return p;
}

// A record with every field away from its default.
Preferences rich() {
  Preferences p;
  p.share_diagnostics = true;
  p.discord_presence = false;
  p.setup_completed = true;
  p.language = "fr";
  p.input = "pulse:alsa_input.usb-Mic";
  p.output = "";
  p.mode = domain::PttMode::Toggle;
  p.voice_activation = true;
  p.open_zorvel_token = "tok_\xc3\xa9\n";
  p.network_change_sound = true;
  p.bindings = {{"kbd", 57, "common", {29}, {"LEFTCTRL"}, std::nullopt, "Keyboard", "SPACE"},
                {"pad", 304, "alpha", {}, {}, "A", std::nullopt, std::nullopt}};
  p.network_settings = {{"alpha", BusSettings{0.5f, -0.3f, true, 2, MixPolicy::Duck, -18.5f}},
                        {"", BusSettings{}},
                        {"bravo", BusSettings{6.0f, 1.0f, false, -1, MixPolicy::Exclusive, 0.0f}}};
  p.participant_volumes = {{"c0ffee00-0000-4000-8000-000000000001", 0.92f}, {"not-a-uuid", 2.0f}};
  p.legacy_config_imported = false;
  p.voice_level_calibrated = false;
  p.radio_broadcast_volume = 0.33f;
  p.active_network = Uuid::parse("a3bb189e-8bf9-3888-9912-ace4e6543002");
  p.organization = Uuid::parse(organization_text);
  p.operation = Uuid::parse("ffffffff-ffff-ffff-ffff-ffffffffffff");
  p.high_contrast = true;
  p.reduced_motion = true;
  p.compact = true;
  p.overlay = "STANDARD";
  p.overlay_options.locked = false;
  p.overlay_options.width = 570.0;
  p.overlay_options.opacity = 0.2;
  p.overlay_options.x = -100;
  p.overlay_options.text = "#ffffff";
  p.dsp = audio_engine::Dsp{true, false, 2.75f, -42.3f, true, -60.0f};
  return p;
}

TEST(Preferences, DefaultRecordIsWrittenWithAll26KeysInDeclaredOrder) {
  EXPECT_EQ(json::to_compact(Preferences::defaults()), default_compact);
  const auto back = parse_preferences(default_compact);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Preferences::defaults());
  EXPECT_EQ(json::parse(default_compact)->size(), 26u);
  EXPECT_EQ(default_overlay_mode(), "HIDDEN");
}

TEST(Preferences, PrettyTextIsTheFileLayout) {
  const std::string pretty = json::to_pretty(Preferences::defaults());
  EXPECT_TRUE(pretty.starts_with("{\n  \"share_diagnostics\": false,\n  \"discord_presence\": true,\n")) << pretty;
  EXPECT_NE(pretty.find("\n  \"bindings\": [],\n  \"network_settings\": {},\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"overlay_options\": {\n    \"locked\": true,\n    \"width\": 380.0,\n"), std::string::npos);
  EXPECT_TRUE(pretty.ends_with("\n    \"tx_attenuation_db\": -12.0\n  }\n}")) << pretty;
  EXPECT_EQ(*json::parse(pretty), *json::parse(default_compact));
}

TEST(Preferences, MissingKeysTakeTheirValuesAndTheMarkersReadFalse) {
  for (const char* text : {"{}", "[]"}) {
    const auto p = parse_preferences(text);
    ASSERT_TRUE(p.has_value()) << text;
    EXPECT_EQ(*p, unmigrated()) << text;
  }
  const auto five = parse_preferences(R"([true, false, true, 1, "fr"])");
  ASSERT_TRUE(five.has_value());
  Preferences expected = unmigrated();
  expected.share_diagnostics = true;
  expected.discord_presence = false;
  expected.setup_completed = true;
  expected.language = "fr";
  EXPECT_EQ(*five, expected);
}

TEST(Preferences, ReadsEachFieldWithItsTypeRule) {
  struct Case {
    std::string_view input;
    std::function<void(Preferences&)> change;  // from unmigrated(); empty: refused
  };
  const Case cases[] = {
      {R"({"unknown": {"a": [1]}, "other": null, "Language": 5})", [](Preferences&) {}},
      {R"({"schema_version": 2})", [](Preferences& p) { p.schema_version = 2; }},
      {R"({"schema_version": 4294967295})", [](Preferences& p) { p.schema_version = 4294967295u; }},
      {R"({"schema_version": 1.0})", nullptr},
      {R"({"schema_version": -1})", nullptr},
      {R"({"schema_version": 4294967296})", nullptr},
      {R"({"language": "de", "overlay": "SOMETHING"})",
       [](Preferences& p) {
         p.language = "de";
         p.overlay = "SOMETHING";
       }},
      {R"({"input": null, "output": "", "open_zorvel_token": "t"})",
       [](Preferences& p) {
         p.output = "";
         p.open_zorvel_token = "t";
       }},
      {R"({"input": 5})", nullptr},
      {R"({"mode": "TOGGLE"})", [](Preferences& p) { p.mode = domain::PttMode::Toggle; }},
      {R"({"mode": "toggle"})", nullptr},
      {R"({"mode": {"TOGGLE": null}})", [](Preferences& p) { p.mode = domain::PttMode::Toggle; }},
      {R"({"mode": null})", nullptr},
      {R"({"radio_broadcast_volume": 2})", [](Preferences& p) { p.radio_broadcast_volume = 2.0f; }},
      {R"({"radio_broadcast_volume": "2"})", nullptr},
      {R"({"participant_volumes": {"p": 1, "q": 0.5}})",
       [](Preferences& p) { p.participant_volumes = {{"p", 1.0f}, {"q", 0.5f}}; }},
      {R"({"participant_volumes": {"p": true}})", nullptr},
      {R"({"participant_volumes": null})", nullptr},
      {R"({"organization": "URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E"})", nullptr},
      {R"({"organization": "urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E"})",
       [](Preferences& p) { p.organization = Uuid::parse(organization_text); }},
      {R"({"organization": "{0F8FAD5B-D9CB-469F-A165-70867728950E}", "operation": null})",
       [](Preferences& p) { p.organization = Uuid::parse(organization_text); }},
      {R"({"active_network": "0f8fad5bd9cb469fa16570867728950e"})",
       [](Preferences& p) { p.active_network = Uuid::parse(organization_text); }},
      {R"({"organization": ""})", nullptr},
      {R"({"operation": 5})", nullptr},
      {R"({"share_diagnostics": null})", nullptr},
      {R"({"compact": 0})", nullptr},
      {R"({"bindings": null})", nullptr},
      {R"({"bindings": [{"device": "kbd", "code": 57}]})", nullptr},
      {R"({"network_settings": null})", nullptr},
      {R"({"network_settings": {"a": {"gain":1,"pan":0,"muted":false,"priority":0,"policy":"MIX","duck_db":-12}, "b": 5}})",
       nullptr},
      {R"({"network_settings": {"a": [1, 0, false, 0, {"DUCK": null}, -12]}})",
       [](Preferences& p) { p.network_settings = {{"a", BusSettings{1.0f, 0.0f, false, 0, MixPolicy::Duck, -12.0f}}}; }},
      {R"({"overlay_options": null})", nullptr},
      {R"({"overlay_options": {"locked": false, "opacity": 1, "x": 0, "y": 0}})",
       [](Preferences& p) {
         p.overlay_options.locked = false;
         p.overlay_options.opacity = 1.0;
         p.overlay_options.x = 0;
         p.overlay_options.y = 0;
       }},
      {R"({"dsp": null})", nullptr},
      {R"({"dsp": [false, false, 0.5]})",
       [](Preferences& p) {
         p.dsp.automatic_gain = false;
         p.dsp.gain = 0.5f;
       }},
      {R"({"dsp": {"gain": 1}})", nullptr},
      {R"({"legacy_config_imported": true, "voice_level_calibrated": true})",
       [](Preferences& p) {
         p.legacy_config_imported = true;
         p.voice_level_calibrated = true;
       }},
      {R"([false, true, false, 1, "en", null, null, "HOLD", false, null, false, [], {}, {}, true, true, 1, null, null,)"
       R"( null, false, false, false, "HIDDEN", [true, null, 380, 260, 1, 0.92, 24, 24], [false, true, 1]])",
       [](Preferences& p) {
         p.legacy_config_imported = true;
         p.voice_level_calibrated = true;
       }},
      {R"([false, true, false, 1, "en", null, null, "HOLD", false, null, false, [], {}, {}, true, true, 1, null, null,)"
       R"( null, false, false, false, "HIDDEN", [true, null, 380, 260, 1, 0.92, 24, 24], [false, true, 1], 0])",
       nullptr},
      {R"([null])", nullptr},
      {"5", nullptr},
      {"null", nullptr},
      {R"("preferences")", nullptr},
  };
  for (const auto& c : cases) {
    const auto p = parse_preferences(c.input);
    if (!c.change) {
      EXPECT_FALSE(p.has_value()) << c.input;
      continue;
    }
    ASSERT_TRUE(p.has_value()) << c.input << ": " << p.error().message;
    Preferences expected = unmigrated();
    c.change(expected);
    EXPECT_EQ(*p, expected) << c.input;
  }
}

TEST(Preferences, RefusalsSayWhereTheFaultIs) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"bindings": [["a", 1, "common"], {"device": "kbd", "code": 57}]})", R"(at bindings[1]: missing field "action")"},
      {R"({"network_settings": {"alpha": {"gain": 1}}})", R"(at network_settings.alpha: missing field "pan")"},
      {R"({"network_settings": {"alpha": [1, 0, false, 0, "mix", 0]}})",
       R"(at network_settings.alpha[4]: invalid value: found string "mix", expected one of "MIX", "DUCK", "EXCLUSIVE")"},
      {R"({"overlay_options": {"locked": true, "opacity": 1, "x": 1.5, "y": 0}})",
       "at overlay_options.x: invalid type: found floating-point number 1.5, expected an integer from -2147483648 to 2147483647"},
      {R"({"organization": ""})", R"(at organization: invalid value: found string "", expected a UUID)"},
      {R"({"mode": "PUSH"})", R"(at mode: invalid value: found string "PUSH", expected one of "HOLD", "TOGGLE")"},
      {R"([false, null])", "at [1]: invalid type: found null, expected a boolean"},
  };
  for (const auto& c : cases) {
    const auto p = parse_preferences(c.input);
    ASSERT_FALSE(p.has_value()) << c.input;
    EXPECT_EQ(p.error().message, c.message);
  }
  std::string long_array = "[";
  for (int i = 0; i < 27; ++i) long_array += i == 0 ? "false" : ",false";
  long_array += "]";
  const auto p = parse_preferences(long_array);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message, "invalid length: found array of 27 elements, expected at most 26 elements");
}

TEST(Preferences, WrittenFormsReadBackEqual) {
  const Preferences records[] = {Preferences::defaults(), unmigrated(), rich()};
  for (const Preferences& p : records) {
    const std::string compact = json::to_compact(p);
    const std::string pretty = json::to_pretty(p);
    EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
    EXPECT_FALSE(pretty.ends_with("\n"));
    EXPECT_EQ(*json::parse(compact), *json::parse(pretty));
    for (const std::string& text : {compact, pretty, json::to_compact(json::to_value(p))}) {
      const auto back = parse_preferences(text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(*back, p) << text;
    }
  }
}

TEST(Preferences, JsonValueSortsKeysAndWidensFloats) {
  const json::Value value = json::to_value(rich());
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 26u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(json::to_compact(value["participant_volumes"]),
            R"({"c0ffee00-0000-4000-8000-000000000001":0.9200000166893005,"not-a-uuid":2.0})");
  EXPECT_EQ(json::to_compact(value["radio_broadcast_volume"]), "0.33000001311302185");
  EXPECT_EQ(json::to_compact(value["overlay_options"]["opacity"]), "0.2");  // a 64-bit field stays itself
  EXPECT_EQ(value["organization"], organization_text);
  EXPECT_EQ(value["mode"], "TOGGLE");
  const std::string compact = json::to_compact(rich());
  EXPECT_NE(compact.find(R"("radio_broadcast_volume":0.33,)"), std::string::npos);
  EXPECT_NE(compact.find(R"("participant_volumes":{"c0ffee00-0000-4000-8000-000000000001":0.92,"not-a-uuid":2.0})"),
            std::string::npos);
}

TEST(DecodePreferences, ChecksTheSchemaAndInfersSetupOfOlderFiles) {
  const std::string org = "\"" + std::string(organization_text) + "\"";
  struct Case {
    std::string input;
    std::optional<bool> setup_completed;  // none: nothing decodes
  };
  const Case cases[] = {
      {"{}", false},
      {"[]", false},
      {" \n{}\n\t ", false},
      {"{} {}", std::nullopt},
      {"{}x", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"\xef\xbb\xbf{}", false},
      {R"({"schema_version": 2})", std::nullopt},
      {R"({"schema_version": 0})", std::nullopt},
      {R"({"schema_version": 1.0})", std::nullopt},
      {R"({"organization": )" + org + "}", true},
      {R"({"organization": null, "bindings": []})", false},
      {R"({"organization": null, "bindings": [["kbd", 57, "common"]]})", true},
      {R"({"bindings": [["kbd", 57, "common"]]})", true},
      {R"({"setup_completed": false, "organization": )" + org + "}", false},
      {R"({"setup_completed": true})", true},
      {R"({"setup_completed": null, "organization": )" + org + "}", std::nullopt},
      {R"({"organization": )" + org + R"(, "bindings": "x"})", std::nullopt},
      {R"({"organization": 5})", std::nullopt},
      {"[false, true, false, 1, \"en\", null, null, \"HOLD\", false, null, false, [[\"kbd\", 57, \"common\"]]]", false},
      {R"({"schema_version": 1, "schema_version": 2})", std::nullopt},
      {R"({"schema_version": 2, "schema_version": 1})", false},
  };
  for (const auto& c : cases) {
    const auto p = decode_preferences(c.input);
    EXPECT_EQ(p.has_value(), c.setup_completed.has_value()) << c.input;
    if (p && c.setup_completed) {
      EXPECT_EQ(p->setup_completed, *c.setup_completed) << c.input;
      EXPECT_EQ(p->schema_version, 1u);
    }
  }
}

TEST(DecodePreferences, ReadsWhatTheWriterWrote) {
  for (const Preferences& p : {Preferences::defaults(), rich()}) {
    const auto back = decode_preferences(json::to_pretty(p));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);
  }
}

}  // namespace
}  // namespace zorvel::desktop
