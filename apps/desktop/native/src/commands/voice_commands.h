#pragma once
// The page's audio commands: mute, capture settings, participant volume,
// the meter, the devices and the microphone test.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_result.h"
#include "state/preferences.h"
#include "state/voice_activation_target.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop {

struct Native;

namespace voice_commands {

// GTK thread.
CommandResult mute(Native& native, bool microphone, bool deafen);
CommandResult preview_dsp(Native& native, const audio_engine::Dsp& value);
// Checks the volume and applies it to the preferences and the engine at once;
// the preferences file is written on the blocking pool, and the answer and
// "preferences-updated" come once it is written.
InlineReply set_participant_volume(const std::shared_ptr<Native>& native, const std::string& participant_id, float gain);
CommandResult capture_meter(Native& native);

// Tasks on the runtime.
boost::asio::awaitable<CommandResult> initialize_audio(std::shared_ptr<Native> native);
boost::asio::awaitable<CommandResult> audio_devices();
boost::asio::awaitable<CommandResult> microphone_test(std::shared_ptr<Native> native, bool enabled);
boost::asio::awaitable<CommandResult> configure_audio(std::shared_ptr<Native> native, std::optional<std::string> input,
                                                      std::optional<std::string> output);

// Opens the two devices (ids as the page sends them; none: the default) on
// the sound-server thread, through the blocking pool. Runtime task; the caller
// holds Native.audio_lock. Error "audio_device_unavailable".
boost::asio::awaitable<std::expected<void, base::Error>> open_audio(std::shared_ptr<Native> native,
                                                                    std::optional<std::string> input,
                                                                    std::optional<std::string> output);
// Reopens the devices saved in the preferences, under Native.audio_lock.
boost::asio::awaitable<std::expected<void, base::Error>> configure_saved_audio(std::shared_ptr<Native> native);

using desktop::voice_activation_target;

}  // namespace voice_commands
}  // namespace zorvel::desktop
