#include "commands/preferences_commands.h"

#include <cassert>
#include <optional>

#include "commands/backend_commands.h"
#include "state/native.h"
#include "state/radio_runtime.h"
#include "state/setting_ranges.h"
#include "zorvel/audio-engine/engine.h"
#include "zorvel/base/runtime.h"
#include "zorvel/base/uuid.h"
#include "zorvel/webshell/main_thread.h"

namespace zorvel::desktop::preferences_commands {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kMaxBindings = 100;

bool keeps_ranges(const Preferences& p) {
  if (p.schema_version != 1 || p.bindings.size() > kMaxBindings || !dsp_in_range(p.dsp)) return false;
  const auto& overlay = p.overlay_options;
  if (!kOverlayWidth.holds(overlay.width) || !kOverlayHeight.holds(overlay.height) ||
      !kOverlayTextScale.holds(overlay.text_scale)) {
    return false;
  }
  for (const auto& [key, settings] : p.network_settings) {
    if (!kNetworkGain.holds(settings.gain)) return false;
  }
  for (const auto& [participant, gain] : p.participant_volumes) {
    if (!participant_volume_in_range(participant, gain)) return false;
  }
  return kBroadcastVolume.holds(p.radio_broadcast_volume);
}

class NativeTargets final : public ApplyTargets {
public:
  explicit NativeTargets(std::shared_ptr<Native> native) : native_(std::move(native)) {}

  Preferences stored() override { return native_->preferences.get(); }
  void clear_voice_target() override {
    if (auto* engine = native_->engine.get()) engine->set_voice_target(std::nullopt);
  }
  void stop_ptt() override {
    native_->ptt.with([](domain::Ptt& ptt) { ptt.stop(); });
  }
  void clear_transmit_target() override {
    if (auto* engine = native_->engine.get()) engine->set_target(std::nullopt);
  }
  void emit(std::string_view event, std::string payload_json) override { native_->emit(event, payload_json); }
  void store(const Preferences& record) override { native_->preferences.set(record); }
  void set_broadcast_volume(float volume) override {
    if (native_->radio) native_->radio->volume.store(volume);
  }
  void set_tx_attenuation(bool enabled, float level_db) override {
    if (auto* engine = native_->engine.get()) engine->set_tx_attenuation(enabled, level_db);
  }
  void set_participant_gains(const std::unordered_map<std::string, float>& gains) override {
    if (auto* engine = native_->engine.get()) engine->participant_gains(gains);
  }
  void set_capture_settings(const audio_engine::Dsp& dsp) override {
    if (auto* engine = native_->engine.get()) engine->set_dsp(dsp);
  }
  void update_presence(bool enabled, std::string_view language) override {
    (void)native_->presence.update(enabled, language);
  }
  asio::awaitable<std::expected<void, base::Error>> save() override {
    // A synced file write: kept off the runtime's own threads.
    auto write = [native = native_] { return native->save_preferences(); };
    co_return co_await base::Runtime::get().spawn_blocking(std::move(write));
  }
  void play_network_change_tone() override {
    if (auto* engine = native_->engine.get()) engine->play_network_change_tone();
  }
  asio::awaitable<std::expected<void, base::Error>> synchronize() override {
    CommandResult result = co_await backend_commands::synchronize(native_);
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return std::expected<void, base::Error>{};
  }

private:
  std::shared_ptr<Native> native_;
};

}  // namespace

Preferences with_binding_names(Preferences record, std::span<const InputDevice> devices, const KeyNamer& key_name) {
  for (Binding& binding : record.bindings) {
    for (const InputDevice& device : devices) {
      if (device.id == binding.device) {
        binding.device_name = device.name;
        break;
      }
    }
    binding.key_name = name_or_stored(key_name(binding.code), binding.key_name);
    binding.modifier_names = refreshed_names(binding.modifiers, binding.modifier_names, key_name);
  }
  return record;
}

std::expected<void, base::Error> check_preferences(const Preferences& record) {
  if (!keeps_ranges(record)) return std::unexpected(base::Error(std::string(kInvalidPreferences)));
  return {};
}

asio::awaitable<CommandResult> apply_preferences(ApplyTargets& targets, Preferences record) {
  if (auto checked = check_preferences(record); !checked) co_return std::unexpected(std::move(checked.error()));
  record.overlay = stored_overlay_mode(record.overlay);

  const Preferences old = targets.stored();
  // The running record's levels were migrated at start, and so are the
  // page's: a record without the flag ({} among them) must not have the next
  // start divide them again.
  record.voice_level_calibrated = record.voice_level_calibrated || old.voice_level_calibrated;
  const bool network_changed = record.active_network != old.active_network;
  if (network_changed || record.voice_activation != old.voice_activation) targets.clear_voice_target();
  bool tone = false;
  if (network_changed) {
    targets.stop_ptt();
    targets.clear_transmit_target();
    targets.emit("ptt-state", "null");
    tone = record.active_network.has_value() && record.network_change_sound;
  }

  targets.store(record);
  targets.emit("preferences-updated", json::to_compact(record));
  targets.set_broadcast_volume(clamp_broadcast_volume(record.radio_broadcast_volume));
  targets.set_tx_attenuation(record.dsp.tx_attenuation, record.dsp.tx_attenuation_db);
  targets.set_participant_gains(record.participant_volumes);
  targets.set_capture_settings(record.dsp);
  targets.update_presence(record.discord_presence, record.language);

  // The record stays applied when the file cannot be written.
  if (auto saved = co_await targets.save(); !saved) co_return std::unexpected(std::move(saved.error()));
  if (tone) targets.play_network_change_tone();
  co_return from_void(co_await targets.synchronize());
}

CommandResult preferences(Native& native) {
  assert(webshell::on_main_thread());
  Preferences copy = native.preferences.get();
  const std::vector<InputDevice> devices = input_devices();
  return json_result(with_binding_names(std::move(copy), devices, key_name));
}

asio::awaitable<CommandResult> save_preferences(std::shared_ptr<Native> native, Preferences value) {
  NativeTargets targets(std::move(native));
  co_return co_await apply_preferences(targets, std::move(value));
}

}  // namespace zorvel::desktop::preferences_commands
