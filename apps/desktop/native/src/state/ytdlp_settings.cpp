#include "state/ytdlp_settings.h"

#include <charconv>
#include <string>

#include "state/version.h"

namespace zorvel::desktop {
namespace {

[[maybe_unused]] const char* dev_setting(const char* (*getenv)(const char*), const char* name) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

YoutubeSettings youtube_settings([[maybe_unused]] const char* (*getenv)(const char*)) {
  YoutubeSettings settings;
  settings.ytdlp.manifest = std::string(build_ytdlp_manifest());
  settings.ytdlp.site = std::string(build_ytdlp_site());
  settings.ytdlp.download.user_agent = "Zorvel/" + std::string(running_version());
#ifndef ZORVEL_RELEASE_BUILD
  if (const char* manifest = dev_setting(getenv, kDevYtdlpManifest)) settings.ytdlp.manifest = manifest;
  if (const char* site = dev_setting(getenv, kDevYtdlpSite)) settings.ytdlp.site = site;
  if (const char* ca = dev_setting(getenv, "ZORVEL_DEV_CA_FILE")) settings.ytdlp.download.ca_file = ca;
  if (const char* text = dev_setting(getenv, kDevYoutubeDeadline)) {
    const std::string_view value(text);
    long long ms = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec == std::errc() && end == value.data() + value.size() && ms > 0) {
      settings.limits.analysis_deadline = std::chrono::milliseconds(ms);
      settings.limits.download_deadline = std::chrono::milliseconds(ms);
    }
  }
#endif
  return settings;
}

}  // namespace zorvel::desktop
