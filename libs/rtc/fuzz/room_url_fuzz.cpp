// Feeds arbitrary bytes to the reader of room URLs, which come from the
// backend. An accepted URL gives a host and port fit to connect to and a path
// fit to begin an HTTP request target: nothing that could end a header line
// or the target, and the same endpoint when its parts are put together again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "signal_connection.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "room_url_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Bytes a request line or a header may not carry as they are.
bool header_safe(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

bool target_safe(std::string_view text) { return header_safe(text) && text.find_first_of("?#") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const auto endpoint = zorvel::rtc::internal::parse_room_url(url);
  if (!endpoint) {
    if (endpoint.error().code != "invalid_url") fail("refused with another code", endpoint.error().code);
    return 0;
  }
  if (endpoint->host.empty() || !header_safe(endpoint->host)) fail("host unfit for a Host header", url);
  if (endpoint->port.empty() || endpoint->port.find_first_not_of("0123456789") != std::string::npos) {
    fail("port is not a number", url);
  }
  if (!target_safe(endpoint->path)) fail("path unfit for a request target", url);
  if (endpoint->path.ends_with('/')) fail("path ends with a slash", url);
  if (!endpoint->path.empty() && !endpoint->path.starts_with('/')) fail("path does not begin with a slash", url);

  const bool ipv6 = endpoint->host.find(':') != std::string::npos;
  const std::string rebuilt = std::string(endpoint->tls ? "wss://" : "ws://") + (ipv6 ? "[" : "") + endpoint->host +
                              (ipv6 ? "]" : "") + ":" + endpoint->port + endpoint->path;
  const auto again = zorvel::rtc::internal::parse_room_url(rebuilt);
  if (!again) fail("the endpoint's own URL does not parse", rebuilt);
  if (again->tls != endpoint->tls || again->host != endpoint->host || again->port != endpoint->port ||
      again->path != endpoint->path) {
    fail("the endpoint's own URL reads as another", rebuilt);
  }
  return 0;
}
