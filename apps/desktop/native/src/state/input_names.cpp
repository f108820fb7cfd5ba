#include "state/input_names.h"

namespace zorvel::desktop {

std::vector<InputDevice> input_devices() { return {}; }

std::string key_name(std::uint16_t code) { return "unknown key: " + std::to_string(code); }

std::vector<std::string> key_names(std::span<const std::uint16_t> codes, const KeyNamer& name) {
  std::vector<std::string> names;
  names.reserve(codes.size());
  for (const std::uint16_t code : codes) names.push_back(name(code));
  return names;
}

}  // namespace zorvel::desktop
