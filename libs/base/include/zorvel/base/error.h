#pragma once

#include <string>
#include <utility>

namespace zorvel::base {

// A failure as a value: `code` is the short snake_case text the page may see,
// `message` says what happened, for standard error and diagnostics only.
//
// An error is at least its code, so a code converts to an error without a
// message: `std::unexpected(std::string("config_unavailable"))` fails any
// `std::expected<T, Error>`.
struct Error {
  std::string code;
  std::string message;

  Error() = default;
  Error(std::string code, std::string message = {}) : code(std::move(code)), message(std::move(message)) {}
  Error(const char* code) : code(code) {}

  // What a log line or a caller without codes shows: the message, or the
  // code when there is none.
  const std::string& text() const { return message.empty() ? code : message; }

  bool operator==(const Error&) const = default;
};

}  // namespace zorvel::base
