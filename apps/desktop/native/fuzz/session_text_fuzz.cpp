// Feeds arbitrary bytes to the reader of the session text stored in the
// keyring. An accepted session writes to a text that reads as the same
// session; a refusal names only its code, never a part of the text, which
// holds tokens.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "state/session.h"

namespace {

namespace json = zorvel::base::json;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "session_text_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto session = zorvel::desktop::decode_session(text);
  if (!session) {
    static constexpr std::string_view codes[] = {"invalid_json", "invalid_type", "invalid_value", "missing_field",
                                                 "duplicate_field", "invalid_length"};
    bool known = false;
    for (auto code : codes) known = known || session.error().code == code;
    if (!known) fail("unknown error code", session.error().code);
    if (session.error().message != "the stored session does not read (" + session.error().code + ")") {
      fail("the refusal says more than its code", session.error().message);
    }
    return 0;
  }
  const std::string written = json::to_compact(*session);
  const auto again = zorvel::desktop::decode_session(written);
  if (!again) fail("a written session does not read", written);
  if (!(*again == *session)) fail("a written session reads as another", written);
  return 0;
}
