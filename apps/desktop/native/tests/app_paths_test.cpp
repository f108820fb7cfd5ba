#include "state/app_paths.h"

#include <gtest/gtest.h>

#include <map>

#include "state/session.h"

namespace zorvel::desktop {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    if (auto it = values.find(name); it != values.end()) return it->second;
    return std::nullopt;
  };
}

TEST(AppPaths, ConfigurationDirectory) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string dir;
  };
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}}, "/x/config/com.zorvel.app"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/com.zorvel.app"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/com.zorvel.app"},
      {{{"XDG_CONFIG_HOME", "relative/config"}, {"HOME", "/home/u"}}, "/home/u/.config/com.zorvel.app"},
  };
  for (const auto& c : cases) EXPECT_EQ(config_dir(env_of(c.env)).value(), c.dir);
  // Without HOME the account's home directory is used.
  EXPECT_TRUE(config_dir(env_of({})).has_value());
}

// Another profile keeps its files, its session and its single instance apart.
TEST(AppPaths, AnotherProfileHasItsOwnDirectoryKeyringAccountAndIdentity) {
  EXPECT_EQ(application_id(), "com.zorvel.app");
  EXPECT_EQ(keyring()->account(), "discord-session");
  set_profile("second");
  EXPECT_EQ(application_id(), "com.zorvel.app.second");
  EXPECT_EQ(config_dir(env_of({{"HOME", "/home/u"}})).value(), "/home/u/.config/com.zorvel.app.second");
  EXPECT_EQ(keyring()->account(), "discord-session.second");
  set_profile("");
  EXPECT_EQ(config_dir(env_of({{"HOME", "/home/u"}})).value(), "/home/u/.config/com.zorvel.app");
  EXPECT_EQ(keyring()->account(), "discord-session");
}

TEST(AppPaths, TheLegacyDirectoryLiesBeside) {
  EXPECT_EQ(legacy_config_dir("/home/u/.config/com.zorvel.app"), "/home/u/.config/fr.tessaro.zorvel");
  EXPECT_EQ(legacy_config_dir("/com.zorvel.app"), "/fr.tessaro.zorvel");
  EXPECT_EQ(legacy_config_dir("/"), std::nullopt);
}

}  // namespace
}  // namespace zorvel::desktop
