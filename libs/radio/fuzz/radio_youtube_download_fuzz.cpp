// Feeds arbitrary bytes, line by line, to the reader of a download's result
// lines. Whatever comes in, a line is refused with the download's code or
// read as a non-empty path with, at most, a non-empty, trimmed title.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zorvel/base/unicode_text.h"
#include "zorvel/radio/youtube.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "radio_youtube_download_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvel;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view rest = input; !rest.empty();) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto file = radio::read_download_line(line);
    if (!file) {
      if (file.error().code != "youtube_download_failed") fail("an unknown code", file.error().code);
      continue;
    }
    if (!*file) continue;
    if ((*file)->path.empty()) fail("an empty path", line);
    if (const auto& title = (*file)->title) {
      if (title->empty()) fail("an empty title", line);
      if (!base::is_valid_utf8(*title)) fail("a title that is not UTF-8", *title);
      if (base::trim_unicode_space(*title) != *title) fail("an untrimmed title", *title);
    }
  }
  return 0;
}
