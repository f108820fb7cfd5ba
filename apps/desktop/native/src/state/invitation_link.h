#pragma once
// The token of an invitation link: https, path "/open-zorvel/<token>".

#include <optional>
#include <string>
#include <string_view>

namespace zorvel::desktop {

// Trims Unicode white space, parses the URL and returns the token: 40 to
// 128 of A-Z, a-z, 0-9, "-" and "_". Host, port, query and fragment are
// ignored; anything else gives none.
std::optional<std::string> invitation_token(std::string_view link);

// Whether a text is a token of that form.
bool is_invitation_token(std::string_view token);

}  // namespace zorvel::desktop
