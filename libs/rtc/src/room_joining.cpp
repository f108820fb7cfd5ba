// Joining a room and leaving it: the first signalling exchange, the join
// response applied to the room state, the receiving connection, and the close.

#include "room_impl.h"

#include <cstdint>
#include <iostream>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol_values.h"
#include "webrtc_context.h"

namespace zorvel::rtc {

namespace asio = boost::asio;
namespace proto = zorvel::signal;
using internal::participant_of;
using internal::publication_of;
using internal::ice_servers_of;
using internal::RtcContext;

namespace internal {
void log_line(const std::string& text) { std::cerr << "rtc: " << text << "\n"; }
}  // namespace internal

std::string_view to_string(ConnectionState state) {
  switch (state) {
    case ConnectionState::connected: return "Connected";
    case ConnectionState::reconnecting: return "Reconnecting";
    default: return "Disconnected";
  }
}

Room::Impl::Impl(std::string url, std::string token, RoomOptions options)
    : url_(std::move(url)), token_(std::move(token)), options_(options) {}

asio::awaitable<Result<void>> Room::Impl::connect_entry(std::shared_ptr<Impl> self) {
  co_return co_await self->connect();
}

asio::awaitable<Result<void>> Room::Impl::connect() {
  auto endpoint = internal::parse_room_url(url_);
  if (!endpoint) co_return std::unexpected(endpoint.error());
  endpoint_ = *endpoint;
  auto first = co_await open_signal(false);
  if (!first) co_return std::unexpected(first.error());
  const auto& response = first->response;
  if (response.has_leave()) {
    first->connection->abort();
    co_return fail("join_refused", "the server refused the join");
  }
  if (!response.has_join()) {
    first->connection->abort();
    co_return fail("invalid_message", "the server's first message is not a join response");
  }
  if (auto ok = apply_join(response.join()); !ok) {
    first->connection->abort();
    co_return ok;
  }
  install_signal(first->connection);
  settle();
  state = ConnectionState::connected;
  co_return Result<void>{};
}

void Room::Impl::abort_connect() {
  closed_ = true;
  if (connecting_) connecting_->abort();
  if (signal_) signal_->abort();
}

Result<void> Room::Impl::apply_join(const proto::JoinResponse& join) {
  if (join.participant().sid().empty()) return fail("invalid_message", "join response without a participant");
  local_sid_ = join.participant().sid();
  // A server must not be able to switch off, or stretch past reason, the
  // check that notices it died.
  const auto bounded = [](std::int32_t value, std::chrono::seconds fallback, std::chrono::seconds max) {
    if (value <= 0) return static_cast<int>(fallback.count());
    return static_cast<int>(std::min<std::int64_t>(value, max.count()));
  };
  const auto& limits = options_.ping_limits;
  ping_interval_s_ = bounded(join.ping_interval(), limits.interval_fallback, limits.interval_max);
  ping_timeout_s_ = bounded(join.ping_timeout(), limits.timeout_fallback, limits.timeout_max);
  {
    std::lock_guard guard(snapshot_lock);
    room_name = join.room().name();
    room_sid = join.room().sid();
    local_info = participant_of(join.participant());
  }
  participants_.clear();
  for (const auto& other : join.other_participants()) {
    if (other.sid() == local_sid_ || other.state() == proto::ParticipantInfo::DISCONNECTED) continue;
    RemoteParticipant participant;
    participant.info = participant_of(other);
    participant.version = other.version();
    for (const auto& track : other.tracks()) participant.publications[track.sid()] = publication_of(track);
    participants_[other.sid()] = std::move(participant);
  }
  refresh_snapshot();
  return create_transports(ice_servers_of(join.ice_servers()));
}

Result<void> Room::Impl::create_transports(const std::vector<internal::IceServer>& servers) {
  ice_servers_ = servers;
  publisher_.reset();
  negotiating_ = offer_sent_ = renegotiate_ = restart_ice_ = false;
  auto& io = RtcContext::get().io();
  std::weak_ptr<Impl> weak = weak_from_this();
  auto subscriber = internal::PeerTransport::create(
      servers,
      {.on_candidate =
           [weak](std::string candidate) {
             if (auto self = weak.lock()) {
               proto::SignalRequest request;
               request.mutable_trickle()->set_candidateinit(candidate);
               request.mutable_trickle()->set_target(proto::SUBSCRIBER);
               self->send(request);
             }
           },
       .on_state =
           [weak](internal::PeerTransport::State state) {
             if (auto self = weak.lock()) self->on_transport_state(false, state);
           },
       .on_track =
           [weak](::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
             if (auto self = weak.lock()) self->on_track(transceiver);
           },
       .on_remove_track =
           [weak](::rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
             if (auto self = weak.lock()) self->on_remove_track(receiver);
           }},
      io);
  if (!subscriber) return std::unexpected(subscriber.error());
  subscriber_ = *subscriber;
  return {};
}

asio::awaitable<void> Room::Impl::close_entry(std::shared_ptr<Impl> self, DisconnectReason reason, bool tell_server) {
  co_await self->close(reason, tell_server);
}

asio::awaitable<void> Room::Impl::close(DisconnectReason reason, bool tell_server) {
  if (closed_) co_return;
  auto self = shared_from_this();  // the frame of a caller may be the last holder
  closed_ = true;
  if (connecting_) connecting_->abort();
  if (reconnect_pause_) reconnect_pause_->cancel();
  ++generation_;
  auto connection = std::move(signal_);
  signal_.reset();
  if (write_wake_) write_wake_->cancel();
  if (connection) {
    if (tell_server) {
      proto::SignalRequest request;
      request.mutable_leave()->set_reason(proto::CLIENT_INITIATED);
      request.mutable_leave()->set_action(proto::LeaveRequest::DISCONNECT);
      // Bounded: a server that stopped reading must not hold the close.
      auto timer = std::make_shared<asio::steady_timer>(RtcContext::get().io(), std::chrono::seconds(1));
      timer->async_wait([weak = std::weak_ptr(connection)](boost::system::error_code ec) {
        if (auto c = weak.lock(); c && !ec) c->abort();
      });
      // The WebSocket takes one write at a time: let the write loop's last one finish.
      asio::steady_timer poll(RtcContext::get().io());
      for (int i = 0; writing_ && i < 200; ++i) {
        poll.expires_after(std::chrono::milliseconds(5));
        boost::system::error_code ec;
        co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (!writing_) {
        auto written = co_await connection->write(request.SerializeAsString());
        if (written) co_await connection->close();
      }
      timer->cancel();
    }
    connection->abort();
  }
  fail_pending({"not_connected", "the room was closed"});
  for (auto& [cid, publication] : publications_) {
    std::lock_guard guard(publication.track->lock);
    publication.track->on_mute = nullptr;
    publication.track->sid.clear();
  }
  publications_.clear();
  for (auto& [sid, participant] : participants_) {
    for (auto& [track_sid, track] : participant.subscribed) track.impl()->end();
  }
  participants_.clear();
  unmatched_tracks_.clear();
  if (publisher_) publisher_->close();
  if (subscriber_) subscriber_->close();
  publisher_.reset();
  subscriber_.reset();
  refresh_snapshot();
  state = ConnectionState::disconnected;
  emit(event::Disconnected{reason});
  events->queue.close();
}

void Room::Impl::refresh_snapshot() {
  std::vector<ParticipantInfo> remotes;
  for (const auto& [sid, participant] : participants_) remotes.push_back(participant.info);
  std::map<std::string, TrackPublicationInfo> publications;
  for (const auto& [cid, publication] : publications_) publications[publication.info.sid] = publication.info;
  std::lock_guard guard(snapshot_lock);
  remote_snapshot = std::move(remotes);
  local_publications = std::move(publications);
}

}  // namespace zorvel::rtc
