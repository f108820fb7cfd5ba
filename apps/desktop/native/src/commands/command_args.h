#pragma once
// Reading a command's arguments from its payload, in the order of its row,
// stopping at the first that fails.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "state/overlay_options.h"
#include "state/preferences.h"
#include "zorvel/audio-engine/records.h"
#include "zorvel/base/error.h"
#include "zorvel/base/json.h"
#include "zorvel/base/uuid.h"

namespace zorvel::desktop {

// Each argument type's C++ form, the type a body takes it as.
template <ArgType>
struct ArgTypeOf;
template <> struct ArgTypeOf<ArgType::Boolean> { using type = bool; };
template <> struct ArgTypeOf<ArgType::String> { using type = std::string; };
template <> struct ArgTypeOf<ArgType::Uuid> { using type = base::Uuid; };
template <> struct ArgTypeOf<ArgType::F32> { using type = float; };
template <> struct ArgTypeOf<ArgType::F64> { using type = double; };
template <> struct ArgTypeOf<ArgType::I32> { using type = std::int32_t; };
template <> struct ArgTypeOf<ArgType::I64> { using type = std::int64_t; };
template <> struct ArgTypeOf<ArgType::OptionalBoolean> { using type = std::optional<bool>; };
template <> struct ArgTypeOf<ArgType::OptionalString> { using type = std::optional<std::string>; };
template <> struct ArgTypeOf<ArgType::OptionalUuid> { using type = std::optional<base::Uuid>; };
template <> struct ArgTypeOf<ArgType::OptionalJson> { using type = std::optional<base::json::Value>; };
template <> struct ArgTypeOf<ArgType::Preferences> { using type = Preferences; };
template <> struct ArgTypeOf<ArgType::Dsp> { using type = audio_engine::Dsp; };
template <> struct ArgTypeOf<ArgType::OptionalOverlayOptions> { using type = std::optional<OverlayOptions>; };
template <> struct ArgTypeOf<ArgType::UuidArray> { using type = std::vector<base::Uuid>; };

namespace detail {
template <class Sequence>
struct ArgVariant;
template <std::size_t... I>
struct ArgVariant<std::index_sequence<I...>> {
  using type = std::variant<typename ArgTypeOf<static_cast<ArgType>(I)>::type...>;
};
}  // namespace detail

// One read argument; the alternative's index is its `ArgType`.
using ArgValue = detail::ArgVariant<std::make_index_sequence<kArgTypeCount>>::type;

// The argument type of a body parameter of type T; none when no argument is
// read as T.
template <class T>
constexpr std::optional<ArgType> arg_type_of() {
  std::optional<ArgType> found;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::is_same_v<T, std::variant_alternative_t<I, ArgValue>> ? (found = static_cast<ArgType>(I), 0) : 0), ...);
  }(std::make_index_sequence<kArgTypeCount>{});
  return found;
}

class Arguments {
public:
  explicit Arguments(std::vector<ArgValue> values = {}) : values_(std::move(values)) {}

  // The argument at `index` of the command's list, of the type its row gives.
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

// Reads every argument of `spec` from the payload's JSON text. Error: its
// code is the invalid-arguments text of the first argument that fails, which
// the page receives as it is.
std::expected<Arguments, base::Error> decode_arguments(const CommandSpec& spec, std::string_view payload_json);

// The read values as one JSON object keyed by argument key (none as null).
base::json::Value arguments_value(const CommandSpec& spec, const Arguments& arguments);

}  // namespace zorvel::desktop
