#include "state/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zorvel::desktop {
namespace {

std::string& profile_name() {
  static std::string name;
  return name;
}

}  // namespace

void set_profile(std::string name) { profile_name() = std::move(name); }
const std::string& profile() { return profile_name(); }

std::string application_id() {
  const std::string& name = profile();
  return name.empty() ? std::string(kApplicationId) : std::string(kApplicationId) + "." + name;
}

EnvLookup process_env_lookup() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::expected<std::filesystem::path, base::Error> config_dir(const EnvLookup& env) {
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / application_id();
  }
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) {
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) home = entry->pw_dir;
  }
  if (!home || home->empty()) return std::unexpected(base::Error{"config_unavailable", "no home directory"});
  return std::filesystem::path(*home) / ".config" / application_id();
}

std::optional<std::filesystem::path> legacy_config_dir(const std::filesystem::path& config_dir) {
  const auto parent = config_dir.parent_path();
  if (parent.empty() || parent == config_dir) return std::nullopt;
  return parent / kLegacyApplicationId;
}

}  // namespace zorvel::desktop
