#pragma once
// UTF-8 text as people type it: white space of any script, characters
// counted as Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvel::desktop {

// Without Unicode white space (White_Space) at either end.
std::string trim_unicode_space(std::string_view text);

// Unicode scalar values, counted by their lead bytes.
std::size_t count_scalar_values(std::string_view text);

}  // namespace zorvel::desktop
