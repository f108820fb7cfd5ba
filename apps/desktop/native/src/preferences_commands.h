#pragma once
// The two preference commands: the current record, and applying a whole new one.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "command_result.h"
#include "preferences.h"

namespace zorvel::desktop {

struct Native;

namespace preferences_commands {

// GTK thread.
CommandResult preferences(Native& native);
// Task on the runtime.
boost::asio::awaitable<CommandResult> save_preferences(std::shared_ptr<Native> native, Preferences value);

}  // namespace preferences_commands
}  // namespace zorvel::desktop
