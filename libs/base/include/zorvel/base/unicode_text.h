#pragma once
// UTF-8 text as people type it: white space of any script, characters
// counted as Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvel::base {

// Without Unicode white space (White_Space) at either end.
std::string trim_unicode_space(std::string_view text);

// Unicode scalar values, counted by their lead bytes.
std::size_t count_scalar_values(std::string_view text);

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text);
bool is_valid_utf8(std::string_view text);
// The text with each ill-formed byte replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
// The first `count` scalar values of valid UTF-8 text.
std::string first_scalar_values(std::string_view text, std::size_t count);

}  // namespace zorvel::base
