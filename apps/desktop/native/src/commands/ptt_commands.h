#pragma once
// The push-to-talk commands: the on-screen button, binding capture and the
// list of input devices.

#include "commands/command_result.h"

namespace zorvel::desktop {

struct Native;

namespace ptt_commands {

// GTK thread.
CommandResult ptt(Native& native, bool pressed);
CommandResult capture_binding(Native& native, bool enabled);
CommandResult input_devices();

}  // namespace ptt_commands
}  // namespace zorvel::desktop
