#pragma once
// Registering the program as the desktop's handler of URL schemes the
// freedesktop way: a desktop entry in the user's data directory whose
// MimeType lists x-scheme-handler/<scheme>, made the default with xdg-mime.

#include <expected>
#include <string>
#include <vector>

#include "zorvel/webshell/deep_link.h"

namespace zorvel::webshell {

struct DesktopEntry {
  std::string id;    // the file is "<id>.desktop"
  std::string name;  // shown by the desktop
  std::string exec;  // absolute path of the program to start with the URL
  // Where "applications/" is; empty: $XDG_DATA_HOME, else ~/.local/share.
  std::string data_home;
  // The id of the menu entry an installation of the program puts in the
  // system's data folders; empty: none is looked for.
  std::string installed_id;
  // Where those are; empty: $XDG_DATA_DIRS, else /usr/local/share:/usr/share.
  std::vector<std::string> data_dirs;
};

// The entry's text for these schemes.
std::string desktop_entry_text(const DesktopEntry& entry, const std::vector<std::string>& schemes);

// Writes the entry (whole, then renamed into place) and runs
// "xdg-mime default <id>.desktop x-scheme-handler/<scheme>" for each scheme,
// waiting for it. When the installed entry already claims every scheme for
// this same program, nothing is written and that entry is made the default:
// a second, hidden entry would only stand beside the menu's one. Blocks; any
// thread.
DeepLink::Registrar desktop_entry_registrar(DesktopEntry entry);

}  // namespace zorvel::webshell
