#include "state/binding.h"

#include <nlohmann/json.hpp>

namespace zorvel::desktop {

namespace {

using json::field;
using json::required;

constexpr auto kBinding = json::record<Binding>(
    "Binding", required("device", &Binding::device), required("code", &Binding::code),
    required("action", &Binding::action), field("modifiers", &Binding::modifiers),
    field("modifier_names", &Binding::modifier_names), field("shortcut", &Binding::shortcut),
    field("device_name", &Binding::device_name), field("key_name", &Binding::key_name));

}  // namespace

std::expected<Binding, base::Error> read_json(const json::Value& value, std::type_identity<Binding>) {
  return json::read_fields(value, kBinding);
}

void write_json(json::Writer& w, const Binding& b) { json::write_fields(w, b, kBinding); }

}  // namespace zorvel::desktop
