#pragma once
// Moving an installation to a store edition: not offered on this platform.

#include <expected>
#include <optional>
#include <string>

#include "zorvel/base/error.h"

namespace zorvel::desktop::store_migration {

// The pending profile import; registered empty at start-up and never filled here.
struct ProfileImport {
  std::optional<std::string> text;
};

// {"phase":"unsupported"}
std::string status_json();

// Answers the slot's text as the error when present, "store_migration_unavailable" otherwise.
std::expected<void, base::Error> ready(const ProfileImport& slot);

// begin, open_store and handoff.
std::expected<void, base::Error> unavailable();

}  // namespace zorvel::desktop::store_migration
