#pragma once
// Checking for and installing signed updates.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "commands/command_result.h"

namespace zorvel::desktop {

struct Native;

namespace updates {

// Tasks on the runtime.
boost::asio::awaitable<CommandResult> check_update(std::shared_ptr<Native> native);
boost::asio::awaitable<CommandResult> install_update(std::shared_ptr<Native> native);

}  // namespace updates
}  // namespace zorvel::desktop
