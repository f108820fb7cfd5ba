#pragma once
// Checks of shell commands from the page against the capability grant.

#include <expected>
#include <string>
#include <string_view>

#include "zorvel/webshell/context.h"

namespace zorvel::webshell {

// '*' matches any run of characters (also none); every other character
// matches itself, case-sensitively.
bool glob_match(std::string_view pattern, std::string_view text);

// A shell command key ("plugin:<group>|<command>") sent by the page of window
// `window_label`: allowed when the key is granted, the label matches one of
// the grant's window patterns and the request comes from the app's own page.
// The error is the refusal text the page receives.
std::expected<void, std::string> check_shell_command(const CapabilityGrant& grant, std::string_view key,
                                                     std::string_view window_label, bool from_app_origin);

// Whether the opener may open `url` for the page.
std::expected<void, std::string> check_opener_url(const CapabilityGrant& grant, std::string_view url);

// Whether `uri` is a page or asset of the app's own origin.
bool is_app_url(std::string_view uri);

}  // namespace zorvel::webshell
