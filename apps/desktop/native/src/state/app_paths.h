#pragma once
// Where the application keeps its files: the user's configuration directory
// joined with the application identifier, and the legacy directory beside it
// that an older installation used.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zorvel/base/error.h"
#include "zorvel/radio/app_dirs.h"

namespace zorvel::desktop {

inline constexpr std::string_view kApplicationId = "com.zorvel.app";
inline constexpr std::string_view kLegacyApplicationId = "fr.tessaro.zorvel";

// The profile this process runs as; empty: the user's own. A development
// build can run as another profile (see `dev_profile`, program/setup.h),
// which has its own configuration directory, keyring account and
// single-instance identity, so two instances can run side by side. Set once
// by main, before any thread reads it.
void set_profile(std::string name);
const std::string& profile();
// kApplicationId, or kApplicationId + "." + the profile.
std::string application_id();

// Reads an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env_lookup();

// $XDG_CONFIG_HOME (when absolute) or $HOME/.config, joined with
// `application_id()`. Error "config_unavailable" when no home directory is known.
std::expected<std::filesystem::path, base::Error> config_dir(const EnvLookup& env = process_env_lookup());

// $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with
// `application_id()`; creates nothing. Error "radio_storage_unavailable" when
// no home directory is known.
std::expected<std::filesystem::path, base::Error> data_dir(const EnvLookup& env = process_env_lookup());

// What the radio's library is given of the program's directories: the data
// directory, and "share/zorvel" beside the executable's folder when the
// program was installed with bundled tools.
::zorvel::radio::AppDirs radio_app_dirs(const EnvLookup& env = process_env_lookup());

// The legacy directory beside `config_dir`, when that has a parent.
std::optional<std::filesystem::path> legacy_config_dir(const std::filesystem::path& config_dir);

}  // namespace zorvel::desktop
