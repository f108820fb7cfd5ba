#pragma once

// Helpers shared by the JSON reader and writer.

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvel::base::json::internal {

// Appends `text` as the inside of a JSON string: '"', '\\' and U+0000..U+001F
// escaped, other characters as UTF-8, ill-formed UTF-8 as U+FFFD.
void append_escaped(std::string& out, std::string_view text);

// At most `limit` bytes of `text`, cut at a character boundary, with "..."
// when cut; for quoting outside input in messages.
std::string_view clip(std::string_view text, std::size_t limit);

}  // namespace zorvel::base::json::internal
