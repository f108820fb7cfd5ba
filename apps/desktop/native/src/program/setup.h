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

// The build-time URL with the system's store; in a development build the
// overrides when they are set. `getenv` is the environment to read.
ApiEndpoint api_endpoint(const char* (*getenv)(const char*));

// The backend is spoken to over HTTPS only, in every build.
// Error "insecure_api_base": "ZORVEL_API_URL must be HTTPS for a release
// build" (or the override's name in its place).
std::expected<void, base::Error> check_api_base(const ApiEndpoint& endpoint);

}  // namespace zorvel::desktop
