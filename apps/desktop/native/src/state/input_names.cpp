#include "state/input_names.h"

#include "zorvel/input-engine/key_name.h"

namespace zorvel::desktop {

std::vector<InputDevice> input_devices() { return input_engine::linux::devices(); }

std::string key_name(std::uint16_t code) { return input_engine::key_name(code); }

std::vector<std::string> key_names(std::span<const std::uint16_t> codes, const KeyNamer& name) {
  std::vector<std::string> names;
  names.reserve(codes.size());
  for (const std::uint16_t code : codes) names.push_back(name(code));
  return names;
}

std::string name_or_stored(std::string fresh, const std::optional<std::string>& stored) {
  if (fresh.starts_with(input_engine::kUnknownKeyPrefix) && stored && !stored->empty()) return *stored;
  return fresh;
}

std::vector<std::string> refreshed_names(std::span<const std::uint16_t> codes, std::span<const std::string> stored,
                                         const KeyNamer& name) {
  std::vector<std::string> names;
  names.reserve(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    names.push_back(name_or_stored(name(codes[i]), i < stored.size() ? std::optional(stored[i]) : std::nullopt));
  }
  return names;
}

}  // namespace zorvel::desktop
