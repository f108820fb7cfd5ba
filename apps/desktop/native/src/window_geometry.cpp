#include "window_geometry.h"

#include <array>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app_paths.h"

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

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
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
    auto bytes = read_file(path);
    if (!bytes) continue;
    auto value = json::parse(*bytes);
    if (!value) continue;
    auto geometry = json::read<WindowGeometry>(*value);
    if (geometry) return *geometry;
  }
  return std::nullopt;
}

}  // namespace zorvel::desktop
