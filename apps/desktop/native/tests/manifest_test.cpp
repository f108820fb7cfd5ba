#include "program/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace zorvel::desktop {
namespace {

TEST(Manifest, IdentityAndMainWindow) {
  const auto& m = manifest();
  EXPECT_EQ(m.product_name, "ZORVEL");
  EXPECT_EQ(m.version, "0.7.1");
  EXPECT_EQ(m.identifier, "com.zorvel.app");
  ASSERT_EQ(m.windows.size(), 1u);
  const auto& w = m.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "ZORVEL");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 850));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(720, 540));
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.center);
}

TEST(Manifest, SecurityPolicyHasFiveDirectivesInOrder) {
  const std::string& csp = manifest().content_security_policy;
  const std::vector<std::string> directives = {"default-src 'self'", "img-src 'self' data: asset: http://asset.localhost https://",
                                               "style-src 'self' 'unsafe-inline'", "connect-src ipc: http://ipc.localhost",
                                               "script-src 'self'"};
  size_t at = 0;
  for (const auto& d : directives) {
    const auto found = csp.find(d, at);
    ASSERT_NE(found, std::string::npos) << d;
    at = found + d.size();
  }
  EXPECT_EQ(std::count(csp.begin(), csp.end(), ';'), 4);
}

TEST(Manifest, GrantResolvesToTheShellCommands) {
  const auto& grant = manifest().grant;
  EXPECT_EQ(grant.windows, (std::vector<std::string>{"main", "overlay"}));
  EXPECT_EQ(grant.commands.size(), 103u);
  std::map<std::string, int> per_group;
  for (const auto& key : grant.commands) {
    ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
    per_group[key.substr(7, key.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {{"app", 8},     {"event", 4}, {"image", 5},     {"menu", 22},
                                               {"opener", 2},  {"path", 8},  {"resources", 1}, {"tray", 12},
                                               {"webview", 4}, {"window", 37}};
  EXPECT_EQ(per_group, expected);
  auto has = [&](const std::string& key) {
    return std::find(grant.commands.begin(), grant.commands.end(), key) != grant.commands.end();
  };
  for (const char* used : {"minimize", "toggle_maximize", "is_maximized", "close", "scale_factor", "start_dragging",
                           "start_resize_dragging", "internal_toggle_maximize"}) {
    EXPECT_TRUE(has(shell_command_key("window", used))) << used;
  }
  EXPECT_FALSE(has("plugin:updater|check"));
  EXPECT_FALSE(has("plugin:deep-link|get_current"));
  EXPECT_EQ(grant.opener_patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(Manifest, PluginSettings) {
  const auto& m = manifest();
  EXPECT_EQ(m.deep_link_settings, R"({"desktop":{"schemes":["zorvel"]}})");
  EXPECT_NE(m.updater_settings.find("/updates/stable/{{target}}/{{arch}}/{{current_version}}"), std::string::npos);
  const auto key_at = m.updater_settings.find(R"("pubkey":")");
  ASSERT_NE(key_at, std::string::npos);
  const auto key_end = m.updater_settings.find('"', key_at + 10);
  EXPECT_EQ(key_end - (key_at + 10), 152u);
}

}  // namespace
}  // namespace zorvel::desktop
