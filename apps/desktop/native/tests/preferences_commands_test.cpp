#include "commands/preferences_commands.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

namespace zorvel::desktop::preferences_commands {
namespace {

namespace asio = boost::asio;
using base::Uuid;

const Uuid kAlpha = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const Uuid kBravo = *Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");

CommandResult run(asio::awaitable<CommandResult> task) {
  asio::io_context io;
  CommandResult result = std::unexpected(std::string("did not finish"));
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr failure, CommandResult r) {
    if (!failure) result = std::move(r);
  });
  io.run();
  return result;
}

TEST(CheckPreferences, RangesIncludeTheirBoundsAndRefuseWhatIsNotFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(Preferences&)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"defaults", [](Preferences&) {}, true},
      {"100 bindings", [](Preferences& p) { p.bindings.assign(100, Binding{"kbd", 57, "common"}); }, true},
      {"101 bindings", [](Preferences& p) { p.bindings.assign(101, Binding{"kbd", 57, "common"}); }, false},
      {"schema 2", [](Preferences& p) { p.schema_version = 2; }, false},
      {"schema 0", [](Preferences& p) { p.schema_version = 0; }, false},
      {"gain 3", [](Preferences& p) { p.dsp.gain = 3.0f; }, true},
      {"gain 0", [](Preferences& p) { p.dsp.gain = 0.0f; }, true},
      {"gain 3.0001", [](Preferences& p) { p.dsp.gain = 3.0001f; }, false},
      {"gain -0.1", [](Preferences& p) { p.dsp.gain = -0.1f; }, false},
      {"gain NaN", [&](Preferences& p) { p.dsp.gain = nan; }, false},
      {"threshold -100", [](Preferences& p) { p.dsp.voice_activation_threshold_db = -100.0f; }, true},
      {"threshold 0", [](Preferences& p) { p.dsp.voice_activation_threshold_db = 0.0f; }, true},
      {"threshold 0.5", [](Preferences& p) { p.dsp.voice_activation_threshold_db = 0.5f; }, false},
      {"threshold -inf", [&](Preferences& p) { p.dsp.voice_activation_threshold_db = -inf; }, false},
      {"attenuation -60", [](Preferences& p) { p.dsp.tx_attenuation_db = -60.0f; }, true},
      {"attenuation -61", [](Preferences& p) { p.dsp.tx_attenuation_db = -61.0f; }, false},
      {"attenuation 1", [](Preferences& p) { p.dsp.tx_attenuation_db = 1.0f; }, false},
      {"overlay width 40", [](Preferences& p) { p.overlay_options.width = 40; }, true},
      {"overlay width 2000", [](Preferences& p) { p.overlay_options.width = 2000; }, true},
      {"overlay width 39.9", [](Preferences& p) { p.overlay_options.width = 39.9; }, false},
      {"overlay width 2000.5", [](Preferences& p) { p.overlay_options.width = 2000.5; }, false},
      {"overlay height 24", [](Preferences& p) { p.overlay_options.height = 24; }, true},
      {"overlay height 23", [](Preferences& p) { p.overlay_options.height = 23; }, false},
      {"text scale 0.5", [](Preferences& p) { p.overlay_options.text_scale = 0.5; }, true},
      {"text scale 2.5", [](Preferences& p) { p.overlay_options.text_scale = 2.5; }, true},
      {"text scale 2.6", [](Preferences& p) { p.overlay_options.text_scale = 2.6; }, false},
      {"untested overlay fields", [](Preferences& p) {
         p.overlay_options.opacity = 7;
         p.overlay_options.x = -100000;
         p.overlay_options.background = "red";
       }, true},
      {"network gain 6", [](Preferences& p) { p.network_settings["a"].gain = 6.0f; }, true},
      {"network gain 6.01", [](Preferences& p) { p.network_settings["a"].gain = 6.01f; }, false},
      {"network gain -1", [](Preferences& p) { p.network_settings["a"].gain = -1.0f; }, false},
      {"network pan 5", [](Preferences& p) { p.network_settings["a"].pan = 5.0f; }, true},
      {"participant volume 2", [](Preferences& p) { p.participant_volumes[kAlpha.to_string()] = 2.0f; }, true},
      {"participant volume 0", [](Preferences& p) { p.participant_volumes[kAlpha.to_string()] = 0.0f; }, true},
      {"participant volume 2.1", [](Preferences& p) { p.participant_volumes[kAlpha.to_string()] = 2.1f; }, false},
      {"participant braced id", [](Preferences& p) { p.participant_volumes["{" + kAlpha.to_string() + "}"] = 1.0f; },
       true},
      {"participant not a UUID", [](Preferences& p) { p.participant_volumes["alice"] = 1.0f; }, false},
      {"broadcast volume 0", [](Preferences& p) { p.radio_broadcast_volume = 0.0f; }, true},
      {"broadcast volume 2", [](Preferences& p) { p.radio_broadcast_volume = 2.0f; }, true},
      {"broadcast volume -0.01", [](Preferences& p) { p.radio_broadcast_volume = -0.01f; }, false},
      {"broadcast volume inf", [&](Preferences& p) { p.radio_broadcast_volume = inf; }, false},
  };
  for (const auto& c : cases) {
    Preferences p;
    c.change(p);
    const auto checked = check_preferences(p);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error(), "invalid_preferences") << c.name;
    }
  }
}

// Records every effect as one line, in order.
class RecordingTargets final : public ApplyTargets {
public:
  Preferences record;
  std::expected<void, base::Error> save_result;
  std::expected<void, base::Error> sync_result;
  std::vector<std::string> calls;
  std::string last_payload;

  Preferences stored() override {
    calls.push_back("stored");
    return record;
  }
  void clear_voice_target() override { calls.push_back("clear voice target"); }
  void stop_ptt() override { calls.push_back("stop ptt"); }
  void clear_transmit_target() override { calls.push_back("clear transmit target"); }
  void emit(std::string_view event, std::string payload_json) override {
    if (event == "ptt-state") {
      calls.push_back("emit ptt-state " + payload_json);
    } else {
      calls.push_back("emit " + std::string(event));
      last_payload = std::move(payload_json);
    }
  }
  void store(const Preferences& r) override {
    calls.push_back("store");
    record = r;
  }
  void set_broadcast_volume(float volume) override { calls.push_back("broadcast volume " + json::format_number(volume)); }
  void set_tx_attenuation(bool enabled, float level_db) override {
    calls.push_back(std::string("tx attenuation ") + (enabled ? "on " : "off ") + json::format_number(level_db));
  }
  void set_participant_gains(const std::unordered_map<std::string, float>& gains) override {
    calls.push_back("participant gains " + std::to_string(gains.size()));
  }
  void set_capture_settings(const audio_engine::Dsp& dsp) override {
    calls.push_back("capture settings gain " + json::format_number(dsp.gain));
  }
  void update_presence(bool enabled, std::string_view language) override {
    calls.push_back(std::string("presence ") + (enabled ? "on " : "off ") + std::string(language));
  }
  asio::awaitable<std::expected<void, base::Error>> save() override {
    calls.push_back("save");
    co_return save_result;
  }
  void play_network_change_tone() override { calls.push_back("tone"); }
  asio::awaitable<std::expected<void, base::Error>> synchronize() override {
    calls.push_back("synchronize");
    co_return sync_result;
  }
};

TEST(SavePreferences, EffectsComeInTheirOrder) {
  // The live settings every accepted record applies, between storing and writing.
  const std::vector<std::string> apply = {
      "store", "emit preferences-updated", "broadcast volume 0.5", "tx attenuation on -20.0", "participant gains 1",
      "capture settings gain 2.0", "presence off fr"};
  const auto with = [&](std::vector<std::string> before, std::vector<std::string> after) {
    before.insert(before.end(), apply.begin(), apply.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const std::vector<std::string> network_change = {"stored", "clear voice target", "stop ptt", "clear transmit target",
                                                   "emit ptt-state null"};
  struct Case {
    const char* name;
    std::optional<Uuid> stored_network;
    std::function<void(Preferences&)> change;
    std::expected<void, base::Error> save_result;
    std::expected<void, base::Error> sync_result;
    std::vector<std::string> calls;
    CommandResult answer;
    bool stored_calibrated = true;  // the running record's levels are migrated
    bool calibrated_after = true;
  };
  const Case cases[] = {
      {"nothing that steers transmission", kAlpha, [](Preferences&) {}, {}, {},
       with({"stored"}, {"save", "synchronize"}), "null"},
      {"only voice activation", kAlpha, [](Preferences& p) { p.voice_activation = true; }, {}, {},
       with({"stored", "clear voice target"}, {"save", "synchronize"}), "null"},
      {"another network with the cue on", kAlpha,
       [](Preferences& p) {
         p.active_network = kBravo;
         p.network_change_sound = true;
       },
       {}, {}, with(network_change, {"save", "tone", "synchronize"}), "null"},
      {"a first network with the cue on", std::nullopt,
       [](Preferences& p) {
         p.active_network = kBravo;
         p.network_change_sound = true;
       },
       {}, {}, with(network_change, {"save", "tone", "synchronize"}), "null"},
      {"another network with the cue off", kAlpha, [](Preferences& p) { p.active_network = kBravo; }, {}, {},
       with(network_change, {"save", "synchronize"}), "null"},
      {"no network any more", kAlpha,
       [](Preferences& p) {
         p.active_network.reset();
         p.network_change_sound = true;
       },
       {}, {}, with(network_change, {"save", "synchronize"}), "null"},
      {"the file cannot be written", kAlpha,
       [](Preferences& p) {
         p.active_network = kBravo;
         p.network_change_sound = true;
       },
       std::unexpected(std::string("config_unavailable")), {}, with(network_change, {"save"}),
       std::unexpected(std::string("config_unavailable"))},
      {"the synchronisation fails", kAlpha, [](Preferences&) {}, {}, std::unexpected(std::string("session_required")),
       with({"stored"}, {"save", "synchronize"}), std::unexpected(std::string("session_required"))},
      {"a refused record", kAlpha,
       [](Preferences& p) {
         p.active_network = kBravo;
         p.dsp.gain = 3.5f;
       },
       {}, {}, {}, std::unexpected(std::string("invalid_preferences"))},
      // A record read from {} says the levels are not migrated yet.
      {"a record without the migration flag", kAlpha, [](Preferences& p) { p.voice_level_calibrated = false; }, {},
       {}, with({"stored"}, {"save", "synchronize"}), "null", true, true},
      {"neither with the flag", kAlpha, [](Preferences& p) { p.voice_level_calibrated = false; }, {}, {},
       with({"stored"}, {"save", "synchronize"}), "null", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTargets targets;
    targets.record.active_network = c.stored_network;
    targets.record.language = "stored";
    targets.record.voice_level_calibrated = c.stored_calibrated;
    targets.save_result = c.save_result;
    targets.sync_result = c.sync_result;
    const Preferences before = targets.record;

    Preferences next;
    next.active_network = c.stored_network;
    next.radio_broadcast_volume = 0.5f;
    next.dsp.tx_attenuation = true;
    next.dsp.tx_attenuation_db = -20.0f;
    next.dsp.gain = 2.0f;
    next.participant_volumes = {{kAlpha.to_string(), 1.5f}};
    next.discord_presence = false;
    next.language = "fr";
    c.change(next);

    EXPECT_EQ(run(apply_preferences(targets, next)), c.answer);
    EXPECT_EQ(targets.calls, c.calls);
    if (c.answer || c.answer.error() != "invalid_preferences") {
      next.voice_level_calibrated = c.calibrated_after;
      EXPECT_EQ(targets.record, next) << "stored whole, even when the file or the synchronisation fails";
      EXPECT_EQ(targets.last_payload, json::to_compact(next));
    } else {
      EXPECT_EQ(targets.record, before);
    }
  }
}

TEST(SavePreferences, ShownOverlayModesAreStoredAsStandard) {
  for (const auto& [mode, stored] : std::vector<std::pair<std::string, std::string>>{
           {"HIDDEN", "HIDDEN"}, {"STANDARD", "STANDARD"}, {"MINIMAL", "STANDARD"}, {"", "STANDARD"}}) {
    RecordingTargets targets;
    Preferences next;
    next.overlay = mode;
    EXPECT_EQ(run(apply_preferences(targets, next)), "null");
    EXPECT_EQ(targets.record.overlay, stored) << mode;
    EXPECT_EQ(json::parse(targets.last_payload)->at("overlay"), stored) << mode;
  }
}

TEST(PreferencesCommand, BindingsGetTheirDeviceAndKeyNames) {
  const std::vector<InputDevice> devices = {
      {"usb-kbd", "Keyboard", true}, {"pad", "Game pad", true}, {"usb-kbd", "Second of the same id", true}};
  const KeyNamer namer = [](std::uint16_t code) { return "K" + std::to_string(code); };
  Preferences stored;
  stored.bindings = {
      {"usb-kbd", 57, "common", {29, 42}, {"stale"}, "Shortcut", "Old name", "old key"},
      {"gone", 30, "next", {}, {"stale"}, std::nullopt, "Stored name", std::nullopt},
      {"gone", 31, "previous", {}, {}, std::nullopt, std::nullopt, std::nullopt},
      {"pad", 304, "alpha", {}, {}, std::nullopt, std::nullopt, std::nullopt},
  };
  const Preferences named = with_binding_names(stored, devices, namer);
  const std::vector<Binding> expected = {
      {"usb-kbd", 57, "common", {29, 42}, {"K29", "K42"}, "Shortcut", "Keyboard", "K57"},
      {"gone", 30, "next", {}, {}, std::nullopt, "Stored name", "K30"},
      {"gone", 31, "previous", {}, {}, std::nullopt, std::nullopt, "K31"},
      {"pad", 304, "alpha", {}, {}, std::nullopt, "Game pad", "K304"},
  };
  EXPECT_EQ(named.bindings, expected);
}

TEST(PreferencesCommand, NamesOfCodesWithoutOneKeepWhatWasStored) {
  Preferences stored;
  stored.bindings = {
      {"pad", 744, "common", {29, 745}, {"Ctrl", "Pedal"}, std::nullopt, std::nullopt, "Big pedal"},
      {"pad", 745, "next", {}, {}, std::nullopt, std::nullopt, std::nullopt},
      {"kbd", 63, "previous", {}, {}, std::nullopt, std::nullopt, "old F5"},
  };
  const Preferences named = with_binding_names(stored, {}, key_name);
  EXPECT_EQ(named.bindings[0].key_name, "Big pedal");
  EXPECT_EQ(named.bindings[0].modifier_names, (std::vector<std::string>{"LEFTCTRL", "Pedal"}));
  EXPECT_EQ(named.bindings[1].key_name, "unknown key: 745");
  EXPECT_EQ(named.bindings[2].key_name, "F5");
}

}  // namespace
}  // namespace zorvel::desktop::preferences_commands
