#pragma once
// How well the voice connection works: the diagnostics report and the
// aggregate connection quality.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "commands/command_result.h"

namespace zorvel::desktop {

struct Native;

namespace diagnostics {

// Task on the runtime.
boost::asio::awaitable<CommandResult> diagnostics(std::shared_ptr<Native> native, bool detailed_stats);
// GTK thread: the voice engine's quality, 1 to 3, as a JSON number.
CommandResult connection_quality(Native& native);

}  // namespace diagnostics
}  // namespace zorvel::desktop
