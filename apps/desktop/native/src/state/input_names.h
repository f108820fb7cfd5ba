#pragma once
// What the preferences store needs of the input engine: the input devices
// that can be opened and the readable names of key codes. The input engine
// fills these in; until it is built no device is listed and no code has a
// name, so every code reads as "unknown key: <code>".

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zorvel::desktop {

// An input device as listed for naming bindings.
struct InputDevice {
  std::string id;  // what a binding stores in `device`
  std::string name;
  bool available = true;

  bool operator==(const InputDevice&) const = default;
};

// The devices that can be opened now. Any thread; never fails.
std::vector<InputDevice> input_devices();

// The name of a key or button code. Any thread.
std::string key_name(std::uint16_t code);

using KeyNamer = std::function<std::string(std::uint16_t code)>;

// `name` of each code, in order.
std::vector<std::string> key_names(std::span<const std::uint16_t> codes, const KeyNamer& name = key_name);

}  // namespace zorvel::desktop
