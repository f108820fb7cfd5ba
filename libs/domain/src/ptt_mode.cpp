#include "zorvel/domain/ptt_mode.h"

#include <nlohmann/json.hpp>

namespace zorvel::domain {

std::string_view to_string(PttMode mode) { return mode == PttMode::Toggle ? "TOGGLE" : "HOLD"; }

std::optional<PttMode> parse_ptt_mode(std::string_view text) {
  if (text == "HOLD") return PttMode::Hold;
  if (text == "TOGGLE") return PttMode::Toggle;
  return std::nullopt;
}

std::expected<PttMode, base::Error> read_json(const base::json::Value& value, std::type_identity<PttMode>) {
  constexpr std::string_view expected = R"(one of "HOLD", "TOGGLE")";
  if (!value.is_string()) return std::unexpected(base::json::type_error(value, expected));
  auto mode = parse_ptt_mode(value.get_ref<const std::string&>());
  if (!mode) return std::unexpected(base::json::value_error(value, expected));
  return *mode;
}

void write_json(base::json::Writer& writer, PttMode mode) { writer.string(to_string(mode)); }

}  // namespace zorvel::domain
