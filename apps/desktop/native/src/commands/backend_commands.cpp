#include "commands/backend_commands.h"

#include <nlohmann/json.hpp>

#include "state/native.h"

// The other bodies come with the organisation sync.

namespace zorvel::desktop::backend_commands {

// The page's one road to the backend: what it asks goes to the gateway
// unchanged, and the gateway alone decides what may pass.
boost::asio::awaitable<CommandResult> api(std::shared_ptr<Native> native, std::string path, std::string method,
                                          std::optional<base::json::Value> body) {
  if (body && body->is_null()) body.reset();
  auto answer = co_await native->request(std::move(method), std::move(path), std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error().code));
  co_return json_result(*answer);
}
boost::asio::awaitable<CommandResult> synchronize(std::shared_ptr<Native>) { co_return not_implemented(); }
boost::asio::awaitable<CommandResult> open_zorvel_enter(std::shared_ptr<Native>, std::string) {
  co_return not_implemented();
}
boost::asio::awaitable<CommandResult> open_zorvel_space(std::shared_ptr<Native>) { co_return not_implemented(); }

CommandResult set_user_name(Native&, const std::string&) { return not_implemented(); }

}  // namespace zorvel::desktop::backend_commands
