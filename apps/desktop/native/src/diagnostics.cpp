#include "diagnostics.h"

// The report and the engine's quality reading come with the diagnostics issue.

namespace zorvel::desktop::diagnostics {

boost::asio::awaitable<CommandResult> diagnostics(std::shared_ptr<Native>, bool) { co_return not_implemented(); }
CommandResult connection_quality(Native&) { return not_implemented(); }

}  // namespace zorvel::desktop::diagnostics
