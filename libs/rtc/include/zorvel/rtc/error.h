#pragma once
// Errors of the room client: a short snake_case code for callers to branch
// on, and a message for standard error (never holding a token).

#include <expected>
#include <string>

namespace zorvel::rtc {

struct Error {
  std::string code;     // e.g. "connect_failed", "unauthorized", "timed_out"
  std::string message;  // human-readable detail
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string code, std::string message) {
  return std::unexpected(Error{std::move(code), std::move(message)});
}

}  // namespace zorvel::rtc
