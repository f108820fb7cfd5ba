#pragma once
// Where the managed yt-dlp comes from and how long its runs may take: the
// pinned release manifest and the release site's base address are build
// settings; outside release builds the environment may replace them, for
// tests against a local release site.

#include "zorvel/radio/youtube_jobs.h"
#include "zorvel/radio/ytdlp.h"

namespace zorvel::desktop {

// Development builds only: ZORVEL_DEV_YTDLP_MANIFEST (the manifest's JSON
// text), ZORVEL_DEV_YTDLP_SITE (the site's base address),
// ZORVEL_DEV_YOUTUBE_DEADLINE_MS (the deadline of every analysis and
// download), and the test CA of ZORVEL_DEV_CA_FILE.
inline constexpr const char* kDevYtdlpManifest = "ZORVEL_DEV_YTDLP_MANIFEST";
inline constexpr const char* kDevYtdlpSite = "ZORVEL_DEV_YTDLP_SITE";
inline constexpr const char* kDevYoutubeDeadline = "ZORVEL_DEV_YOUTUBE_DEADLINE_MS";

// The build's own values.
std::string_view build_ytdlp_manifest();
std::string_view build_ytdlp_site();

struct YoutubeSettings {
  zorvel::radio::YtdlpSource ytdlp;
  zorvel::radio::YoutubeLimits limits;
};

// The settings of this build, with the overrides `getenv` gives outside a
// release build. Any thread.
YoutubeSettings youtube_settings(const char* (*getenv)(const char*));

}  // namespace zorvel::desktop
