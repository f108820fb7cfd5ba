#pragma once
// Shorthands for the room client's sources: results carry the project's one
// error value (a short snake_case code for callers to branch on, and a
// message for standard error that never holds a token).

#include <expected>
#include <string>

#include "zorvel/base/error.h"

namespace zorvel::rtc {

template <class T>
using Result = std::expected<T, base::Error>;

inline std::unexpected<base::Error> fail(std::string code, std::string message) {
  return std::unexpected(base::Error{std::move(code), std::move(message)});
}

}  // namespace zorvel::rtc
