#pragma once
// The main window's last position, size and maximised state, kept in
// "window.json" beside the preferences. No backup copy.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "state/locked.h"
#include "zorvel/base/error.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {

namespace json = base::json;

// Physical pixels: the outer position and the inner size.
struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;

  bool operator==(const WindowGeometry&) const = default;
};

// An object with all five keys; other keys ignored.
std::expected<WindowGeometry, base::Error> read_json(const json::Value& value, std::type_identity<WindowGeometry>);
void write_json(json::Writer& writer, const WindowGeometry& geometry);

// Where the start-up read looks, in order: the configuration directory's
// "window.json", then the legacy directory's beside it.
std::vector<std::filesystem::path> window_geometry_candidates(const std::filesystem::path& config_dir);

// The first candidate that reads and decodes whole; unreadable or undecodable
// files are skipped silently.
std::optional<WindowGeometry> read_window_geometry(std::span<const std::filesystem::path> candidates);

// Writes the geometry `pending` holds as "window.json" in the configuration
// directory (created when missing); nothing to save is a success. The
// geometry is copied under the process's window-save lock. Error
// "config_unavailable". Blocks; any thread.
std::expected<void, base::Error> save_window_geometry(const Locked<std::optional<WindowGeometry>>& pending);

// The same save for a given geometry and directory.
std::expected<void, base::Error> save_window_geometry_to(const std::filesystem::path& config_dir,
                                                         const WindowGeometry& geometry);

}  // namespace zorvel::desktop
