#pragma once
// The application manifest: identity, the main window, the page's security
// policy, the grant of shell commands and the plugin settings. Fixed at build time.

#include <string>
#include <string_view>
#include <vector>

namespace zorvel::desktop {

struct WindowRecord {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;
  bool center = false;
  std::string background_color;  // "#rrggbb", the page's own background
};

struct Grant {
  std::vector<std::string> windows;          // window label patterns
  std::vector<std::string> commands;         // resolved "plugin:<group>|<command>" keys
  std::vector<std::string> opener_patterns;  // URL patterns the opener may open
  bool local_pages_only = true;
};

struct Manifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowRecord> windows;
  std::string content_security_policy;
  Grant grant;
  std::string deep_link_settings;  // JSON text
  std::string updater_settings;    // JSON text
};

// Built once on the context-builder thread.
const Manifest& manifest();

// The key a shell command from the page is checked under.
std::string shell_command_key(std::string_view group, std::string_view command);

}  // namespace zorvel::desktop
