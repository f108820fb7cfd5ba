// Feeds arbitrary bytes, line by line, to the reader of yt-dlp's analysis
// output, and to the mapping of its error texts to codes. Whatever comes
// in, every entry's title is valid UTF-8 of at most 240 characters, the
// result counts its entries, its text reads back as JSON, and the error
// text gives one of the four codes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "zorvel/base/unicode_text.h"
#include "zorvel/radio/youtube.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "radio_youtube_analysis_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_title(std::string_view title) {
  if (!zorvel::base::is_valid_utf8(title)) fail("a title that is not UTF-8", title);
  if (zorvel::base::count_scalar_values(title) > 240) fail("a title longer than 240 characters", title);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvel;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string code = radio::youtube_failure_code(input, "youtube_metadata_failed");
  if (code != "youtube_metadata_failed" && code != "youtube_media_unavailable" &&
      code != "youtube_authentication_required" && code != "ffmpeg_unavailable") {
    fail("an unknown code", code);
  }

  radio::YoutubeAnalysis analysis;
  std::size_t entries = 0;
  for (std::string_view rest = input; !rest.empty();) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto progress = analysis.add_line(line, "fuzz");
    if (!progress) {
      if (progress.error().code != "youtube_metadata_failed") fail("an unknown line error", progress.error().code);
      return 0;
    }
    if (!*progress) continue;
    ++entries;
    check_title((*progress)->entry.title);
    if ((*progress)->playlist_title) check_title(*(*progress)->playlist_title);
    if ((*progress)->playlist_title && !(*progress)->is_playlist) fail("a titled playlist that is none", line);
    if (nlohmann::json::parse(base::json::to_compact(**progress), nullptr, false).is_discarded()) {
      fail("a progress payload that is not JSON", line);
    }
  }
  auto metadata = analysis.metadata();
  if (!metadata) {
    if (entries != 0) fail("no result for entries read", input);
    return 0;
  }
  if (metadata->entry_count != entries || metadata->entries.size() != entries) fail("a wrong count", input);
  check_title(metadata->title);
  if (entries != 1 && !metadata->is_playlist) fail("several entries that are no playlist", input);
  if (nlohmann::json::parse(base::json::to_compact(*metadata), nullptr, false).is_discarded()) {
    fail("a result that is not JSON", input);
  }
  return 0;
}
