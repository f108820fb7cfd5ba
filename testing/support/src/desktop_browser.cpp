// The web browser of a private desktop: a stand-in that does what a user
// does on the backend's sign-in page.
#include <filesystem>
#include <fstream>
#include <string>

#include "zorvel/testing/desktop_session.h"

namespace zorvel::testing {

namespace fs = std::filesystem;

std::expected<void, std::string> DesktopSession::install_sign_in_browser() const {
  const std::string script = home_ + "/standin-browser";
  std::ofstream(script) << "#!/bin/sh\n"
                           "ca=\"$ZORVEL_DEV_CA_FILE\"\n"
                           "page=$(curl -sS --cacert \"$ca\" \"$1\") || exit 1\n"
                           "link=$(printf '%s' \"$page\" | tr '<' '\\n' | grep 'class=\"approve\"' |"
                           " sed -n \"${STANDIN_USER:-1}p\" |"
                           " sed -e 's/.*href=\"\\([^\"]*\\)\".*/\\1/' -e 's/&amp;/\\&/g')\n"
                           "origin=$(printf '%s' \"$1\" | sed 's|^\\(https://[^/]*\\).*|\\1|')\n"
                           "curl -sS --cacert \"$ca\" -o /dev/null -w '%{http_code} %{redirect_url}' \"$origin$link\""
                           " > \"$HOME/browser-${STANDIN_USER:-1}.log\"\n";
  fs::permissions(script, fs::perms::owner_all);
  const fs::path applications = fs::path(env().at("XDG_DATA_HOME")) / "applications";
  fs::create_directories(applications);
  std::ofstream(applications / "standin-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << script
      << " %u\nMimeType=x-scheme-handler/https;\n";
  if (!run_capture({"xdg-mime", "default", "standin-browser.desktop", "x-scheme-handler/https"},
                   std::chrono::seconds(10), env())) {
    return std::unexpected("xdg-mime could not make the stand-in the https handler");
  }
  return {};
}

}  // namespace zorvel::testing
