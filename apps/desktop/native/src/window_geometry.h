#pragma once
// The main window's last position, size and maximised state, kept in
// "window.json" beside the preferences.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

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

}  // namespace zorvel::desktop
