#pragma once
// The two preference commands: the current record, and applying a whole new
// one. `save_preferences` tests the record, applies it live to everything
// that depends on it, stores it, writes the file and resynchronises.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/command_result.h"
#include "state/input_names.h"
#include "state/preferences.h"

namespace zorvel::desktop {

struct Native;

namespace preferences_commands {

// The answer of a record the page may not store.
inline constexpr std::string_view kInvalidPreferences = "invalid_preferences";

// GTK thread.
CommandResult preferences(Native& native);
// Task on the runtime.
boost::asio::awaitable<CommandResult> save_preferences(std::shared_ptr<Native> native, Preferences value);

// The record as the page receives it: each binding's device name from the
// first listed device with its id (kept when none), its key and modifier
// names from its codes.
Preferences with_binding_names(Preferences record, std::span<const InputDevice> devices, const KeyNamer& key_name);

// The ranges a record from the page must keep (bounds included, numbers
// finite). Error "invalid_preferences".
std::expected<void, base::Error> check_preferences(const Preferences& record);

// Everything applying a record touches, one call per effect; the command
// drives `Native`, tests record the calls.
class ApplyTargets {
public:
  virtual ~ApplyTargets() = default;
  virtual Preferences stored() = 0;  // a copy of the stored record
  virtual void clear_voice_target() = 0;
  virtual void stop_ptt() = 0;
  virtual void clear_transmit_target() = 0;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  virtual void store(const Preferences& record) = 0;
  virtual void set_broadcast_volume(float volume) = 0;
  virtual void set_tx_attenuation(bool enabled, float level_db) = 0;
  virtual void set_participant_gains(const std::unordered_map<std::string, float>& gains) = 0;
  virtual void set_capture_settings(const audio_engine::Dsp& dsp) = 0;
  virtual void update_presence(bool enabled, std::string_view language) = 0;
  virtual boost::asio::awaitable<std::expected<void, base::Error>> save() = 0;
  virtual void play_network_change_tone() = 0;
  virtual boost::asio::awaitable<std::expected<void, base::Error>> synchronize() = 0;
};

// The body of `save_preferences`: null, "invalid_preferences" (nothing
// touched), "config_unavailable" (applied and stored, no tone and no
// synchronisation), or the synchronisation's error.
boost::asio::awaitable<CommandResult> apply_preferences(ApplyTargets& targets, Preferences record);

}  // namespace preferences_commands
}  // namespace zorvel::desktop
