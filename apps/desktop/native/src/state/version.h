#pragma once
// The version this build runs. It is compiled apart from the rest of the
// program (version/version.cpp), so that a program of another version links
// the same objects with another definition.

#include <string_view>

namespace zorvel::desktop {

// As the update endpoint, telemetry and user agents are told.
std::string_view running_version();

}  // namespace zorvel::desktop
