#pragma once
// The managed yt-dlp: only a file whose SHA-256 is the pinned release's is
// ever run. When the file the tool search finds is not that release, the
// release's program is downloaded, checked and installed as tools/yt-dlp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/async_mutex.h"
#include "zorvel/base/error.h"
#include "zorvel/radio/app_dirs.h"
#include "zorvel/radio/download.h"

namespace zorvel::radio {

// The release asset this build runs (64-bit x86 Linux).
inline constexpr std::string_view kYtdlpAsset = "yt-dlp_linux";
// A file on disk is hashed only up to this size; a download must lie within both.
inline constexpr std::uint64_t kYtdlpMaxBytes = 80'000'000;
inline constexpr std::uint64_t kYtdlpMinBytes = 1'000'000;

// Where the pinned release comes from: build settings (or their
// development overrides).
struct YtdlpSource {
  std::string manifest;  // the pinned release manifest, one JSON object
  std::string site;      // the release site's base address
  std::string asset{kYtdlpAsset};
  // The download's limits and trust; max_bytes is always kYtdlpMaxBytes.
  DownloadOptions download;
};

// What the manifest pins for one asset.
struct YtdlpRelease {
  std::string digest;                  // the expected SHA-256 text
  std::optional<std::string> version;  // the release tag, when it is text
};

// Error "yt_dlp_unavailable": not JSON, or no text digest for the asset.
std::expected<YtdlpRelease, base::Error> read_ytdlp_manifest(std::string_view text, std::string_view asset);

// "<site>/yt-dlp/yt-dlp/releases/download/<version>/<asset>".
std::string ytdlp_asset_url(std::string_view site, std::string_view version, std::string_view asset);

// A downloaded body as the release: "yt_dlp_integrity_failed" when it is
// shorter than kYtdlpMinBytes (not hashed then) or its digest differs.
std::expected<void, base::Error> check_ytdlp_body(std::string_view body, std::string_view digest);

// The path of a verified yt-dlp, installing the pinned release when the
// tool search finds none. Holds `lock` for its whole run, so installs never
// overlap; the file work and the download run on the blocking pool. Errors
// "yt_dlp_unavailable", "yt_dlp_integrity_failed", "radio_storage_unavailable".
// A task of the runtime.
boost::asio::awaitable<std::expected<std::filesystem::path, base::Error>> ensure_ytdlp(const YtdlpSource& source,
                                                                                     const AppDirs& dirs,
                                                                                     base::AsyncMutex& lock);

// The same without the lock or the pool, for a caller that holds both. Blocks.
std::expected<std::filesystem::path, base::Error> ensure_ytdlp_now(const YtdlpSource& source, const AppDirs& dirs);

}  // namespace zorvel::radio
