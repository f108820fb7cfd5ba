#pragma once
// The preferences file in the configuration directory: the start-up load
// (current file, then its backup, then a one-time merge of the legacy
// directory's settings), the start-up normalisation, and the one writer of
// the file. The in-memory record in `Native.preferences` is the authority;
// the file only follows it.
//
// Files, in the configuration directory: "preferences.json" (the record,
// pretty-printed), "preferences.backup.json" (the last valid
// "preferences.json", byte for byte) and, during a save, the temporary files
// "preferences.<pid>.<seq>.tmp" and "preferences.backup.<pid>.<seq>.tmp".

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "state/input_names.h"
#include "state/locked.h"
#include "state/preferences.h"
#include "zorvel/base/error.h"

namespace zorvel::desktop {

// Every file failure of the preferences store.
inline constexpr std::string_view kConfigUnavailable = "config_unavailable";

struct LoadedPreferences {
  Preferences record;
  bool dirty = false;  // differs from what "preferences.json" holds: start-up must save it
};

// Never fails: a file that cannot be read or decoded counts as absent. The
// legacy directory beside `config_dir` is read only while the current record
// has not yet been merged with it. Temporary files that ended processes left
// in `config_dir` are removed.
LoadedPreferences load_preferences(const std::filesystem::path& config_dir);

// The one-time merge: every field of `current` that still holds its default
// value (compared in JSON form) takes `legacy`'s value; `schema_version` and
// `legacy_config_imported` never come from `legacy`. The result is marked
// imported.
Preferences merge_legacy_preferences(const Preferences& current, const Preferences& legacy);

// The start-up normalisation, in place: the one-time level migration, the
// legacy overlay scale, the overlay mode, the modifier names. True when the
// level migration ran (the record must then be saved).
bool normalize_preferences(Preferences& preferences, const KeyNamer& key_name = desktop::key_name);

// Writes the record `current` holds into the configuration directory (created
// when missing), refreshing the backup first. The record is copied under the
// process's save lock, so saves land in the order of their copies. Error
// "config_unavailable"; the in-memory record is never touched. Blocks; any
// thread. The caller must not hold `current`'s lock.
std::expected<void, base::Error> save_preferences(const Locked<Preferences>& current);

// The same save for a given record and directory.
std::expected<void, base::Error> save_preferences_to(const std::filesystem::path& config_dir,
                                                     const Preferences& record);

// Moves a fully written file over `target` in one atomic step, then syncs
// the directory. Error "config_unavailable". Shared by every whole-file
// writer of the program.
std::expected<void, base::Error> replace_preferences_file(const std::filesystem::path& written,
                                                          const std::filesystem::path& target);

}  // namespace zorvel::desktop
