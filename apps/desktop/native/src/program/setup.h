#pragma once
// The setup hook's own rules; the hook itself is `setup` (app_shell.h).

#include <expected>
#include <string>
#include <string_view>

#include "zorvel/base/error.h"

namespace zorvel::desktop {

// The build-time API base URL.
std::string_view build_api_base();
// A release build talks to its backend only over HTTPS.
bool release_build();

// Error "insecure_api_base": "ZORVEL_API_URL must be HTTPS for a release build".
std::expected<void, base::Error> check_api_base(std::string_view url, bool release);

}  // namespace zorvel::desktop
