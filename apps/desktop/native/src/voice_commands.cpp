#include "voice_commands.h"

// The voice commands come with the voice engine's command issue.

namespace zorvel::desktop::voice_commands {

CommandResult mute(Native&, bool, bool) { return not_implemented(); }
CommandResult preview_dsp(Native&, const audio_engine::Dsp&) { return not_implemented(); }
CommandResult set_participant_volume(Native&, const std::string&, float) { return not_implemented(); }
CommandResult capture_meter(Native&) { return not_implemented(); }

boost::asio::awaitable<CommandResult> initialize_audio(std::shared_ptr<Native>) { co_return not_implemented(); }
boost::asio::awaitable<CommandResult> audio_devices() { co_return not_implemented(); }
boost::asio::awaitable<CommandResult> microphone_test(std::shared_ptr<Native>, bool) { co_return not_implemented(); }
boost::asio::awaitable<CommandResult> configure_audio(std::shared_ptr<Native>, std::optional<std::string>,
                                                      std::optional<std::string>) {
  co_return not_implemented();
}

}  // namespace zorvel::desktop::voice_commands
