#pragma once
// A plain download of one public file, such as a release asset: HTTPS only,
// a few redirects (each to HTTPS), the body capped while it streams in, a
// deadline for a stall and one for the whole transfer. It sends no
// credentials and keeps no cookies, so it is never the backend's client.
// Blocks; any thread but the GTK one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "zorvel/base/error.h"

namespace zorvel::radio {

struct DownloadOptions {
  std::uint64_t max_bytes = 0;  // a body that would grow past this ends the transfer
  long max_redirects = 3;
  std::chrono::milliseconds connect_timeout{30'000};
  // No byte for this long ends the transfer (counted in whole seconds).
  std::chrono::milliseconds stall_timeout{30'000};
  std::chrono::milliseconds total_timeout{600'000};
  std::string ca_file;     // the only certificate authority to trust; empty: the system's store
  std::string user_agent;  // empty: none sent
};

// Errors: "download_too_large" when the body passes max_bytes (as it
// arrives, or as announced); "download_failed" for everything else: no
// connection, TLS, a redirect too many or to another scheme, a status that
// is not 2xx, a stall or the deadline. The message says which.
std::expected<std::string, base::Error> download(const std::string& url, const DownloadOptions& options);

}  // namespace zorvel::radio
