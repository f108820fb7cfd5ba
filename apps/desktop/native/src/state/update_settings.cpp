#include "state/update_settings.h"

#include <cstdlib>

#include "state/native.h"
#include "zorvel/webshell/app.h"

namespace zorvel::desktop {
namespace {

[[maybe_unused]] const char* dev_setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

bool under_flatpak() { return std::getenv("FLATPAK_ID") != nullptr; }

std::expected<webshell::UpdateClient, base::Error> build_updater(const Native& native) {
  webshell::UpdateSettings settings;
  if (native.app != nullptr) {
    if (const auto* updater = native.app->plugin<webshell::Updater>()) {
      settings.endpoints = updater->endpoints();
      settings.pubkey = updater->pubkey();
    }
  }
  settings.current_version = std::string(running_version());
#ifndef ZORVEL_RELEASE_BUILD
  if (const char* url = dev_setting(kDevUpdateUrl)) settings.endpoints = {url};
  if (const char* key = dev_setting(kDevUpdatePubkey)) settings.pubkey = key;
  if (const char* ca = dev_setting("ZORVEL_DEV_CA_FILE")) settings.ca_file = ca;
#endif
  // Only an AppImage can be replaced by the program itself; a package
  // manager's files are the package manager's.
  if (const char* image = std::getenv("APPIMAGE"); image != nullptr && image[0] == '/') settings.install_path = image;
  return webshell::UpdateClient::build(std::move(settings));
}

}  // namespace zorvel::desktop
