#pragma once
// Opening an address in the desktop's own browser through its URL opener,
// never in the program's web view.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/base/error.h"

namespace zorvel::desktop {

struct BrowserOpener {
  // Taken when it is a regular file; otherwise `fallback` from the PATH.
  std::string preferred = "/usr/bin/xdg-open";
  std::string fallback = "xdg-open";
};

// The child's environment from `parent` ("NAME=value" texts): the program's
// own library path undone (LD_LIBRARY_PATH from LD_LIBRARY_PATH_ORIG when
// that is set, even empty, else removed) and LD_PRELOAD, GTK_PATH,
// GIO_EXTRA_MODULES, GI_TYPELIB_PATH and the names in `web_process_only`
// (what the shell set for its own web processes) removed.
std::vector<std::string> browser_environment(const std::vector<std::string>& parent,
                                             const std::vector<std::string>& web_process_only = {});

// Starts the opener with the address and returns once it runs; the child is
// reaped when it ends, its status never read. Error "browser_unavailable"
// (with the line "Failed to launch system browser: <why>" on standard error)
// when it cannot start. Any thread; blocks only for the start.
std::expected<void, base::Error> open_browser(std::string_view url, const BrowserOpener& opener = {});

}  // namespace zorvel::desktop
