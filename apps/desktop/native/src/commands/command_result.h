#pragma once
// What a page command's body answers: the JSON text of its value, or an
// error whose code the page receives unchanged.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {

using CommandResult = std::expected<std::string, base::Error>;

// What an inline body may answer instead of a result: the rest of its work,
// as a task the dispatcher runs on the runtime and answers from. The body's
// own part has then run on the GTK thread, so a body that must not block
// there (a synced file write) still changes the state at once. A body
// returning this cannot be a coroutine itself.
using InlineReply = std::variant<CommandResult, boost::asio::awaitable<CommandResult>>;

inline CommandResult null_result() { return std::string("null"); }

inline CommandResult from_void(std::expected<void, base::Error> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return null_result();
}

// Records keep their declared field order; JSON values their sorted keys.
template <typename T>
CommandResult json_result(const T& value) {
  return base::json::to_compact(value);
}

}  // namespace zorvel::desktop
