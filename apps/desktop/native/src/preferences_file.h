#pragma once
// The preferences file in the configuration directory: the start-up load and
// normalisation, and the one writer of the file.

#include <expected>
#include <filesystem>
#include <string>

#include "preferences.h"

namespace zorvel::desktop {

struct Native;

struct LoadedPreferences {
  Preferences record;
  bool dirty = false;  // the file must be written back at start-up
};

// Never fails: a file that does not read counts as absent.
LoadedPreferences load_preferences(const std::filesystem::path& config_dir);

// The start-up normalisation, in place; true when the level migration ran.
bool normalize_preferences(Preferences& preferences);

// Writes the current record of `native`. Error "config_unavailable".
// Callers must not hold the preferences lock.
std::expected<void, std::string> save_preferences(Native& native);

}  // namespace zorvel::desktop
