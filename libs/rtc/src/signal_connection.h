#pragma once
// The signalling WebSocket: binary frames over ws:// or wss:// (verified
// against the system's trust store). Runs on the room's io thread.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "result.h"

namespace zorvel::rtc::internal {

struct SignalEndpoint {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path;  // the URL's own path, without a trailing slash
};

// Accepts ws, wss, http and https URLs with a host name or an IP address.
// The path stays as the URL writes it (percent-encoded), without trailing
// slashes; an absent or empty port is the scheme's.
Result<SignalEndpoint> parse_room_url(const std::string& url);

class SignalConnection {
 public:
  virtual ~SignalConnection() = default;
  // The next binary frame. Errors: "signal_closed", "invalid_message" (a text frame).
  virtual boost::asio::awaitable<Result<std::string>> read() = 0;
  virtual boost::asio::awaitable<Result<void>> write(std::string frame) = 0;
  // A closing handshake, bounded by a short timer.
  virtual boost::asio::awaitable<void> close() = 0;
  // Drops the connection at once; pending reads and writes fail.
  virtual void abort() = 0;
};

// Connects and performs the WebSocket handshake on `target` (path and query).
// Errors: "unauthorized" (401/403), "connect_failed", "timed_out".
boost::asio::awaitable<Result<std::unique_ptr<SignalConnection>>> open_signal_connection(
    boost::asio::any_io_executor executor, const SignalEndpoint& endpoint, const std::string& target,
    std::chrono::milliseconds timeout);

}  // namespace zorvel::rtc::internal
