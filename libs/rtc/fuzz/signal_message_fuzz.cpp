// Feeds arbitrary bytes to a room as the frames of its signalling
// connection: the first frame as the join response, each later one decoded
// and handed to the room's handlers, as the read loop does. Nothing a server
// sends may crash the room or break its bookkeeping: every participant an
// event names is one the server told of, and after a close the room is
// disconnected and its event stream ends with the disconnection.
//
// Input: frames, each a 2-byte little-endian length and that many bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <type_traits>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "protocol_values.h"
#include "rtc_base/logging.h"
#include "room_impl.h"
#include "webrtc_context.h"

namespace zorvel::rtc {

namespace {

[[noreturn]] void die(const char* what, std::string_view detail) {
  std::fprintf(stderr, "signal_message_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::vector<std::string_view> frames_of(std::string_view bytes) {
  std::vector<std::string_view> frames;
  while (bytes.size() >= 2) {
    const std::size_t length = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
    bytes.remove_prefix(2);
    frames.push_back(bytes.substr(0, length));
    bytes.remove_prefix(std::min(length, bytes.size()));
  }
  return frames;
}

// The participants the frames tell of: the join's others and every update's.
std::set<std::string> told_of(const std::vector<std::string_view>& frames) {
  std::set<std::string> sids;
  for (std::string_view frame : frames) {
    zorvel::signal::SignalResponse response;
    if (!response.ParseFromString(std::string(frame))) break;
    if (response.has_join()) {
      sids.insert(response.join().participant().sid());
      for (const auto& other : response.join().other_participants()) sids.insert(other.sid());
    }
    if (response.has_update()) {
      for (const auto& participant : response.update().participants()) sids.insert(participant.sid());
    }
  }
  return sids;
}

}  // namespace

struct RoomMessageFeed {
  // On the io thread. False when the join response is refused.
  static bool run(Room::Impl& room, const std::vector<std::string_view>& frames) {
    zorvel::signal::SignalResponse first;
    if (frames.empty() || !first.ParseFromString(std::string(frames[0])) || !first.has_join()) return false;
    zorvel::signal::JoinResponse join = first.join();
    // The servers are read as a join reads them, but nothing is gathered from
    // addresses a fuzzer made up.
    (void)internal::ice_servers_of(join.ice_servers());
    join.clear_ice_servers();
    auto endpoint = internal::parse_room_url(room.url_);
    if (!endpoint) die("the harness's own URL does not parse", room.url_);
    room.endpoint_ = *endpoint;
    if (!room.apply_join(join)) return false;
    room.state = ConnectionState::connected;
    for (std::size_t i = 1; i < frames.size() && !room.closed_; ++i) {
      zorvel::signal::SignalResponse response;
      if (!response.ParseFromString(std::string(frames[i]))) {
        room.signal_lost({"invalid_message", "a signalling frame does not parse"});
        break;
      }
      room.handle(response);
    }
    return true;
  }
};

}  // namespace zorvel::rtc

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::rtc::LogMessage::LogToDebug(::rtc::LS_NONE);
  (void)zorvel::rtc::internal::RtcContext::get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvel::rtc;
  const auto frames = frames_of(std::string_view(reinterpret_cast<const char*>(data), size));
  RoomOptions options;
  options.join_timeout = std::chrono::milliseconds(200);
  options.resume_attempts = 1;
  options.rejoin_attempts = 0;
  // Nothing listens there: a reconnect the messages ask for fails at once.
  auto room = std::make_shared<Room::Impl>("ws://127.0.0.1:1", "token", options);
  auto& io = internal::RtcContext::get().io();

  std::promise<bool> joined;
  boost::asio::post(io, [&] { joined.set_value(RoomMessageFeed::run(*room, frames)); });
  if (!joined.get_future().get()) return 0;

  // Whatever the messages did, the room closes and its event stream ends.
  boost::asio::co_spawn(io, Room::Impl::close_entry(room, DisconnectReason::client_initiated, false),
                        boost::asio::use_future)
      .get();
  if (room->state.load() != ConnectionState::disconnected) die("a closed room is not disconnected", "");
  const std::set<std::string> known = told_of(frames);
  std::optional<RoomEvent> last;
  while (auto event = room->events->queue.try_pop()) {
    std::visit(
        [&](const auto& e) {
          if constexpr (requires { e.participant.sid; }) {
            if (!known.contains(e.participant.sid)) die("an event names a participant never told of", e.participant.sid);
          }
        },
        *event);
    last = std::move(*event);
  }
  if (!last || !std::holds_alternative<event::Disconnected>(*last)) die("the event stream does not end disconnected", "");
  return 0;
}
