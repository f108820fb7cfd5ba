#pragma once
// The double's HTTP front: accepts TCP connections on loopback, answers the
// plain HTTP routes and upgrades authorised "/rtc" requests to a signalling
// Connection. Runs on the io thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "connection.h"
#include "zorvel/media_double/token.h"

namespace boost::asio {
class io_context;
}

namespace zorvel::media_double {

struct JoinRequest {
  TokenClaims claims;
  bool reconnect = false;  // "reconnect=1": resume the session `sid`
  std::string sid;
  bool auto_subscribe = true;
  int protocol = 0;
};

struct FrontOptions {
  std::string host;
  std::uint16_t port = 0;
  std::string secret;
  std::chrono::seconds idle_timeout{15};  // a silent signalling connection is closed
};

class Front {
 public:
  using Accepted = std::function<void(std::shared_ptr<Connection>, JoinRequest)>;
  virtual ~Front() = default;
  // Closes the listening socket; open connections are not touched.
  virtual void stop() = 0;
  virtual std::uint16_t port() const = 0;
};

std::expected<std::unique_ptr<Front>, std::string> start_front(boost::asio::io_context& io, FrontOptions options,
                                                               Front::Accepted accepted);

}  // namespace zorvel::media_double
