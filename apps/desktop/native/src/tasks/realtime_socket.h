#pragma once
// One WebSocket connection of the realtime channel. Beast and OpenSSL stay in
// the .cpp. A socket is used from one strand: the one it was opened on.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"

namespace zorvel::desktop {

// The API base followed by "/api/v1/events", its scheme "wss" for "https" and
// "ws" for anything else. Error "invalid_url".
std::expected<std::string, base::Error> events_url(std::string_view api_base);

// The roots a "wss" connection trusts: the built-in set, and in development
// builds the file of the API override's test CA. Error "invalid_ca_file".
class RealtimeTrust {
 public:
  static std::expected<std::shared_ptr<RealtimeTrust>, base::Error> create(const std::string& extra_ca_file);
  ~RealtimeTrust();
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit RealtimeTrust(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class RealtimeSocket {
 public:
  // Connects to `url` (ws or wss), upgrades and sends `ticket` as the first
  // text message, all of it within `limit`. Errors "invalid_url",
  // "timed_out", "connect_failed". Runtime task.
  static boost::asio::awaitable<std::expected<std::unique_ptr<RealtimeSocket>, base::Error>> open(
      std::string url, std::string ticket, std::shared_ptr<RealtimeTrust> trust, std::chrono::milliseconds limit);
  // Drops the connection without a close message of its own.
  ~RealtimeSocket();
  RealtimeSocket(const RealtimeSocket&) = delete;
  RealtimeSocket& operator=(const RealtimeSocket&) = delete;

  // The next text message; none once the connection has ended (a close, an
  // error, the end of the stream, `drop`). Pings are answered with the same
  // payload while it reads; binary messages and pongs are skipped.
  boost::asio::awaitable<std::optional<std::string>> next_text();

  // Ends the connection now: a waiting `next_text` returns none.
  void drop();

  struct Impl;

 private:
  explicit RealtimeSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvel::desktop
