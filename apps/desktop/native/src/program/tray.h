#pragma once
// The tray icon and its two-item menu. Built once by the setup hook; lives
// as long as the application. GTK thread.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/base/error.h"

namespace zorvel::webshell {
class App;
}

namespace zorvel::desktop {

struct TrayItem {
  std::string_view id;  // "show" or "quit"
  std::string_view label;

  bool operator==(const TrayItem&) const = default;
};

inline constexpr std::string_view kTrayTooltip = "ZORVEL";

// The menu in its order; the quit item speaks French only for exactly "fr".
std::vector<TrayItem> tray_items(std::string_view language);

// Builds the menu and the tray icon (tooltip, menu, handler, image: the
// application's default window icon when it has one). Error: the text of
// the failing part.
std::expected<void, base::Error> build_tray(webshell::App& app, std::string_view language);

// A tray menu item was activated: "quit" ends the process with status 0,
// "show" shows and focuses the main window; other ids do nothing.
void on_tray_menu(webshell::App& app, std::string_view id);

}  // namespace zorvel::desktop
