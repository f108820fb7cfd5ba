#pragma once
// Readable names of key and button codes, for the user: "LEFTCTRL", "F5",
// "LEFT" (the left mouse button), "TRIGGER HAPPY1". Codes without a name
// read "unknown key: <code>". Any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::input_engine {

// How the name of a code without a name begins.
inline constexpr std::string_view kUnknownKeyPrefix = "unknown key: ";

std::string key_name(std::uint16_t code);
// True when `code` has a name of its own.
bool named_key(std::uint16_t code);
// `key_name` of each code, in order.
std::vector<std::string> key_names(std::span<const std::uint16_t> codes);

}  // namespace zorvel::input_engine
