#include "commands/command_args.h"

namespace zorvel::desktop {
namespace {

namespace json = base::json;

template <typename T>
std::expected<ArgValue, base::Error> read_as(const json::Value& value) {
  auto read = json::read<T>(value);
  if (!read) return std::unexpected(std::move(read.error()));
  return ArgValue(std::in_place_type<T>, std::move(*read));
}

std::expected<ArgValue, base::Error> read_argument(ArgType type, const json::Value& value) {
  switch (type) {
    case ArgType::Boolean:
      return read_as<bool>(value);
    case ArgType::String:
      return read_as<std::string>(value);
    case ArgType::Uuid:
      return read_as<base::Uuid>(value);
    case ArgType::F32:
      return read_as<float>(value);
    case ArgType::F64:
      return read_as<double>(value);
    case ArgType::I32:
      return read_as<std::int32_t>(value);
    case ArgType::U64:
      return read_as<std::uint64_t>(value);
    case ArgType::OptionalBoolean:
      return read_as<std::optional<bool>>(value);
    case ArgType::OptionalString:
      return read_as<std::optional<std::string>>(value);
    case ArgType::OptionalUuid:
      return read_as<std::optional<base::Uuid>>(value);
    case ArgType::OptionalJson:
      return read_as<std::optional<json::Value>>(value);
    case ArgType::Preferences:
      return read_as<Preferences>(value);
    case ArgType::Dsp:
      return read_as<audio_engine::Dsp>(value);
    case ArgType::OptionalOverlayOptions:
      return read_as<std::optional<OverlayOptions>>(value);
    case ArgType::UuidArray:
      return read_as<std::vector<base::Uuid>>(value);
  }
  return std::unexpected(base::Error{"invalid_type", "unknown argument type"});
}

bool optional_type(ArgType type) {
  switch (type) {
    case ArgType::OptionalBoolean:
    case ArgType::OptionalString:
    case ArgType::OptionalUuid:
    case ArgType::OptionalJson:
    case ArgType::OptionalOverlayOptions:
      return true;
    default:
      return false;
  }
}

// The value of an absent optional argument.
ArgValue none_of(ArgType type) {
  switch (type) {
    case ArgType::OptionalBoolean:
      return std::optional<bool>();
    case ArgType::OptionalString:
      return std::optional<std::string>();
    case ArgType::OptionalUuid:
      return std::optional<base::Uuid>();
    case ArgType::OptionalOverlayOptions:
      return std::optional<OverlayOptions>();
    default:
      return std::optional<json::Value>();
  }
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
    return std::unexpected(invalid_args_message(
        spec.name, args.front().key,
        "the call carried raw bytes where a value for key " + std::string(args.front().key) + " was expected"));
  }
  std::vector<ArgValue> values;
  values.reserve(args.size());
  for (const ArgSpec& arg : args) {
    const json::Value* value = nullptr;
    if (payload->is_object()) {
      if (auto it = payload->find(arg.key); it != payload->end()) value = &*it;
    }
    if (value == nullptr) {
      if (optional_type(arg.type)) {
        values.push_back(none_of(arg.type));
        continue;
      }
      return std::unexpected(invalid_args_message(
          spec.name, arg.key, "command " + std::string(spec.name) + " missing required key " + std::string(arg.key)));
    }
    auto read = read_argument(arg.type, *value);
    if (!read) return std::unexpected(invalid_args_message(spec.name, arg.key, read.error().message));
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
