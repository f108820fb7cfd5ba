#include "program/app_context.h"

#include <memory>

#include "program/manifest.h"
#include "program/page_assets.h"
#include "state/app_paths.h"

namespace zorvel::desktop {

// Generated from icons/window-icon.rgba by the build.
extern const unsigned char kWindowIconRgba[];
extern const unsigned kWindowIconRgbaSize;

webshell::Icon window_icon() {
  return webshell::Icon{.width = 32, .height = 32,
                        .rgba = std::vector<std::uint8_t>(kWindowIconRgba, kWindowIconRgba + kWindowIconRgbaSize)};
}

webshell::Context build_context() {
  const Manifest& m = manifest();
  webshell::Context context;
  context.product_name = m.product_name;
  context.version = m.version;
  // Another profile is another application: its own single instance and web data.
  context.identifier = application_id();
  for (const auto& w : m.windows) {
    context.windows.push_back(webshell::WindowConfig{
        .label = w.label,
        .url = w.url,
        .title = w.title,
        .width = w.width,
        .height = w.height,
        .min_width = w.min_width,
        .min_height = w.min_height,
        .center = w.center,
        .decorations = w.decorations,
        .background_color = w.background_color,
    });
  }
  auto assets = std::make_shared<PageAssets>(embedded_page_assets(), m.content_security_policy);
  context.assets = [assets](std::string_view raw_path) { return assets->get(raw_path); };
  context.grant.windows = m.grant.windows;
  context.grant.commands.insert(m.grant.commands.begin(), m.grant.commands.end());
  context.grant.opener_urls = m.grant.opener_patterns;
  context.plugin_settings["deep-link"] = m.deep_link_settings;
  context.plugin_settings["updater"] = m.updater_settings;
  context.default_window_icon = window_icon();
  return context;
}

}  // namespace zorvel::desktop
