#include "commands/voice_commands.h"

#include <cmath>
#include <limits>
#include <utility>

#include "state/native.h"
#include "state/setting_ranges.h"
#include <nlohmann/json.hpp>

#include "zorvel/audio-engine/engine.h"
#include "zorvel/audio-engine/pulse.h"
#include "zorvel/base/runtime.h"

namespace zorvel::desktop::voice_commands {

namespace json = base::json;

namespace {

constexpr std::string_view kDeviceUnavailable = "audio_device_unavailable";
constexpr std::string_view kInvalidPreferences = "invalid_preferences";

std::unexpected<base::Error> failure(std::string_view code) { return std::unexpected(base::Error(std::string(code))); }

// {"dbfs": level, "active": active}, in that order.
struct MeterReply {
  float dbfs = -100.0f;
  bool active = false;
};

constexpr auto kMeterReply = json::record<MeterReply>("MeterReply", json::field("dbfs", &MeterReply::dbfs),
                                                      json::field("active", &MeterReply::active));

void write_json(json::Writer& writer, const MeterReply& reply) { json::write_fields(writer, reply, kMeterReply); }

// A synced file write: kept off the GTK thread. The event follows a write
// that landed, with the record as the change left it.
boost::asio::awaitable<CommandResult> save_volumes(std::shared_ptr<Native> native, Preferences record) {
  auto write = [native] { return native->save_preferences(); };
  auto saved = co_await base::Runtime::get().spawn_blocking(std::move(write));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  native->emit("preferences-updated", json::to_compact(record));
  co_return null_result();
}

}  // namespace

CommandResult mute(Native& native, bool microphone, bool deafen) {
  native.engine->mute(microphone);
  native.engine->with_mixer([&](audio_engine::Mixer& mixer) { mixer.set_deafen(deafen); });
  native.ptt.with([](domain::Ptt& ptt) { ptt.stop(); });
  return null_result();
}

CommandResult preview_dsp(Native& native, const audio_engine::Dsp& value) {
  if (!dsp_in_range(value)) return failure(kInvalidPreferences);
  native.engine->set_tx_attenuation(value.tx_attenuation, value.tx_attenuation_db);
  native.engine->set_dsp(value);
  return null_result();
}

InlineReply set_participant_volume(const std::shared_ptr<Native>& native, const std::string& participant_id, float gain) {
  if (!participant_volume_in_range(participant_id, gain)) return failure(kInvalidPreferences);
  auto record = native->preferences.with([&](Preferences& preferences) {
    if (std::abs(gain - 1.0f) < std::numeric_limits<float>::epsilon()) {
      preferences.participant_volumes.erase(participant_id);
    } else {
      preferences.participant_volumes[participant_id] = gain;
    }
    return preferences;
  });
  native->engine->participant_gain(participant_id, gain);
  return save_volumes(native, std::move(record));
}

CommandResult capture_meter(Native& native) {
  const auto meter = native.engine->capture_meter();
  return json_result(MeterReply{meter.level, meter.active});
}

boost::asio::awaitable<CommandResult> initialize_audio(std::shared_ptr<Native>) {
  // The control loop opens the saved devices when it starts.
  co_return null_result();
}

boost::asio::awaitable<CommandResult> audio_devices() {
  auto list = [] { return audio_engine::pulse::devices(); };
  auto devices = co_await base::Runtime::get().spawn_blocking(std::move(list));
  if (!devices) co_return failure(kDeviceUnavailable);
  co_return json_result(*devices);
}

boost::asio::awaitable<CommandResult> microphone_test(std::shared_ptr<Native> native, bool enabled) {
  if (!native->engine->monitor_microphone(enabled)) co_return failure(kDeviceUnavailable);
  co_return null_result();
}

boost::asio::awaitable<std::expected<void, base::Error>> open_audio(std::shared_ptr<Native> native,
                                                                    std::optional<std::string> input,
                                                                    std::optional<std::string> output) {
  auto devices = native->devices;
  if (!devices) co_return failure(kDeviceUnavailable);
  auto configure = [devices, input = std::move(input), output = std::move(output)] {
    return devices->configure(input, output).has_value();
  };
  const bool opened = co_await base::Runtime::get().spawn_blocking(std::move(configure));
  if (!opened) co_return failure(kDeviceUnavailable);
  co_return std::expected<void, base::Error>{};
}

boost::asio::awaitable<std::expected<void, base::Error>> configure_saved_audio(std::shared_ptr<Native> native) {
  auto held = co_await native->audio_lock.lock();
  auto [input, output] = native->preferences.with([](const Preferences& p) { return std::pair(p.input, p.output); });
  co_return co_await open_audio(native, std::move(input), std::move(output));
}

boost::asio::awaitable<CommandResult> configure_audio(std::shared_ptr<Native> native, std::optional<std::string> input,
                                                      std::optional<std::string> output) {
  // Held across the save too, so two choices are stored in the order they were opened.
  auto held = co_await native->audio_lock.lock();
  if (auto opened = co_await open_audio(native, input, output); !opened) co_return std::unexpected(std::move(opened.error()));
  native->preferences.with([&](Preferences& p) {
    p.input = std::move(input);
    p.output = std::move(output);
  });
  co_return from_void(native->save_preferences());
}

}  // namespace zorvel::desktop::voice_commands
