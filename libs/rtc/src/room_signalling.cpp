// The signalling connection of a joined room: the request URL, the first
// message, the read, write and ping loops of each connection, and the
// dispatch of what the server sends.

#include "room_impl.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "protocol_values.h"
#include "webrtc_context.h"

namespace zorvel::rtc {

namespace asio = boost::asio;
namespace proto = zorvel::signal;
using internal::reason_of;
using internal::RtcContext;

namespace {

constexpr std::string_view kProtocolVersion = "9";
constexpr std::string_view kSdkVersion = ZORVEL_RTC_VERSION;

std::string encode_component(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

}  // namespace

std::string Room::Impl::signal_target(bool reconnect) const {
  std::string target = endpoint_.path + "/rtc?access_token=" + encode_component(token_) +
                       "&auto_subscribe=" + (options_.auto_subscribe ? "1" : "0") + "&sdk=cpp&version=" +
                       std::string(kSdkVersion) + "&protocol=" + std::string(kProtocolVersion);
  if (reconnect) target += "&reconnect=1&sid=" + encode_component(local_sid_);
  return target;
}

asio::awaitable<Result<Room::Impl::FirstMessage>> Room::Impl::open_signal(bool reconnect) {
  auto& io = RtcContext::get().io();
  auto opened = co_await internal::open_signal_connection(io.get_executor(), endpoint_, signal_target(reconnect),
                                                          options_.join_timeout);
  if (!opened) co_return std::unexpected(opened.error());
  std::shared_ptr<internal::SignalConnection> connection = std::move(*opened);
  connecting_ = connection;
  if (closed_) {
    connection->abort();
    co_return fail("cancelled", "the room was closed");
  }

  // The first message must come within the join deadline; the timer drops the connection otherwise.
  auto timer = std::make_shared<asio::steady_timer>(io, options_.join_timeout);
  auto timed_out = std::make_shared<bool>(false);
  timer->async_wait([weak = std::weak_ptr(connection), timed_out](boost::system::error_code ec) {
    if (ec) return;
    *timed_out = true;
    if (auto c = weak.lock()) c->abort();
  });
  auto frame = co_await connection->read();
  timer->cancel();
  connecting_.reset();
  if (closed_) {
    connection->abort();
    co_return fail("cancelled", "the room was closed");
  }
  if (*timed_out) co_return fail("timed_out", "the server sent no join response in time");
  if (!frame) co_return std::unexpected(frame.error());
  FirstMessage first{connection, {}};
  if (!first.response.ParseFromString(*frame)) {
    connection->abort();
    co_return fail("invalid_message", "the server's first signalling frame does not parse");
  }
  co_return first;
}

void Room::Impl::install_signal(std::shared_ptr<internal::SignalConnection> connection) {
  ++generation_;
  signal_ = connection;
  outgoing_.clear();
  last_message_ = std::chrono::steady_clock::now();
  auto& io = RtcContext::get().io();
  write_wake_ = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
  asio::co_spawn(io, read_loop(shared_from_this(), connection, generation_), asio::detached);
  asio::co_spawn(io, write_loop(shared_from_this(), connection, generation_), asio::detached);
  asio::co_spawn(io, ping_loop(shared_from_this(), generation_), asio::detached);
}

// Exit: the connection fails or is replaced (its generation passes).
asio::awaitable<void> Room::Impl::read_loop(std::shared_ptr<Impl> self,
                                            std::shared_ptr<internal::SignalConnection> connection,
                                            uint64_t generation) {
  auto& room = *self;
  for (;;) {
    auto frame = co_await connection->read();
    if (generation != room.generation_ || room.closed_) co_return;
    if (!frame) {
      room.signal_lost(frame.error());
      co_return;
    }
    room.last_message_ = std::chrono::steady_clock::now();
    proto::SignalResponse response;
    if (!response.ParseFromString(*frame)) {
      // A frame that does not parse means the stream can no longer be trusted.
      room.signal_lost({"invalid_message", "a signalling frame does not parse"});
      co_return;
    }
    room.handle(response);
  }
}

// Exit: as the read loop. Writes go out one at a time, in order.
asio::awaitable<void> Room::Impl::write_loop(std::shared_ptr<Impl> self,
                                             std::shared_ptr<internal::SignalConnection> connection,
                                             uint64_t generation) {
  auto& room = *self;
  auto wake = room.write_wake_;
  for (;;) {
    while (!room.outgoing_.empty()) {
      if (generation != room.generation_) co_return;
      std::string frame = std::move(room.outgoing_.front());
      room.outgoing_.pop_front();
      room.writing_ = true;
      auto written = co_await connection->write(std::move(frame));
      room.writing_ = false;
      if (generation != room.generation_ || room.closed_) co_return;
      if (!written) {
        room.signal_lost(written.error());
        co_return;
      }
    }
    boost::system::error_code ec;
    co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (generation != room.generation_ || room.closed_) co_return;
  }
}

void Room::Impl::send(const proto::SignalRequest& request) {
  if (!signal_) return;  // dropped while the signalling is down; a resume renegotiates what matters
  outgoing_.push_back(request.SerializeAsString());
  if (write_wake_) write_wake_->cancel();
}

// Period: the join response's ping interval. Exit: the connection is replaced or the room closes.
asio::awaitable<void> Room::Impl::ping_loop(std::shared_ptr<Impl> self, uint64_t generation) {
  auto& room = *self;
  if (room.ping_interval_s_ <= 0) co_return;
  asio::steady_timer timer(RtcContext::get().io());
  auto next_ping = std::chrono::steady_clock::now();
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (room.ping_timeout_s_ > 0 && now - room.last_message_ > std::chrono::seconds(room.ping_timeout_s_)) {
      room.signal_lost({"timed_out", "the server stopped answering pings"});
      co_return;
    }
    if (now >= next_ping) {
      auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
      proto::SignalRequest legacy;
      legacy.set_ping(millis);
      room.send(legacy);
      proto::SignalRequest ping;
      ping.mutable_ping_req()->set_timestamp(millis);
      ping.mutable_ping_req()->set_rtt(room.rtt_ms_);
      room.send(ping);
      next_ping = now + std::chrono::seconds(room.ping_interval_s_);
    }
    // Wake often enough to notice a timeout within a quarter second.
    timer.expires_after(std::chrono::milliseconds(250));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (generation != room.generation_ || room.closed_) co_return;
  }
}

void Room::Impl::handle(const proto::SignalResponse& response) {
  switch (response.message_case()) {
    case proto::SignalResponse::kAnswer: handle_publisher_answer(response.answer()); break;
    case proto::SignalResponse::kOffer: handle_subscriber_offer(response.offer()); break;
    case proto::SignalResponse::kTrickle: handle_candidate(response.trickle()); break;
    case proto::SignalResponse::kUpdate: handle_update(response.update()); break;
    case proto::SignalResponse::kTrackPublished: handle_track_published(response.track_published()); break;
    case proto::SignalResponse::kTrackUnpublished: handle_local_unpublished(response.track_unpublished().track_sid()); break;
    case proto::SignalResponse::kMute: handle_server_mute(response.mute()); break;
    case proto::SignalResponse::kLeave: handle_leave(response.leave()); break;
    case proto::SignalResponse::kPongResp: {
      auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
      rtt_ms_ = std::max<int64_t>(0, now - response.pong_resp().last_ping_timestamp());
      break;
    }
    default: break;  // pongs, speaker and quality updates, and anything unknown only prove the link lives
  }
}

void Room::Impl::handle_candidate(const proto::TrickleRequest& trickle) {
  auto& transport = trickle.target() == proto::SUBSCRIBER ? subscriber_ : publisher_;
  if (transport) transport->add_candidate(trickle.candidateinit());
}

void Room::Impl::handle_leave(const proto::LeaveRequest& leave) {
  bool reconnect = leave.action() == proto::LeaveRequest::RESUME ||
                   leave.action() == proto::LeaveRequest::RECONNECT ||
                   (leave.action() == proto::LeaveRequest::DISCONNECT && leave.can_reconnect());
  if (reconnect) {
    bool full = leave.action() != proto::LeaveRequest::RESUME;
    ++generation_;
    if (signal_) signal_->abort();
    signal_.reset();
    asio::co_spawn(RtcContext::get().io(), reconnect_entry(shared_from_this(), full), asio::detached);
    return;
  }
  asio::co_spawn(RtcContext::get().io(), close_entry(shared_from_this(), reason_of(leave.reason()), false),
                 asio::detached);
}

}  // namespace zorvel::rtc
