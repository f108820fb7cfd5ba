#pragma once
// Checking for and installing signed updates.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "commands/command_result.h"

namespace zorvel::desktop {

struct Native;

namespace updates {

struct UpdateOptions {
  std::chrono::milliseconds check_limit{15'000};
  // The installation's own check has a limit too, so that an endpoint that
  // never answers cannot hold the command (and the next install) forever.
  std::chrono::milliseconds install_check_limit{120'000};
  // none: the shell's restart on the GTK thread.
  std::function<void()> restart;
};

// Tasks on the runtime.
boost::asio::awaitable<CommandResult> check_update(std::shared_ptr<Native> native);
boost::asio::awaitable<CommandResult> install_update(std::shared_ptr<Native> native);
boost::asio::awaitable<CommandResult> check_update_with(std::shared_ptr<Native> native, UpdateOptions options);
// "update_in_progress" while another installation runs.
boost::asio::awaitable<CommandResult> install_update_with(std::shared_ptr<Native> native, UpdateOptions options);

}  // namespace updates
}  // namespace zorvel::desktop
