#include "commands/ptt_commands.h"

// These bodies come with push-to-talk and the input devices.

namespace zorvel::desktop::ptt_commands {

CommandResult ptt(Native&, bool) { return not_implemented(); }
CommandResult capture_binding(Native&, bool) { return not_implemented(); }
CommandResult input_devices() { return not_implemented(); }

}  // namespace zorvel::desktop::ptt_commands
