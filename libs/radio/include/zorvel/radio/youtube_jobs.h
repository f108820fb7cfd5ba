#pragma once
// The YouTube analysis and download, each one run of the verified yt-dlp
// (ytdlp.h) through the child-process runner, with a deadline, bounded
// output and a socket timeout; a download's files are imported as media of
// source type "YOUTUBE". Any number may run at once, each with its own
// process and, for downloads, its own job prefix in radio/downloads.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/async_mutex.h"
#include "zorvel/base/error.h"
#include "zorvel/radio/app_dirs.h"
#include "zorvel/radio/library.h"
#include "zorvel/radio/tool_check.h"
#include "zorvel/radio/youtube.h"
#include "zorvel/radio/ytdlp.h"

namespace zorvel::radio {

struct YoutubeLimits {
  std::chrono::milliseconds analysis_deadline{std::chrono::minutes(10)};
  std::chrono::milliseconds download_deadline{std::chrono::minutes(60)};
  int socket_timeout_seconds = 30;
  std::size_t line_limit = 8 << 20;               // one analysis line (a single video's is the largest)
  std::size_t analysis_output_limit = 64 << 20;   // a whole analysis
  std::size_t download_output_limit = 1 << 20;    // a download's result lines
  std::size_t stderr_limit = 64 << 10;            // the tail kept for the error codes
  // At least this long between two "youtube-analysis-progress" events.
  std::chrono::milliseconds progress_interval{10};
};

// What both operations need of the program.
struct YoutubeContext {
  AppDirs dirs;
  YtdlpSource ytdlp;
  base::AsyncMutex* ytdlp_lock = nullptr;  // serialises installs; outlives every call
  // Remembers which ffmpeg runs; none: asked on every download. Outlives every call.
  ToolCheck* tool_check = nullptr;
  // Sends an event to the page; none: no events.
  std::function<void(std::string_view event, std::string_view payload_json)> emit;
  YoutubeLimits limits;
};

// The entries of a video or playlist, without downloading media; at most
// one past the download's bound (yt-dlp is stopped there). With an analysis
// id, "youtube-analysis-progress" goes out for each entry as yt-dlp prints
// it, at most one a `progress_interval` (the output is read no faster). A
// fragment of the address is not sent on. Errors "invalid_youtube_url", those of ensure_ytdlp,
// "yt_dlp_unavailable", "youtube_metadata_failed", "youtube_media_unavailable",
// "youtube_authentication_required", "ffmpeg_unavailable". A task of the runtime.
boost::asio::awaitable<std::expected<YoutubeMetadata, base::Error>> youtube_metadata(
    const YoutubeContext& context, std::string url, std::optional<std::string> analysis_id);

// Downloads the best audio of every entry (at most 250) as MP3 and imports
// each file; the list in yt-dlp's order. Whatever the end, no file of the
// download is left in radio/downloads. Errors: the analysis's,
// "youtube_playlist_too_large", "ffmpeg_unavailable", "youtube_download_failed"
// and the importer's. A task of the runtime.
boost::asio::awaitable<std::expected<std::vector<RadioMedia>, base::Error>> youtube_download(
    const YoutubeContext& context, std::string url);

// The two command lines, without the program.
std::vector<std::string> ytdlp_analysis_args(const YoutubeLimits& limits, std::string_view url);
std::vector<std::string> ytdlp_download_args(const YoutubeLimits& limits, const std::filesystem::path& ffmpeg,
                                             const std::filesystem::path& downloads, std::string_view job,
                                             std::string_view url);

}  // namespace zorvel::radio
