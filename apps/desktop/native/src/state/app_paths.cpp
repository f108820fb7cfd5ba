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

namespace {

// $<xdg> when absolute (a relative one is invalid and ignored), else
// $HOME/<fallback>, joined with the application's identifier.
std::expected<std::filesystem::path, base::Error> user_dir(const EnvLookup& env, const char* xdg,
                                                           const char* fallback, const char* code) {
  if (auto value = env(xdg); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value) / application_id();
  }
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) {
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) home = entry->pw_dir;
  }
  if (!home || home->empty()) return std::unexpected(base::Error{code, "no home directory"});
  return std::filesystem::path(*home) / fallback / application_id();
}

}  // namespace

std::expected<std::filesystem::path, base::Error> config_dir(const EnvLookup& env) {
  return user_dir(env, "XDG_CONFIG_HOME", ".config", "config_unavailable");
}

std::expected<std::filesystem::path, base::Error> data_dir(const EnvLookup& env) {
  return user_dir(env, "XDG_DATA_HOME", ".local/share", "radio_storage_unavailable");
}

::zorvel::radio::AppDirs radio_app_dirs(const EnvLookup& env) {
  ::zorvel::radio::AppDirs dirs;
  if (auto data = data_dir(env)) dirs.data = *data;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto bundled = exe.parent_path().parent_path() / "share" / "zorvel";
    if (std::filesystem::is_directory(bundled, ec)) dirs.resources = bundled;
  }
  return dirs;
}

std::optional<std::filesystem::path> legacy_config_dir(const std::filesystem::path& config_dir) {
  const auto parent = config_dir.parent_path();
  if (parent.empty() || parent == config_dir) return std::nullopt;
  return parent / kLegacyApplicationId;
}

}  // namespace zorvel::desktop
