#include "program/setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "state/radio_runtime.h"

namespace zorvel::desktop {
namespace {

TEST(Setup, EveryBuildInsistsOnHttps) {
  struct Case {
    const char* url;
    const char* setting;
    const char* refusal;  // "" when accepted
  };
  const Case cases[] = {
      {"https://api.zorvel.app", "ZORVEL_API_URL", ""},
      {"https://127.0.0.1:8443", "ZORVEL_DEV_API_URL", ""},
      {"http://api.zorvel.app", "ZORVEL_API_URL", "ZORVEL_API_URL must be HTTPS for a release build"},
      {"http://127.0.0.1:8080", "ZORVEL_API_URL", "ZORVEL_API_URL must be HTTPS for a release build"},
      {"HTTPS://api.zorvel.app", "ZORVEL_API_URL", "ZORVEL_API_URL must be HTTPS for a release build"},
      {"https:/api.zorvel.app", "ZORVEL_API_URL", "ZORVEL_API_URL must be HTTPS for a release build"},
      {"", "ZORVEL_API_URL", "ZORVEL_API_URL must be HTTPS for a release build"},
      {"http://127.0.0.1:8443", "ZORVEL_DEV_API_URL", "ZORVEL_DEV_API_URL must be HTTPS"},
  };
  for (const auto& c : cases) {
    const auto checked = check_api_base(ApiEndpoint{.base = c.url, .setting = c.setting});
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.refusal) << c.url;
  }
  EXPECT_TRUE(std::string(build_api_base()).starts_with("https://")) << "this build's own setting";
}

const char* no_environment(const char*) { return nullptr; }
const char* dev_environment(const char* name) {
  const std::string_view wanted(name);
  if (wanted == "ZORVEL_DEV_API_URL") return "https://127.0.0.1:8443";
  if (wanted == "ZORVEL_DEV_CA_FILE") return "/tmp/test-ca.pem";
  return nullptr;
}

TEST(Setup, OnlyADevelopmentBuildTakesTheBackendOverride) {
  const ApiEndpoint plain = api_endpoint(no_environment);
  EXPECT_EQ(plain.base, build_api_base());
  EXPECT_EQ(plain.setting, "ZORVEL_API_URL");
  EXPECT_EQ(plain.ca_file, "") << "the system's store";

  const ApiEndpoint overridden = api_endpoint(dev_environment);
  if (release_build()) {
    EXPECT_EQ(overridden.base, build_api_base());
    EXPECT_EQ(overridden.ca_file, "");
  } else {
    EXPECT_EQ(overridden.base, "https://127.0.0.1:8443");
    EXPECT_EQ(overridden.setting, "ZORVEL_DEV_API_URL");
    EXPECT_EQ(overridden.ca_file, "/tmp/test-ca.pem");
  }
}

const char* profile_value = nullptr;
const char* profile_environment(const char* name) {
  return std::string_view(name) == "ZORVEL_DEV_PROFILE" ? profile_value : nullptr;
}

TEST(Setup, OnlyADevelopmentBuildTakesTheProfileOverride) {
  struct Case {
    const char* value;
    const char* profile;  // nullptr: refused
  };
  const Case cases[] = {
      {nullptr, ""},         {"", ""},          {"second", "second"}, {"demo2", "demo2"},
      {"Second", nullptr},   {"2nd", nullptr},  {"a.b", nullptr},     {"../x", nullptr},
      {"a b", nullptr},      {"abcdefghijklmnopqrstuvwxyz0123456", nullptr},
  };
  for (const auto& c : cases) {
    profile_value = c.value;
    const auto profile = dev_profile(profile_environment);
    if (release_build()) {
      EXPECT_EQ(profile.value_or("refused"), "") << "a release build ignores it: " << (c.value ? c.value : "unset");
    } else if (c.profile == nullptr) {
      ASSERT_FALSE(profile) << c.value;
      EXPECT_EQ(profile.error().code, "invalid_profile");
    } else {
      EXPECT_EQ(profile.value_or("refused"), c.profile) << (c.value ? c.value : "unset");
    }
  }
  profile_value = nullptr;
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

}  // namespace
}  // namespace zorvel::desktop
