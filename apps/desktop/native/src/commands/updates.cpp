#include "commands/updates.h"

// The update check and installation come with the updates issue.

namespace zorvel::desktop::updates {

boost::asio::awaitable<CommandResult> check_update(std::shared_ptr<Native>) { co_return not_implemented(); }
boost::asio::awaitable<CommandResult> install_update(std::shared_ptr<Native>) { co_return not_implemented(); }

}  // namespace zorvel::desktop::updates
