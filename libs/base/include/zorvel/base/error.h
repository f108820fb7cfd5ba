#pragma once

#include <string>

namespace zorvel::base {

// A failure as a value: `code` is the short snake_case text the page may see,
// `message` says what happened, for standard error and diagnostics only.
struct Error {
  std::string code;
  std::string message;

  bool operator==(const Error&) const = default;
};

}  // namespace zorvel::base
