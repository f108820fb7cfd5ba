#include "preferences_commands.h"

// Both bodies come with the preferences store.

namespace zorvel::desktop::preferences_commands {

CommandResult preferences(Native&) { return not_implemented(); }

boost::asio::awaitable<CommandResult> save_preferences(std::shared_ptr<Native>, Preferences) {
  co_return not_implemented();
}

}  // namespace zorvel::desktop::preferences_commands
