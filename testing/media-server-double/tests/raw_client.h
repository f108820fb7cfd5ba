#pragma once
// A bare signalling client for the double's tests: a Beast WebSocket that
// sends SignalRequests and reads SignalResponses, every wait bounded. Its
// Beast code is compiled once, in raw_client.cpp.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "zorvel/rtc/signal.pb.h"

namespace zorvel::media_double::testing {

using namespace std::chrono_literals;

struct HttpReply {
  int status = 0;
  std::string allow_origin;
  std::string body;
};

HttpReply http_get(std::uint16_t port, const std::string& target, const std::string& bearer = {});

class RawClient {
 public:
  RawClient();
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Opens the WebSocket; returns 101 on success or the refusing HTTP status.
  int connect(std::uint16_t port, const std::string& target, const std::string& bearer = {});

  void send(const signal::SignalRequest& request) { send_bytes(request.SerializeAsString(), true); }
  void send_bytes(const std::string& bytes, bool binary);

  // The next response, or nullopt on time-out or when the connection ended.
  std::optional<signal::SignalResponse> read(std::chrono::milliseconds limit = 5s);

  // Reads until a response of `which` arrives, skipping all others.
  std::optional<signal::SignalResponse> expect(signal::SignalResponse::MessageCase which,
                                               std::chrono::milliseconds limit = 5s);

  // Reads until the server ends the connection; true when it did in time.
  bool wait_end(std::chrono::milliseconds limit = 5s);

  bool ended() const;
  boost::system::error_code end_error() const;
  // The server's close frame code, or 0 when it sent none.
  int close_code() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvel::media_double::testing
