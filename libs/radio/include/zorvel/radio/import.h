#pragma once
// The one door into the media library: a file the user picked, a file
// downloaded or received is checked, identified by its SHA-256, copied into
// radio/media as "<sha256>.<ext>" and recorded. All calls block; never on the
// GTK thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zorvel/base/error.h"
#include "zorvel/radio/app_dirs.h"
#include "zorvel/radio/library.h"

namespace zorvel::radio {

// What a caller knows of the file beforehand; absent fields are found or left.
struct ImportMetadata {
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> source_url;
  std::optional<std::string> title;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> original_filename;
};

// Files larger than this are refused.
inline constexpr std::uint64_t kImportMaxBytes = 512ull * 1024 * 1024;

// The library's media for the file's content, new or reused. Errors
// "radio_file_unavailable", "radio_file_empty", "radio_file_too_large",
// "radio_unsupported_format", "radio_import_failed",
// "radio_storage_limit_reached" (the disk is full) and the library's codes.
std::expected<RadioMedia, base::Error> import_file_with_metadata(const AppDirs& dirs, const std::filesystem::path& path,
                                                                 std::string_view source_type,
                                                                 const ImportMetadata& metadata);

struct FileDigest {
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t bytes = 0;
};
// The SHA-256 of a file, read in 64 KiB blocks. Error "radio_file_unavailable".
std::expected<FileDigest, base::Error> file_hash(const std::filesystem::path& path);

// What ffprobe says of a file: whether it is one of the accepted audio
// containers, and its duration.
struct Probe {
  enum class Container { accepted, refused, unknown };  // unknown: the probe did not run to its end
  Container container = Container::unknown;
  std::optional<std::int64_t> duration_ms;
};
Probe probe_media(const AppDirs& dirs, const std::filesystem::path& path);
// The duration alone.
std::optional<std::int64_t> probe_duration(const AppDirs& dirs, const std::filesystem::path& path);

// The demuxers that ffmpeg and ffprobe may open: the containers of the
// accepted extensions and nothing that reads other files (playlists).
inline constexpr std::string_view kAudioFormatWhitelist = "mp3,mov,matroska,ogg,wav,flac,aac";

// RFC 3339 text of a UTC time, with as many fraction digits (0, 3, 6 or 9)
// as it needs.
std::string rfc3339_utc(std::int64_t unix_nanoseconds);

}  // namespace zorvel::radio
