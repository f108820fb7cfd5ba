#pragma once

// Helpers shared by the JSON reader and writer.

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvel::base::json::internal {

// Whether a byte stands for itself inside a JSON string, in any text:
// printable ASCII other than '"' and '\\'.
inline bool plain_in_string(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
}

// Appends `text` as the inside of a JSON string: '"', '\\' and U+0000..U+001F
// escaped, other characters as UTF-8, ill-formed UTF-8 as U+FFFD.
void append_escaped(std::string& out, std::string_view text);

// At most `limit` bytes of `text`, cut at a character boundary, with "..."
// when cut; for quoting outside input in messages.
std::string_view clip(std::string_view text, std::size_t limit);

}  // namespace zorvel::base::json::internal
