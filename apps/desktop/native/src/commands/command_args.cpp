#include "commands/command_args.h"

#include <array>

namespace zorvel::desktop {
namespace {

namespace json = base::json;

using Reader = std::expected<ArgValue, base::Error> (*)(const json::Value& value);

template <typename T>
std::expected<ArgValue, base::Error> read_as(const json::Value& value) {
  auto read = json::read<T>(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return ArgValue(std::in_place_type<T>, std::move(*read));
}

template <typename T>
constexpr bool is_optional = false;
template <typename T>
constexpr bool is_optional<std::optional<T>> = true;

struct TypeRules {
  Reader read;
  bool optional;  // absent and null read as none
};

// Indexed by ArgType, from each type's C++ form.
constexpr auto kRules = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<TypeRules, kArgTypeCount>{
      TypeRules{&read_as<std::variant_alternative_t<I, ArgValue>>, is_optional<std::variant_alternative_t<I, ArgValue>>}...};
}(std::make_index_sequence<kArgTypeCount>{});

// The value of an absent optional argument: its type's none.
ArgValue none_of(ArgType type) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    ArgValue value;
    ((static_cast<std::size_t>(type) == I ? (value.emplace<I>(), 0) : 0), ...);
    return value;
  }(std::make_index_sequence<kArgTypeCount>{});
}

// Texts become paths, names and program arguments, where a NUL byte ends
// them early: "notes.txt\0.mp3" would pass as an .mp3 and open notes.txt.
bool holds_nul(const ArgValue& value) {
  const auto nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (const auto* text = std::get_if<std::string>(&value)) return nul(*text);
  if (const auto* text = std::get_if<std::optional<std::string>>(&value)) return *text && nul(**text);
  return false;
}

std::unexpected<base::Error> refused(const CommandSpec& spec, std::string_view key, std::string_view reason) {
  return std::unexpected(base::Error(invalid_args_message(spec.name, key, reason)));
}

}  // namespace

std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::expected<Arguments, base::Error> decode_arguments(const CommandSpec& spec, std::string_view payload_json) {
  const auto args = spec.args();
  if (args.empty()) return Arguments{};
  auto payload = json::parse(payload_json);
  if (!payload) {
    return refused(spec, args.front().key,
                   "the call carried raw bytes where a value for key " + std::string(args.front().key) +
                       " was expected");
  }
  std::vector<ArgValue> values;
  values.reserve(args.size());
  for (const ArgSpec& arg : args) {
    const TypeRules& rules = kRules[static_cast<std::size_t>(arg.type)];
    const json::Value* value = nullptr;
    if (payload->is_object()) {
      if (auto it = payload->find(arg.key); it != payload->end()) value = &*it;
    }
    if (value == nullptr) {
      if (rules.optional) {
        values.push_back(none_of(arg.type));
        continue;
      }
      return refused(spec, arg.key, "command " + std::string(spec.name) + " missing required key " + std::string(arg.key));
    }
    auto read = rules.read(*value);
    if (!read) return refused(spec, arg.key, read.error().message);
    if (holds_nul(*read)) return refused(spec, arg.key, "a text holds a NUL byte");
    values.push_back(std::move(*read));
  }
  return Arguments(std::move(values));
}

json::Value arguments_value(const CommandSpec& spec, const Arguments& arguments) {
  json::Value object = json::Value::object();
  const auto args = spec.args();
  for (std::size_t i = 0; i < args.size() && i < arguments.size(); ++i) {
    object[std::string(args[i].key)] =
        std::visit([](const auto& v) { return json::to_value(v); }, arguments.values()[i]);
  }
  return object;
}

}  // namespace zorvel::desktop
