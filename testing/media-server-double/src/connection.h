#pragma once
// One accepted signalling WebSocket: decodes each binary frame into a
// SignalRequest and writes queued SignalResponses in order. A frame that is
// not a well-formed request ends the connection with a close frame.
// Everything here runs on the double's io thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "zorvel/rtc/signal.pb.h"

namespace zorvel::media_double {

// One diagnostics line on stderr.
void log(const std::string& line);

class Connection {
 public:
  struct Handlers {
    std::function<void(const signal::SignalRequest&)> request;
    // Called once, when both directions have ended; the reason is for the log.
    std::function<void(const std::string& reason)> closed;
  };

  virtual ~Connection() = default;
  virtual void start(Handlers handlers) = 0;
  virtual void send(const signal::SignalResponse& response) = 0;
  // Every later response leaves no earlier than this long after it was queued.
  virtual void set_delay(std::chrono::milliseconds delay) = 0;
  // Every later request is handled no earlier than this long after it came.
  virtual void set_inbound_delay(std::chrono::milliseconds delay) = 0;
  // Sends what is queued, then a normal close frame.
  virtual void close() = 0;
  // Ends the TCP connection at once, without a close frame.
  virtual void drop() = 0;
  // Drops the connection once this many bytes of responses have been written.
  virtual void drop_after(std::size_t bytes) = 0;
  virtual bool open() const = 0;
};

}  // namespace zorvel::media_double
