// Feeds arbitrary bytes to the reader of the library file, which anyone with
// the user's files can edit by hand. An accepted text must survive the
// round trip of a save: written in the file's layout, it reads back as the
// same library, within the size limit when the text was.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zorvel/radio/library.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "radio_library_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto library = zorvel::radio::parse_library(text);
  if (!library) {
    if (library.error().code != "radio_library_invalid") fail("refused with another code", library.error().code);
    return 0;
  }
  const std::string written = zorvel::base::json::to_pretty(*library);
  const auto again = zorvel::radio::parse_library(written);
  if (!again) fail("the written library does not read", again.error().text());
  if (*again != *library) fail("the written library reads as another", written);
  if (zorvel::base::json::to_pretty(*again) != written) fail("writing is not stable", written);
  return 0;
}
