#pragma once
// Reading a command's arguments from its payload, in the order of the
// command table, stopping at the first that fails.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "state/overlay_options.h"
#include "state/preferences.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop {

// One read argument; the alternative follows the argument's `ArgType`.
using ArgValue = std::variant<bool, std::string, base::Uuid, float, double, std::int32_t, std::uint64_t,
                              std::optional<bool>, std::optional<std::string>, std::optional<base::Uuid>,
                              std::optional<base::json::Value>, Preferences, audio_engine::Dsp,
                              std::optional<OverlayOptions>, std::vector<base::Uuid>>;

class Arguments {
public:
  explicit Arguments(std::vector<ArgValue> values = {}) : values_(std::move(values)) {}

  // The argument at `index` of the command's list, of the type its table entry gives.
  template <typename T>
  const T& at(std::size_t index) const {
    return std::get<T>(values_.at(index));
  }
  template <typename T>
  T take(std::size_t index) {
    return std::move(std::get<T>(values_.at(index)));
  }
  std::size_t size() const { return values_.size(); }
  const std::vector<ArgValue>& values() const { return values_; }

private:
  std::vector<ArgValue> values_;
};

// The dispatcher's rejection text for an argument.
std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason);

// Reads every argument of `spec` from the payload's JSON text. Error: the
// invalid-arguments text of the first argument that fails.
std::expected<Arguments, base::Error> decode_arguments(const CommandSpec& spec, std::string_view payload_json);

// The read values as one JSON object keyed by argument key (none as null).
base::json::Value arguments_value(const CommandSpec& spec, const Arguments& arguments);

}  // namespace zorvel::desktop
