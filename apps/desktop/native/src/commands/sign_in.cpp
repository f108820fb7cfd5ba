#include "commands/sign_in.h"

// The browser sign-in and the sign-out come with the sign-in issue.

namespace zorvel::desktop::sign_in {

boost::asio::awaitable<CommandResult> login(std::shared_ptr<Native>) { co_return not_implemented(); }
boost::asio::awaitable<CommandResult> logout(std::shared_ptr<Native>) { co_return not_implemented(); }

}  // namespace zorvel::desktop::sign_in
