// Feeds arbitrary bytes to the reader of the realtime channel's notices, as
// the backend sends them. A notice that reads gives the same scope as the
// pure rule does for the kinds taken from it by hand.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tasks/realtime_scope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto scope = zorvel::desktop::read_notice(text);
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!scope) return 0;
  if (parsed.is_discarded()) {
    std::fprintf(stderr, "realtime_notice_fuzz: a text that is no JSON gave a scope\n");
    std::abort();
  }
  std::string kind;
  std::optional<std::string> change_kind;
  if (parsed.is_object()) {
    if (parsed.contains("kind") && parsed["kind"].is_string()) kind = parsed["kind"].get<std::string>();
    if (parsed.contains("change_kind") && parsed["change_kind"].is_string()) {
      change_kind = parsed["change_kind"].get<std::string>();
    }
  }
  const auto expected = zorvel::desktop::realtime_refresh_scope(
      kind, change_kind ? std::optional<std::string_view>(*change_kind) : std::nullopt);
  if (!(*scope == expected)) {
    std::fprintf(stderr, "realtime_notice_fuzz: the notice's scope differs from its kinds'\n");
    std::abort();
  }
  return 0;
}
