#pragma once
// What the application hands the shell when it is built: identity, windows,
// the in-memory page assets, the grant of shell commands and the plugin
// settings. Immutable once built.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::webshell {

// The app's pages are served from this origin through a custom URI scheme,
// registered as secure and CORS-enabled: 'self' in a page's CSP covers it.
inline constexpr std::string_view kAppScheme = "zorvel-app";
inline constexpr std::string_view kAppOrigin = "zorvel-app://localhost";

// One answer of the asset service.
struct Asset {
  std::string bytes;
  std::string mime_type;
  // Sent as the Content-Security-Policy header when present.
  std::optional<std::string> content_security_policy;
};

// Called on the GTK main thread with the request path exactly as it appears
// in the URL: still percent-encoded, starting with "/", without query or
// fragment. The resolver decodes, applies its fallbacks and picks the MIME
// type and CSP; nullopt is answered with 404 "not found".
using AssetResolver = std::function<std::optional<Asset>(std::string_view raw_path)>;

// A window the shell creates when its loop is ready. Sizes and positions
// are logical pixels.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a page of the app's origin, relative ("index.html") or "/index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> x;  // both or neither; ignored when `center`
  std::optional<int> y;
  bool center = false;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool maximized = false;
  bool always_on_top = false;
  // What the web view shows until its page paints, "#rrggbb"; empty: WebKit's
  // own white. The page's own background here spares a dark page a white
  // window while its process starts.
  std::string background_color;
};

// Which shell commands ("plugin:<group>|<command>") the app's own pages may
// call, from which windows, and which URLs the opener may open. Patterns are
// globs: '*' stands for any run of characters, everything else is literal.
struct CapabilityGrant {
  std::vector<std::string> windows;      // window label patterns, e.g. "main", "overlay"
  std::set<std::string> commands;        // e.g. "plugin:window|minimize"
  std::vector<std::string> opener_urls;  // e.g. "https://*", "mailto:*"
};

// Raw RGBA, 8 bits per channel, rows top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;  // also the GtkApplication id and the D-Bus name of the single instance
  std::vector<WindowConfig> windows;
  AssetResolver assets;
  CapabilityGrant grant;
  std::map<std::string, std::string> plugin_settings;  // plugin name -> JSON text
  Icon default_window_icon;                            // empty: no icon
};

}  // namespace zorvel::webshell
