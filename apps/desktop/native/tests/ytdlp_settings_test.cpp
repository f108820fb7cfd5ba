// The managed yt-dlp's settings: the build's pinned release and site, and
// what a development build takes from the environment instead.
#include "state/ytdlp_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "program/setup.h"

namespace zorvel::desktop {
namespace {

using namespace std::chrono_literals;

std::map<std::string, std::string> environment;
const char* lookup(const char* name) {
  const auto it = environment.find(name);
  return it == environment.end() ? nullptr : it->second.c_str();
}

TEST(YtdlpSettings, TheBuildsPinnedRelease) {
  environment.clear();
  const YoutubeSettings settings = youtube_settings(lookup);
  const auto manifest = nlohmann::json::parse(settings.ytdlp.manifest);
  EXPECT_EQ(manifest["version"], "2026.08.19");
  for (const char* asset : {"yt-dlp.exe", "yt-dlp_linux", "yt-dlp_linux_aarch64"}) {
    const std::string digest = manifest["assets"][asset];
    EXPECT_EQ(digest.size(), 64u) << asset;
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << asset;
  }
  EXPECT_TRUE(settings.ytdlp.site.starts_with("https://"));
  EXPECT_EQ(settings.ytdlp.asset, "yt-dlp_linux");
  EXPECT_TRUE(settings.ytdlp.download.ca_file.empty());
  EXPECT_TRUE(settings.ytdlp.download.user_agent.starts_with("Zorvel/"));
  EXPECT_EQ(settings.limits.analysis_deadline, radio::YoutubeLimits{}.analysis_deadline);
}

TEST(YtdlpSettings, DevelopmentOverrides) {
  environment = {{kDevYtdlpManifest, R"({"version":"1","assets":{"yt-dlp_linux":"ab"}})"},
                 {kDevYtdlpSite, "https://127.0.0.1:8443"},
                 {"ZORVEL_DEV_CA_FILE", "/tmp/test-ca.pem"},
                 {kDevYoutubeDeadline, "1500"}};
  YoutubeSettings settings = youtube_settings(lookup);
  if (release_build()) {
    EXPECT_NE(settings.ytdlp.site, "https://127.0.0.1:8443");
    EXPECT_TRUE(settings.ytdlp.download.ca_file.empty());
    return;
  }
  EXPECT_EQ(settings.ytdlp.manifest, environment[kDevYtdlpManifest]);
  EXPECT_EQ(settings.ytdlp.site, "https://127.0.0.1:8443");
  EXPECT_EQ(settings.ytdlp.download.ca_file, "/tmp/test-ca.pem");
  EXPECT_EQ(settings.limits.analysis_deadline, 1500ms);
  EXPECT_EQ(settings.limits.download_deadline, 1500ms);

  // Deadlines that are not a positive number of milliseconds are ignored.
  for (const char* text : {"0", "-5", "12s", "", "99999999999999999999999"}) {
    environment[kDevYoutubeDeadline] = text;
    settings = youtube_settings(lookup);
    EXPECT_EQ(settings.limits.analysis_deadline, radio::YoutubeLimits{}.analysis_deadline) << text;
  }
  environment.clear();
}

}  // namespace
}  // namespace zorvel::desktop
