#pragma once
// Where updates come from and what they replace: the updater's settings from
// the application manifest (update host and public key are build settings),
// the running version, and the installed AppImage file.

#include <expected>
#include <string_view>

#include "state/version.h"
#include "zorvel/base/error.h"
#include "zorvel/webshell/updater.h"

namespace zorvel::desktop {

struct Native;

// Outside release builds these replace the manifest's values, for tests
// against a local update server: ZORVEL_DEV_UPDATE_URL (an endpoint
// template), ZORVEL_DEV_UPDATE_PUBKEY, ZORVEL_DEV_CA_FILE.
inline constexpr const char* kDevUpdateUrl = "ZORVEL_DEV_UPDATE_URL";
inline constexpr const char* kDevUpdatePubkey = "ZORVEL_DEV_UPDATE_PUBKEY";

// An updater from the settings. Error "updater_not_configured". Any thread.
std::expected<webshell::UpdateClient, base::Error> build_updater(const Native& native);

// Whether the program runs under Flatpak, which updates it itself.
bool under_flatpak();

}  // namespace zorvel::desktop
