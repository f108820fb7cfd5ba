#include "state/window_geometry.h"

#include <unistd.h>

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "state/app_paths.h"
#include "state/preferences_file.h"
#include "state/private_files.h"

namespace zorvel::desktop {
namespace {

constexpr std::array<json::FieldSpec, 5> kFields{{
    {"x", true},
    {"y", true},
    {"width", true},
    {"height", true},
    {"maximized", true},
}};
constexpr json::RecordSpec kRecord{.name = "a WindowGeometry object", .fields = kFields};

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
  if (!value.is_object()) return std::unexpected(json::type_error(value, kRecord.name));
  WindowGeometry g;
  auto done = json::read_record(value, kRecord, [&](std::size_t field, const json::Value& v) -> std::expected<void, base::Error> {
    switch (field) {
      case 0:
        return json::assign(g.x, json::read<std::int32_t>(v));
      case 1:
        return json::assign(g.y, json::read<std::int32_t>(v));
      case 2:
        return json::assign(g.width, json::read<std::uint32_t>(v));
      case 3:
        return json::assign(g.height, json::read<std::uint32_t>(v));
      default:
        return json::assign(g.maximized, json::read<bool>(v));
    }
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return g;
}

void write_json(json::Writer& writer, const WindowGeometry& g) {
  writer.begin_object();
  writer.field("x", g.x);
  writer.field("y", g.y);
  writer.field("width", g.width);
  writer.field("height", g.height);
  writer.field("maximized", g.maximized);
  writer.end_object();
}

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
