#include "state/window_geometry.h"

#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "state/app_paths.h"
#include "state/preferences_file.h"
#include "state/private_files.h"

namespace zorvel::desktop {
namespace {

using json::required;

constexpr auto kWindowGeometry = json::object_record<WindowGeometry>(
    "WindowGeometry", required("x", &WindowGeometry::x), required("y", &WindowGeometry::y),
    required("width", &WindowGeometry::width), required("height", &WindowGeometry::height),
    required("maximized", &WindowGeometry::maximized));

// Serialises the window saves of the process; separate from the preferences'.
// Guards no data.
std::mutex window_save_lock;

std::expected<void, base::Error> write_locked(const std::filesystem::path& dir, const WindowGeometry& geometry) {
  const auto unavailable = [] { return std::unexpected(base::Error(std::string(kConfigUnavailable))); };
  if (!create_private_directories(dir)) return unavailable();
  // Saves of one process never overlap and other processes have other ids.
  const auto temp = dir / ("window." + std::to_string(::getpid()) + ".tmp");
  if (!write_synced_file(temp, json::to_pretty(geometry)) || !replace_preferences_file(temp, dir / "window.json")) {
    remove_file_quietly(temp);
    return unavailable();
  }
  return {};
}

}  // namespace

std::expected<WindowGeometry, base::Error> read_json(const json::Value& value, std::type_identity<WindowGeometry>) {
  return json::read_fields(value, kWindowGeometry);
}

void write_json(json::Writer& writer, const WindowGeometry& g) { json::write_fields(writer, g, kWindowGeometry); }

std::vector<std::filesystem::path> window_geometry_candidates(const std::filesystem::path& config_dir) {
  std::vector<std::filesystem::path> candidates{config_dir / "window.json"};
  if (auto legacy = legacy_config_dir(config_dir)) candidates.push_back(*legacy / "window.json");
  return candidates;
}

std::optional<WindowGeometry> read_window_geometry(std::span<const std::filesystem::path> candidates) {
  for (const auto& path : candidates) {
    auto bytes = read_whole_file(path);
    if (!bytes) continue;
    auto value = json::parse(*bytes);
    if (!value) continue;
    auto geometry = json::read<WindowGeometry>(*value);
    if (geometry) return *geometry;
  }
  return std::nullopt;
}

std::expected<void, base::Error> save_window_geometry(const Locked<std::optional<WindowGeometry>>& pending) {
  std::lock_guard lock(window_save_lock);
  const std::optional<WindowGeometry> geometry = pending.get();
  if (!geometry) return {};
  const auto dir = config_dir();
  if (!dir) return std::unexpected(base::Error(std::string(kConfigUnavailable)));
  return write_locked(*dir, *geometry);
}

std::expected<void, base::Error> save_window_geometry_to(const std::filesystem::path& config_dir,
                                                         const WindowGeometry& geometry) {
  std::lock_guard lock(window_save_lock);
  return write_locked(config_dir, geometry);
}

}  // namespace zorvel::desktop
