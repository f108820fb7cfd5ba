#pragma once
// The backend-facing commands: raw API calls, synchronisation, invitation
// spaces and the local user's display name.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "commands/command_result.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {

struct Native;

namespace backend_commands {

// Tasks on the runtime.
boost::asio::awaitable<CommandResult> api(std::shared_ptr<Native> native, std::string path, std::string method,
                                          std::optional<base::json::Value> body);
boost::asio::awaitable<CommandResult> synchronize(std::shared_ptr<Native> native);
boost::asio::awaitable<CommandResult> open_zorvel_enter(std::shared_ptr<Native> native, std::string link);
boost::asio::awaitable<CommandResult> open_zorvel_space(std::shared_ptr<Native> native);

// GTK thread.
CommandResult set_user_name(Native& native, const std::string& name);

}  // namespace backend_commands
}  // namespace zorvel::desktop
