#include "zorvel/domain/ptt_mode.h"

#include <nlohmann/json.hpp>

namespace zorvel::domain {
namespace {

constexpr auto kNames = base::json::enum_names<PttMode>({{PttMode::Hold, "HOLD"}, {PttMode::Toggle, "TOGGLE"}});

}  // namespace

std::string_view to_string(PttMode mode) { return kNames.name(mode); }

std::optional<PttMode> parse_ptt_mode(std::string_view text) { return kNames.parse(text); }

std::expected<PttMode, base::Error> read_json(const base::json::Value& value, std::type_identity<PttMode>) {
  // Other writers store a unit value as an object of its one name.
  if (value.is_object()) {
    if (value.size() == 1 && value.begin().value().is_null()) {
      if (auto mode = kNames.parse(value.begin().key())) return *mode;
    }
    return std::unexpected(base::json::value_error(value, kNames.one_of()));
  }
  return base::json::read_name(value, kNames);
}

void write_json(base::json::Writer& writer, PttMode mode) { writer.string(to_string(mode)); }

}  // namespace zorvel::domain
