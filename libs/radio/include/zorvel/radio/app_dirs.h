#pragma once
// Where the radio keeps its files: what the program knows of its own
// directories, handed to every library operation. Cheap to copy; any thread.

#include <expected>
#include <filesystem>
#include <optional>

#include "zorvel/base/error.h"

namespace zorvel::radio {

struct AppDirs {
  // The application's per-user data directory; none when no user data
  // directory can be determined. Nothing is created by knowing it.
  std::optional<std::filesystem::path> data;
  // The application's bundled resources; none when the platform gives none.
  std::optional<std::filesystem::path> resources;
};

// The data directory, or "radio_storage_unavailable".
std::expected<std::filesystem::path, base::Error> data_dir(const AppDirs& dirs);

}  // namespace zorvel::radio
