#pragma once
// The push-to-talk commands: the on-screen button, binding capture and the
// list of input devices.

#include "commands/command_result.h"

namespace zorvel::desktop {

struct Native;
class InputEffects;

namespace ptt_commands {

// The answer when no network is active.
inline constexpr std::string_view kNetworkRequired = "network_required";
// The answer to a capture when no input device can be read.
inline constexpr std::string_view kInputUnavailable = "input_unavailable";

// GTK thread.
CommandResult ptt(Native& native, bool pressed);
CommandResult capture_binding(Native& native, bool enabled);
CommandResult input_devices();

// The bodies, with their effects given. `ptt`: null, "network_required"
// (nothing changes) or "tx_denied" (nothing changes, nothing is published).
// `capture_binding` ends any transmission, starts (true) or cancels (false) a
// capture and forgets a pending modifier; null, or "input_unavailable" (no
// capture starts) when no input device can be opened.
CommandResult ptt(Native& native, InputEffects& effects, bool pressed);
CommandResult capture_binding(Native& native, InputEffects& effects, bool enabled);

}  // namespace ptt_commands
}  // namespace zorvel::desktop
