#include "program/setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "state/discord_presence.h"
#include "state/radio_runtime.h"

namespace zorvel::desktop {
namespace {

TEST(Setup, OnlyAReleaseBuildInsistsOnHttps) {
  struct Case {
    const char* url;
    bool release;
    bool accepted;
  };
  const Case cases[] = {
      {"https://api.zorvel.app", true, true},  {"http://api.zorvel.app", true, false},
      {"HTTPS://api.zorvel.app", true, false}, {"", true, false},
      {"https:/api.zorvel.app", true, false},  {"http://127.0.0.1:8080", false, true},
      {"https://api.zorvel.app", false, true},
  };
  for (const auto& c : cases) {
    const auto checked = check_api_base(c.url, c.release);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.url << " release " << c.release;
    if (!checked) {
      EXPECT_EQ(checked.error().message, "ZORVEL_API_URL must be HTTPS for a release build");
    }
  }
  EXPECT_TRUE(check_api_base(build_api_base(), release_build())) << "this build's own setting";
}

TEST(Setup, TheRadioStartsWithTheBroadcastVolumeClamped) {
  struct Case {
    float preferences;
    float volume;
  };
  const Case cases[] = {
      {1.0f, 1.0f}, {0.0f, 0.0f}, {2.0f, 2.0f}, {2.5f, 2.0f}, {-0.5f, 0.0f}, {0.25f, 0.25f},
      {std::numeric_limits<float>::infinity(), 2.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
  };
  for (const auto& c : cases) {
    const auto radio = RadioRuntime::create(c.preferences);
    EXPECT_EQ(radio->volume.load(), c.volume) << c.preferences;
    EXPECT_EQ(radio->gain_db.load(), 0.0f);
    EXPECT_FALSE(radio->active.load());
    EXPECT_EQ(radio->local, PlaybackLocalState{});
    EXPECT_FALSE(radio->task);
  }
}

TEST(Setup, PresenceTakesItsSettingsFromThePreferences) {
  Presence presence = Presence::start(true, "fr");
  EXPECT_TRUE(presence.enabled());
  EXPECT_TRUE(presence.french());
  struct Step {
    bool enabled;
    const char* language;
    bool changed;
    bool french;
  };
  const Step steps[] = {
      {true, "fr", false, true},  {true, "en", true, false}, {true, "de", false, false},
      {false, "de", true, false}, {false, "FR", false, false}, {false, "fr", true, true},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(presence.update(s.enabled, s.language), s.changed) << s.enabled << " " << s.language;
    EXPECT_EQ(presence.french(), s.french);
    EXPECT_EQ(presence.enabled(), s.enabled);
  }
  presence.shutdown();
  EXPECT_FALSE(presence.update(true, "en")) << "nothing changes once shutting down";
  EXPECT_FALSE(presence.enabled());
}

}  // namespace
}  // namespace zorvel::desktop
