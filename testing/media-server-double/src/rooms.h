#pragma once
// Rooms, participants and the server side of the signalling exchange.
// Everything here runs on the double's io thread; media events reach it by
// posts from libwebrtc's threads.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "connection.h"
#include "front.h"
#include "media.h"

namespace boost::asio {
class io_context;
}

namespace zorvel::media_double {

struct RoomsOptions {
  int ping_interval_s = 5;
  int ping_timeout_s = 15;
  std::chrono::milliseconds resume_window{10'000};
};

class Rooms {
 public:
  Rooms(boost::asio::io_context& io, MediaEngine& media, RoomsOptions options);
  ~Rooms();
  Rooms(const Rooms&) = delete;
  Rooms& operator=(const Rooms&) = delete;

  // A new signalling connection whose token was accepted.
  void attach(std::shared_ptr<Connection> connection, JoinRequest request);
  // One control command; the reply starts with "ok" or "error".
  std::string control(std::string_view line);
  // Ends every session and connection (the double is stopping).
  void close_all();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zorvel::media_double
