#pragma once
// The setup hook's own rules; the hook itself is `setup` (app_shell.h).

#include <expected>
#include <string>
#include <string_view>

#include "zorvel/base/error.h"

namespace zorvel::desktop {

// The build-time API base URL.
std::string_view build_api_base();
bool release_build();

// Where the backend is and which certificate authority vouches for it.
struct ApiEndpoint {
  std::string base;     // the API base URL
  std::string setting;  // the name of the setting it came from
  std::string ca_file;  // empty: the system's certificate store
};

// Development builds only: the environment variables that point the program
// at another backend, such as the backend double, and at the test CA that
// signed its certificate. A release build has neither.
inline constexpr std::string_view kDevApiUrl = "ZORVEL_DEV_API_URL";
inline constexpr std::string_view kDevCaFile = "ZORVEL_DEV_CA_FILE";

// Development builds only: the profile to run as (state/app_paths.h), so
// that a second instance, such as the demo's second user, has its own
// configuration, keyring entry and single-instance identity. A release build
// has none.
inline constexpr std::string_view kDevProfile = "ZORVEL_DEV_PROFILE";

// The profile `getenv` names; empty when unset, empty, or in a release build.
// Error "invalid_profile" unless it is 1 to 32 lower-case letters and digits
// starting with a letter (it becomes part of an application id and a
// directory name).
std::expected<std::string, base::Error> dev_profile(const char* (*getenv)(const char*));

// The build-time URL with the system's store; in a development build the
// overrides when they are set. `getenv` is the environment to read.
ApiEndpoint api_endpoint(const char* (*getenv)(const char*));

// The backend is spoken to over HTTPS only, in every build.
// Error "insecure_api_base": "ZORVEL_API_URL must be HTTPS for a release
// build" (or the override's name in its place).
std::expected<void, base::Error> check_api_base(const ApiEndpoint& endpoint);

}  // namespace zorvel::desktop
