#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"

namespace zorvel::domain {

// How a push-to-talk key acts: held down while talking, or pressed once to
// start and once to stop.
enum class PttMode { Hold, Toggle };

// "HOLD" or "TOGGLE".
std::string_view to_string(PttMode mode);
// Exactly "HOLD" or "TOGGLE" (case-sensitive).
std::optional<PttMode> parse_ptt_mode(std::string_view text);

// The string, or an object whose only key is the name with a null value.
std::expected<PttMode, base::Error> read_json(const base::json::Value& value, std::type_identity<PttMode>);
void write_json(base::json::Writer& writer, PttMode mode);

}  // namespace zorvel::domain
