// Feeds arbitrary bytes to the name rules, which clean file names that come
// from other operators and from downloads. Whatever comes in, a cleaned name
// is valid UTF-8 of at most 240 characters with no separator, control or
// reserved character, and cleaning it again changes nothing; a built file
// name fits 240 characters.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zorvel/base/unicode_text.h"
#include "zorvel/radio/names.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "radio_names_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto name = radio::clean_filename(text)) {
    if (name->empty()) fail("an empty name", text);
    if (!base::is_valid_utf8(*name)) fail("not UTF-8", *name);
    if (base::count_scalar_values(*name) > 240) fail("longer than 240 characters", *name);
    if (radio::clean_filename(*name) != name) fail("cleaning twice changes it", *name);
    for (unsigned char c : *name) {
      if (c < 0x20 || c == 0x7f || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
        fail("a forbidden character", *name);
      }
    }
  }
  const std::string extension = radio::safe_extension(std::string(text));
  if (extension.size() > 10) fail("an extension longer than 10", extension);
  for (char c : extension) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) fail("an extension character", extension);
  }
  const std::string built = radio::filename_with_extension(text, extension);
  if (base::count_scalar_values(built) > 240) fail("a built name longer than 240", built);
  return 0;
}
