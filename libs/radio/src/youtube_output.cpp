#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "zorvel/base/unicode_text.h"
#include "zorvel/radio/youtube.h"

namespace zorvel::radio {
namespace {

namespace json = base::json;
using Value = json::Value;

constexpr std::size_t kTitleLimit = 240;
constexpr std::string_view kDefaultTitle = "YouTube audio";
constexpr std::string_view kWatchPage = "https://www.youtube.com/watch?v=";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

constexpr auto kEntry = json::object_record<YoutubeEntry>(
    "YoutubeEntry", json::field("id", &YoutubeEntry::id), json::field("url", &YoutubeEntry::url),
    json::field("title", &YoutubeEntry::title), json::field("duration_ms", &YoutubeEntry::duration_ms),
    json::field("thumbnail_url", &YoutubeEntry::thumbnail_url), json::field("index", &YoutubeEntry::index));

constexpr auto kMetadata = json::object_record<YoutubeMetadata>(
    "YoutubeMetadata", json::field("title", &YoutubeMetadata::title),
    json::field("duration_ms", &YoutubeMetadata::duration_ms),
    json::field("thumbnail_url", &YoutubeMetadata::thumbnail_url),
    json::field("extractor", &YoutubeMetadata::extractor), json::field("is_playlist", &YoutubeMetadata::is_playlist),
    json::field("entry_count", &YoutubeMetadata::entry_count), json::field("entries", &YoutubeMetadata::entries));

constexpr auto kProgress = json::object_record<YoutubeAnalysisProgress>(
    "YoutubeAnalysisProgress", json::field("analysis_id", &YoutubeAnalysisProgress::analysis_id),
    json::field("playlist_title", &YoutubeAnalysisProgress::playlist_title),
    json::field("entry_count", &YoutubeAnalysisProgress::entry_count),
    json::field("is_playlist", &YoutubeAnalysisProgress::is_playlist),
    json::field("entry", &YoutubeAnalysisProgress::entry));

struct FailureKind {
  std::string_view code;
  std::array<std::string_view, 9> phrases;  // empty ones end the list
};

// In this order: the first kind with a phrase in the text gives the code.
constexpr std::array<FailureKind, 3> kFailureKinds{{
    {"youtube_media_unavailable",
     {"video is unavailable", "this video is unavailable", "video unavailable", "has been removed", "private video",
      "members-only", "not available in your country", "geo-restricted", "copyright grounds"}},
    {"youtube_authentication_required",
     {"sign in", "login required", "authentication required", "confirm you\u2019re not a bot",
      "confirm you're not a bot", "use --cookies", "age-restricted"}},
    {"ffmpeg_unavailable", {"ffmpeg not found", "ffprobe and ffmpeg not found"}},
}};

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> count(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// Seconds as milliseconds, rounded half away from zero and saturated.
std::optional<std::int64_t> milliseconds(const Value& object, std::string_view key) {
  const Value* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto seconds = value->get<std::uint64_t>();
    return seconds > static_cast<std::uint64_t>(kMax / 1000) ? kMax : static_cast<std::int64_t>(seconds) * 1000;
  }
  if (value->is_number_integer()) {
    const auto seconds = value->get<std::int64_t>();
    if (seconds > kMax / 1000) return kMax;
    if (seconds < kMin / 1000) return kMin;
    return seconds * 1000;
  }
  if (value->is_number_float()) {
    const double ms = std::round(value->get<double>() * 1000.0);
    if (std::isnan(ms)) return 0;
    if (ms >= 9'223'372'036'854'775'808.0) return kMax;
    if (ms < -9'223'372'036'854'775'808.0) return kMin;
    return static_cast<std::int64_t>(ms);
  }
  return std::nullopt;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
  return sum;
}

std::string cut(std::string_view value) { return base::first_scalar_values(value, kTitleLimit); }

// A query value: unreserved characters as they are, every other byte
// percent-encoded.
std::string query_value(std::string_view value) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0f]);
    }
  }
  return out;
}

std::string_view trim_ascii(std::string_view line) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!line.empty() && space(line.front())) line.remove_prefix(1);
  while (!line.empty() && space(line.back())) line.remove_suffix(1);
  return line;
}

bool playlist_position(const Value& line) {
  return text(line, "playlist_id").has_value() || count(line, "playlist_index").has_value();
}

}  // namespace

void write_json(json::Writer& writer, const YoutubeEntry& entry) { json::write_fields(writer, entry, kEntry); }
void write_json(json::Writer& writer, const YoutubeMetadata& metadata) {
  json::write_fields(writer, metadata, kMetadata);
}
void write_json(json::Writer& writer, const YoutubeAnalysisProgress& progress) {
  json::write_fields(writer, progress, kProgress);
}

std::string youtube_failure_code(std::string_view stderr_bytes, std::string_view default_code) {
  std::string lowered = base::to_valid_utf8(stderr_bytes);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const FailureKind& kind : kFailureKinds) {
    for (std::string_view phrase : kind.phrases) {
      if (!phrase.empty() && lowered.find(phrase) != std::string::npos) return std::string(kind.code);
    }
  }
  return std::string(default_code);
}

YoutubeEntry youtube_entry(const Value& line, std::uint64_t fallback_index) {
  YoutubeEntry entry;
  entry.id = text(line, "id");
  entry.url = text(line, "webpage_url");
  if (!entry.url) entry.url = text(line, "original_url");
  if (!entry.url && entry.id) entry.url = std::string(kWatchPage) + query_value(*entry.id);
  entry.title = cut(text(line, "title").value_or(std::string(kDefaultTitle)));
  entry.duration_ms = milliseconds(line, "duration");
  entry.thumbnail_url = text(line, "thumbnail");
  entry.index = count(line, "playlist_index").value_or(fallback_index);
  return entry;
}

std::expected<std::optional<YoutubeAnalysisProgress>, base::Error> YoutubeAnalysis::add_line(
    std::string_view line, std::string_view analysis_id) {
  const std::string_view trimmed = trim_ascii(line);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = json::parse(trimmed);
  if (!parsed) {
    return std::unexpected(
        base::Error("youtube_metadata_failed", "yt-dlp printed a line that is not JSON: " + parsed.error().text()));
  }
  YoutubeEntry entry = youtube_entry(*parsed, entries_.size() + 1);
  if (!playlist_title_) {
    auto title = text(*parsed, "playlist_title");
    if (!title) title = text(*parsed, "playlist");
    if (title) playlist_title_ = cut(*title);
  }
  if (!announced_count_) {
    announced_count_ = count(*parsed, "playlist_count");
    if (!announced_count_) announced_count_ = count(*parsed, "n_entries");
  }
  if (!extractor_) extractor_ = text(*parsed, "extractor");

  YoutubeAnalysisProgress progress{
      .analysis_id = std::string(analysis_id),
      .playlist_title = playlist_title_,
      .entry_count = announced_count_,
      .is_playlist = playlist_title_.has_value() || playlist_position(*parsed),
      .entry = entry,
  };
  entries_.push_back(std::move(entry));
  return progress;
}

std::expected<YoutubeMetadata, base::Error> YoutubeAnalysis::metadata() const {
  if (entries_.empty()) return std::unexpected(base::Error("youtube_metadata_failed", "yt-dlp printed no entry"));
  const YoutubeEntry& first = entries_.front();
  YoutubeMetadata metadata;
  metadata.is_playlist = playlist_title_.has_value() || entries_.size() != 1;
  metadata.title = playlist_title_.value_or(first.title);
  if (metadata.is_playlist) {
    std::optional<std::int64_t> sum = 0;
    for (const YoutubeEntry& entry : entries_) {
      if (!entry.duration_ms) {
        sum.reset();
        break;
      }
      sum = saturating_add(*sum, *entry.duration_ms);
    }
    metadata.duration_ms = sum;
  } else {
    metadata.duration_ms = first.duration_ms;
  }
  metadata.thumbnail_url = first.thumbnail_url;
  metadata.extractor = extractor_;
  metadata.entry_count = entries_.size();
  metadata.entries = entries_;
  return metadata;
}

std::expected<std::optional<DownloadedFile>, base::Error> read_download_line(std::string_view line) {
  const std::string_view trimmed = trim_ascii(line);
  if (trimmed.empty()) return std::nullopt;
  const auto refused = [](std::string what) {
    return std::unexpected(base::Error("youtube_download_failed", "yt-dlp printed " + what));
  };
  auto parsed = json::parse(trimmed);
  if (!parsed || !parsed->is_object()) return refused("a result line that is not a JSON object");
  auto path = text(*parsed, "filepath");
  if (!path || path->empty()) return refused("a result line without a file path");
  DownloadedFile file;
  file.path = std::move(*path);
  if (auto title = text(*parsed, "title")) {
    std::string trimmed_title = base::trim_unicode_space(*title);
    if (!trimmed_title.empty()) file.title = std::move(trimmed_title);
  }
  return file;
}

}  // namespace zorvel::radio
