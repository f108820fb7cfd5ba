#include "commands/backend_commands.h"

#include <nlohmann/json.hpp>

// These bodies come with the backend client and organisation sync.

namespace zorvel::desktop::backend_commands {

boost::asio::awaitable<CommandResult> api(std::shared_ptr<Native>, std::string, std::string,
                                          std::optional<base::json::Value>) {
  co_return not_implemented();
}
boost::asio::awaitable<CommandResult> synchronize(std::shared_ptr<Native>) { co_return not_implemented(); }
boost::asio::awaitable<CommandResult> open_zorvel_enter(std::shared_ptr<Native>, std::string) {
  co_return not_implemented();
}
boost::asio::awaitable<CommandResult> open_zorvel_space(std::shared_ptr<Native>) { co_return not_implemented(); }

CommandResult set_user_name(Native&, const std::string&) { return not_implemented(); }

}  // namespace zorvel::desktop::backend_commands
