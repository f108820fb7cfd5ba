#pragma once
// What the preferences store needs of the input engine: the input devices
// that can be opened and the readable names of key codes, and the rule that a
// stored name is never replaced by the placeholder of a code without one.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorvel/input-engine/devices.h"

namespace zorvel::desktop {

// An input device as listed for naming bindings.
using InputDevice = input_engine::DeviceInfo;

// The devices that can be opened now. Any thread; never fails.
std::vector<InputDevice> input_devices();

// The name of a key or button code: its own, or "unknown key: <code>". Any thread.
std::string key_name(std::uint16_t code);

using KeyNamer = std::function<std::string(std::uint16_t code)>;

// `name` of each code, in order.
std::vector<std::string> key_names(std::span<const std::uint16_t> codes, const KeyNamer& name = key_name);

// `fresh`, unless it is only the placeholder of a code without a name and a
// name was stored before: names written by another build stay.
std::string name_or_stored(std::string fresh, const std::optional<std::string>& stored);

// The names of `codes`, each kept from `stored` (same position) where the
// namer only has the placeholder.
std::vector<std::string> refreshed_names(std::span<const std::uint16_t> codes, std::span<const std::string> stored,
                                         const KeyNamer& name = key_name);

}  // namespace zorvel::desktop
