#include "zorvel/input-engine/key_name.h"

#include <array>

namespace zorvel::input_engine {
namespace {

// Our own table, fixed at build time: a name shown beside a stored binding
// must not change with the library versions of the machine.
constexpr std::array<const char*, 744> kNames = {
#include "key_name_table.inc"
};

}  // namespace

bool named_key(std::uint16_t code) { return code < kNames.size() && kNames[code] != nullptr; }

std::string key_name(std::uint16_t code) {
  if (named_key(code)) return kNames[code];
  return std::string(kUnknownKeyPrefix) + std::to_string(code);
}

std::vector<std::string> key_names(std::span<const std::uint16_t> codes) {
  std::vector<std::string> names;
  names.reserve(codes.size());
  for (const std::uint16_t code : codes) names.push_back(key_name(code));
  return names;
}

}  // namespace zorvel::input_engine
