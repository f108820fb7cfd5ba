#pragma once
// What yt-dlp says of a YouTube address, read as records: the address check,
// the readers of its analysis lines and of a download's result lines, and
// the codes its error texts map to. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvel/base/error.h"
#include "zorvel/base/json.h"

namespace zorvel::radio {

// One video as yt-dlp describes it.
struct YoutubeEntry {
  std::optional<std::string> id;
  std::optional<std::string> url;
  std::string title;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> thumbnail_url;
  std::uint64_t index = 0;

  bool operator==(const YoutubeEntry&) const = default;
};

// The result of an analysis.
struct YoutubeMetadata {
  std::string title;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> extractor;
  bool is_playlist = false;
  std::uint64_t entry_count = 0;
  std::vector<YoutubeEntry> entries;

  bool operator==(const YoutubeMetadata&) const = default;
};

// The payload of "youtube-analysis-progress", one per analysed entry.
struct YoutubeAnalysisProgress {
  std::string analysis_id;
  std::optional<std::string> playlist_title;
  std::optional<std::uint64_t> entry_count;
  bool is_playlist = false;
  YoutubeEntry entry;

  bool operator==(const YoutubeAnalysisProgress&) const = default;
};

void write_json(base::json::Writer& writer, const YoutubeEntry& entry);
void write_json(base::json::Writer& writer, const YoutubeMetadata& metadata);
void write_json(base::json::Writer& writer, const YoutubeAnalysisProgress& progress);

// The progress event's name.
inline constexpr std::string_view kYoutubeProgressEvent = "youtube-analysis-progress";
// A download of more entries than this is refused.
inline constexpr std::uint64_t kYoutubeMaxEntries = 250;

// An absolute http or https address without a user part whose host, in
// ASCII lower case, is YouTube's main domain, its "www", "m" or "music"
// host, or its short-link domain; a fragment is allowed. Error
// "invalid_youtube_url".
std::expected<void, base::Error> validate_youtube_url(std::string_view text);
// The address yt-dlp is given for an accepted text: the text without its
// fragment. Error "invalid_youtube_url".
std::expected<std::string, base::Error> youtube_address(std::string_view text);

// The code that yt-dlp's standard error names (a refusal of the media, a
// sign-in, a missing ffmpeg), else `default_code`.
std::string youtube_failure_code(std::string_view stderr_bytes, std::string_view default_code);

// One parsed analysis line as an entry; `fallback_index` when it has no
// playlist position.
YoutubeEntry youtube_entry(const base::json::Value& line, std::uint64_t fallback_index);

// Reads an analysis's standard output one line at a time.
class YoutubeAnalysis {
 public:
  // An entry and its progress payload for a line; none for a blank line.
  // Error "youtube_metadata_failed" when the line is not one JSON value.
  std::expected<std::optional<YoutubeAnalysisProgress>, base::Error> add_line(std::string_view line,
                                                                              std::string_view analysis_id = {});
  std::size_t entry_count() const { return entries_.size(); }
  // Error "youtube_metadata_failed" when no entry was read.
  std::expected<YoutubeMetadata, base::Error> metadata() const;

 private:
  std::vector<YoutubeEntry> entries_;
  std::optional<std::string> playlist_title_;
  std::optional<std::uint64_t> announced_count_;
  std::optional<std::string> extractor_;
};

// What the download run prints for each file it leaves: one JSON object
// per line with the text "filepath" and, when yt-dlp knows it, "title".
struct DownloadedFile {
  std::optional<std::string> title;  // trimmed; none when empty or absent
  std::string path;
};
// The yt-dlp output template of that line.
inline constexpr std::string_view kDownloadPrintTemplate = "after_move:%(.{id,title,filepath})j";
// None for a blank line. Error "youtube_download_failed" for a line of
// another form.
std::expected<std::optional<DownloadedFile>, base::Error> read_download_line(std::string_view line);

}  // namespace zorvel::radio
