#include "program/manifest.h"

#include <array>

#include "state/version.h"

// Build settings (see the CMakeLists): ZORVEL_UPDATE_HOST,
// ZORVEL_UPDATE_PUBKEY (the base64 text of the release signer's minisign
// public-key file) and ZORVEL_AVATAR_CDN.

namespace zorvel::desktop {
namespace {

struct Group {
  std::string_view name;
  std::string_view commands;  // space separated
};

// The resolved grant: the default sets of the core groups, the extra window
// permissions and the opener's default set, flattened to command keys.
constexpr std::array<Group, 10> kGrantedGroups{{
    {"app", "bundle_type identifier name register_listener remove_listener supports_multiple_windows version shell_version"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"opener", "open_url reveal_item_in_dir"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "activity_name available_monitors close current_monitor cursor_position get_all_windows hide "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated "
     "is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
     "is_resizable is_visible minimize monitor_from_point outer_position outer_size primary_monitor "
     "scale_factor scene_identifier set_always_on_top set_size show start_dragging "
     "start_resize_dragging theme title toggle_maximize"},
}};

Manifest build_manifest() {
  Manifest m;
  m.product_name = "ZORVEL";
  m.version = std::string(running_version());
  m.identifier = "com.zorvel.app";
  m.windows.push_back(WindowRecord{
      .label = "main",
      .url = "index.html",
      .title = "ZORVEL",
      .width = 1280,
      .height = 850,
      .min_width = 720,
      .min_height = 540,
      .decorations = false,
      .center = false,
      // The page's base background (its style sheet's --bg).
      .background_color = "#080a0b",
  });
  m.content_security_policy = std::string("default-src 'self'; img-src 'self' data: asset: http://asset.localhost ") +
                              ZORVEL_AVATAR_CDN +
                              "; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost; "
                              "script-src 'self'";
  m.grant.windows = {"main", "overlay"};
  for (const auto& group : kGrantedGroups) {
    std::string_view rest = group.commands;
    while (!rest.empty()) {
      const auto end = rest.find(' ');
      m.grant.commands.push_back(shell_command_key(group.name, rest.substr(0, end)));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  m.grant.opener_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  m.deep_link_settings = R"({"desktop":{"schemes":["zorvel"]}})";
  m.updater_settings = std::string(R"({"endpoints":["https://)") + ZORVEL_UPDATE_HOST +
                       R"(/updates/stable/{{target}}/{{arch}}/{{current_version}}"],"pubkey":")" +
                       ZORVEL_UPDATE_PUBKEY + "\"}";
  return m;
}

}  // namespace

std::string shell_command_key(std::string_view group, std::string_view command) {
  std::string key = "plugin:";
  key.append(group).append("|").append(command);
  return key;
}

const Manifest& manifest() {
  static const Manifest m = build_manifest();
  return m;
}

}  // namespace zorvel::desktop
