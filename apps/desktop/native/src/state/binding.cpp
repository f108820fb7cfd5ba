#include "state/binding.h"

#include <nlohmann/json.hpp>

namespace zorvel::desktop {

std::expected<Binding, base::Error> read_json(const json::Value& value, std::type_identity<Binding>) {
  static constexpr json::FieldSpec fields[] = {
      {"device", true},   {"code", true},        {"action", true},      {"modifiers"},
      {"modifier_names"}, {"shortcut"},          {"device_name"},       {"key_name"},
  };
  static constexpr json::RecordSpec spec{"Binding", fields};
  Binding b;
  auto done = json::read_record(value, spec, [&](std::size_t field, const json::Value& v) {
    using json::assign;
    using json::read;
    switch (field) {
      case 0: return assign(b.device, read<std::string>(v));
      case 1: return assign(b.code, read<std::uint16_t>(v));
      case 2: return assign(b.action, read<std::string>(v));
      case 3: return assign(b.modifiers, read<std::vector<std::uint16_t>>(v));
      case 4: return assign(b.modifier_names, read<std::vector<std::string>>(v));
      case 5: return assign(b.shortcut, read<std::optional<std::string>>(v));
      case 6: return assign(b.device_name, read<std::optional<std::string>>(v));
      default: return assign(b.key_name, read<std::optional<std::string>>(v));
    }
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return b;
}

void write_json(json::Writer& w, const Binding& b) {
  w.begin_object();
  w.field("device", b.device);
  w.field("code", b.code);
  w.field("action", b.action);
  w.field("modifiers", b.modifiers);
  w.field("modifier_names", b.modifier_names);
  w.field("shortcut", b.shortcut);
  w.field("device_name", b.device_name);
  w.field("key_name", b.key_name);
  w.end_object();
}

}  // namespace zorvel::desktop
