#pragma once
// Signing in through the browser and signing out.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "commands/command_result.h"

namespace zorvel::desktop {

struct Native;

namespace sign_in {

// Tasks on the runtime.
boost::asio::awaitable<CommandResult> login(std::shared_ptr<Native> native);
boost::asio::awaitable<CommandResult> logout(std::shared_ptr<Native> native);

}  // namespace sign_in
}  // namespace zorvel::desktop
