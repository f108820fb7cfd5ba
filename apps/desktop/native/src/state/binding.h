#pragma once

// One key or button binding of an input device, as the page stores it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"

namespace zorvel::desktop {

namespace json = base::json;

struct Binding {
  std::string device;  // the input device's id
  std::uint16_t code = 0;  // key or button code of the input event interface
  // "common", "next", "previous" or a network's binding key; other texts are kept.
  std::string action;
  std::vector<std::uint16_t> modifiers;  // held together with `code`
  std::vector<std::string> modifier_names;  // one per modifier, rebuilt by the native side
  std::optional<std::string> shortcut;
  std::optional<std::string> device_name;
  std::optional<std::string> key_name;

  bool operator==(const Binding&) const = default;
};

// Object form (`device`, `code` and `action` required) or the array of the
// fields in declared order (at least three, at most eight). A list of
// bindings reads with json::read<std::vector<Binding>>.
std::expected<Binding, base::Error> read_json(const json::Value& value, std::type_identity<Binding>);
// All eight keys in declared order, absent texts as null.
void write_json(json::Writer& writer, const Binding& binding);

}  // namespace zorvel::desktop
