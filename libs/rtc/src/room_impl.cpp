#include "room_impl.h"

#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "sdp.h"
#include "webrtc_context.h"

namespace zorvel::rtc {

namespace asio = boost::asio;
namespace proto = zorvel::signal;
using internal::RtcContext;

namespace {

constexpr std::string_view kProtocolVersion = "9";
constexpr std::string_view kSdkVersion = ZORVEL_RTC_VERSION;

std::string encode_component(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

TrackKind kind_of(proto::TrackType type) { return type == proto::VIDEO ? TrackKind::video : TrackKind::audio; }

TrackSource source_of(proto::TrackSource source) {
  switch (source) {
    case proto::CAMERA: return TrackSource::camera;
    case proto::MICROPHONE: return TrackSource::microphone;
    case proto::SCREEN_SHARE: return TrackSource::screen_share;
    case proto::SCREEN_SHARE_AUDIO: return TrackSource::screen_share_audio;
    default: return TrackSource::unknown;
  }
}

proto::TrackSource proto_source(TrackSource source) {
  switch (source) {
    case TrackSource::camera: return proto::CAMERA;
    case TrackSource::microphone: return proto::MICROPHONE;
    case TrackSource::screen_share: return proto::SCREEN_SHARE;
    case TrackSource::screen_share_audio: return proto::SCREEN_SHARE_AUDIO;
    default: return proto::UNKNOWN;
  }
}

DisconnectReason reason_of(proto::DisconnectReason reason) {
  switch (reason) {
    case proto::CLIENT_INITIATED: return DisconnectReason::client_initiated;
    case proto::DUPLICATE_IDENTITY: return DisconnectReason::duplicate_identity;
    case proto::SERVER_SHUTDOWN: return DisconnectReason::server_shutdown;
    case proto::PARTICIPANT_REMOVED: return DisconnectReason::participant_removed;
    case proto::ROOM_DELETED:
    case proto::ROOM_CLOSED: return DisconnectReason::room_deleted;
    case proto::JOIN_FAILURE: return DisconnectReason::join_failure;
    default: return DisconnectReason::unknown;
  }
}

TrackPublicationInfo publication_of(const proto::TrackInfo& info) {
  return {info.sid(), info.name(), kind_of(info.type()), source_of(info.source()), info.muted()};
}

ParticipantInfo participant_of(const proto::ParticipantInfo& info) {
  return {info.sid(), info.identity(), info.name()};
}

std::vector<internal::IceServer> ice_servers_of(const google::protobuf::RepeatedPtrField<proto::ICEServer>& servers) {
  std::vector<internal::IceServer> out;
  for (const auto& server : servers) {
    internal::IceServer ice;
    ice.urls.assign(server.urls().begin(), server.urls().end());
    ice.username = server.username();
    ice.credential = server.credential();
    if (!ice.urls.empty()) out.push_back(std::move(ice));
  }
  return out;
}

void log_line(const std::string& text) { std::cerr << "rtc: " << text << "\n"; }

}  // namespace

std::string_view to_string(ConnectionState state) {
  switch (state) {
    case ConnectionState::connected: return "Connected";
    case ConnectionState::reconnecting: return "Reconnecting";
    default: return "Disconnected";
  }
}

Room::Impl::Impl(std::string url, std::string token, RoomOptions options)
    : url_(std::move(url)), token_(std::move(token)), options_(options) {}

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

void Room::Impl::abort_connect() {
  closed_ = true;
  if (connecting_) connecting_->abort();
  if (signal_) signal_->abort();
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
  state = ConnectionState::connected;
  co_return Result<void>{};
}

Result<void> Room::Impl::apply_join(const proto::JoinResponse& join) {
  if (join.participant().sid().empty()) return fail("invalid_message", "join response without a participant");
  local_sid_ = join.participant().sid();
  ping_interval_s_ = std::max(join.ping_interval(), 0);
  ping_timeout_s_ = std::max(join.ping_timeout(), 0);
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
  negotiating_ = renegotiate_ = restart_ice_ = false;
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

// The sending connection exists only once something is published: a room
// that only listens runs one peer connection, not two.
Result<void> Room::Impl::ensure_publisher() {
  if (publisher_) return {};
  std::weak_ptr<Impl> weak = weak_from_this();
  auto publisher = internal::PeerTransport::create(
      ice_servers_,
      {.on_candidate =
           [weak](std::string candidate) {
             if (auto self = weak.lock()) {
               proto::SignalRequest request;
               request.mutable_trickle()->set_candidateinit(candidate);
               request.mutable_trickle()->set_target(proto::PUBLISHER);
               self->send(request);
             }
           },
       .on_state =
           [weak](internal::PeerTransport::State state) {
             if (auto self = weak.lock()) self->on_transport_state(true, state);
           }},
      RtcContext::get().io());
  if (!publisher) return std::unexpected(publisher.error());
  publisher_ = *publisher;
  negotiating_ = renegotiate_ = restart_ice_ = false;
  return {};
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

void Room::Impl::handle_subscriber_offer(const proto::SessionDescription& offer) {
  if (!subscriber_) return;
  auto weak = weak_from_this();
  auto transport = subscriber_;
  uint32_t id = offer.id();
  subscriber_->set_remote_description(webrtc::SdpType::kOffer, offer.sdp(), [weak, transport, id](Result<void> set) {
    auto self = weak.lock();
    if (!self || transport != self->subscriber_) return;
    if (!set) {
      log_line("subscriber offer refused: " + set.error().message);
      return;
    }
    transport->create_answer([weak, transport, id](Result<std::string> answer) {
      auto self = weak.lock();
      if (!self || transport != self->subscriber_) return;
      if (!answer) {
        log_line("subscriber answer failed: " + answer.error().message);
        return;
      }
      proto::SignalRequest request;
      request.mutable_answer()->set_type("answer");
      request.mutable_answer()->set_sdp(*answer);
      request.mutable_answer()->set_id(id);
      self->send(request);
    });
  });
}

void Room::Impl::negotiate(bool ice_restart) {
  if (!publisher_) return;
  restart_ice_ = restart_ice_ || ice_restart;
  if (negotiating_) {
    renegotiate_ = true;
    return;
  }
  negotiating_ = true;
  bool restart = restart_ice_;
  restart_ice_ = false;
  auto weak = weak_from_this();
  auto transport = publisher_;
  publisher_->create_offer(restart, [weak, transport](Result<std::string> offer) {
    auto self = weak.lock();
    if (!self || transport != self->publisher_) return;
    if (!offer) {
      self->negotiating_ = false;
      self->fail_pending(offer.error());
      return;
    }
    proto::SignalRequest request;
    request.mutable_offer()->set_type("offer");
    request.mutable_offer()->set_sdp(*offer);
    self->send(request);
  });
}

void Room::Impl::handle_publisher_answer(const proto::SessionDescription& answer) {
  if (!publisher_ || !negotiating_) return;
  std::map<std::string, bool> dtx;
  for (const auto& [cid, publication] : publications_) {
    if (publication.transceiver && publication.transceiver->mid()) {
      dtx[*publication.transceiver->mid()] = publication.options.dtx;
    }
  }
  auto weak = weak_from_this();
  auto transport = publisher_;
  publisher_->set_remote_description(
      webrtc::SdpType::kAnswer, internal::with_dtx(answer.sdp(), dtx), [weak, transport](Result<void> set) {
        auto self = weak.lock();
        if (!self || transport != self->publisher_) return;
        self->negotiating_ = false;
        auto waiting = std::move(self->awaiting_answer_);
        self->awaiting_answer_.clear();
        for (const auto& cid : waiting) {
          auto it = self->pending_publishes_.find(cid);
          if (it == self->pending_publishes_.end()) continue;
          auto shot = std::move(it->second.shot);
          self->pending_publishes_.erase(it);
          if (!shot) continue;
          auto published = self->publications_.find(cid);
          if (!set) {
            shot->complete(std::unexpected(set.error()));
          } else if (published != self->publications_.end()) {
            shot->complete(published->second.info);
          }
        }
        if (self->renegotiate_) {
          self->renegotiate_ = false;
          self->negotiate();
        }
      });
}

void Room::Impl::handle_candidate(const proto::TrickleRequest& trickle) {
  auto& transport = trickle.target() == proto::SUBSCRIBER ? subscriber_ : publisher_;
  if (transport) transport->add_candidate(trickle.candidateinit());
}

void Room::Impl::publish(std::shared_ptr<LocalAudioTrack::Impl> track, TrackPublishOptions options,
                         internal::OneShotPtr<Result<TrackPublicationInfo>> shot) {
  if (closed_ || state != ConnectionState::connected) {
    shot->complete(fail("not_connected", "the room is not connected"));
    return;
  }
  if (pending_publishes_.contains(track->cid) || publications_.contains(track->cid)) {
    shot->complete(fail("already_published", "the track is already published in this room"));
    return;
  }
  PendingPublish pending{std::move(track), options, shot};
  auto cid = pending.track->cid;
  send_add_track(pending, cid);
  pending_publishes_[cid] = std::move(pending);
  shot->on_cancel([weak = weak_from_this(), cid] {
    boost::asio::post(RtcContext::get().io(), [weak, cid] {
      if (auto self = weak.lock()) {
        auto it = self->pending_publishes_.find(cid);
        if (it != self->pending_publishes_.end()) it->second.shot.reset();
      }
    });
  });
}

void Room::Impl::send_add_track(const PendingPublish& pending, const std::string& cid) {
  proto::SignalRequest request;
  auto* add = request.mutable_add_track();
  add->set_cid(cid);
  add->set_name(pending.track->name);
  add->set_type(proto::AUDIO);
  add->set_source(proto_source(pending.options.source));
  add->set_muted(pending.track->muted);
  add->set_disable_dtx(!pending.options.dtx);
  add->set_disable_red(!pending.options.red);
  send(request);
}

void Room::Impl::handle_track_published(const proto::TrackPublishedResponse& published) {
  auto it = pending_publishes_.find(published.cid());
  if (it == pending_publishes_.end() || publications_.contains(published.cid())) return;
  auto& pending = it->second;
  if (auto ready = ensure_publisher(); !ready) {
    if (pending.shot) pending.shot->complete(std::unexpected(ready.error()));
    pending_publishes_.erase(it);
    return;
  }
  webrtc::RtpTransceiverInit init;
  init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
  init.stream_ids = {published.cid()};
  if (pending.options.audio_encoding) {
    webrtc::RtpEncodingParameters encoding;
    encoding.max_bitrate_bps = static_cast<int>(pending.options.audio_encoding->max_bitrate);
    init.send_encodings = {encoding};
  }
  auto transceiver = publisher_->connection()->AddTransceiver(pending.track->track, init);
  if (!transceiver.ok()) {
    if (pending.shot) pending.shot->complete(fail("publish_failed", transceiver.error().message()));
    pending_publishes_.erase(it);
    return;
  }
  auto capabilities = RtcContext::get().factory()->GetRtpSenderCapabilities(cricket::MEDIA_TYPE_AUDIO);
  auto order = internal::audio_codec_order(capabilities.codecs, pending.options.red);
  (void)transceiver.value()->SetCodecPreferences(order);
  LocalPublication publication{pending.track, pending.options, publication_of(published.track()),
                               transceiver.MoveValue()};
  publication.info.muted = pending.track->muted;
  {
    std::lock_guard guard(pending.track->lock);
    pending.track->sid = publication.info.sid;
    auto weak = weak_from_this();
    auto cid = published.cid();
    pending.track->on_mute = [weak, cid](bool muted) {
      boost::asio::post(RtcContext::get().io(), [weak, cid, muted] {
        if (auto self = weak.lock()) self->on_local_mute(cid, muted);
      });
    };
  }
  publications_[published.cid()] = std::move(publication);
  refresh_snapshot();
  awaiting_answer_.push_back(published.cid());
  negotiate();
}

void Room::Impl::on_local_mute(const std::string& cid, bool muted) {
  auto it = publications_.find(cid);
  if (it == publications_.end() || it->second.info.muted == muted) return;
  it->second.info.muted = muted;
  refresh_snapshot();
  proto::SignalRequest request;
  request.mutable_mute()->set_sid(it->second.info.sid);
  request.mutable_mute()->set_muted(muted);
  send(request);
  ParticipantInfo self_info;
  {
    std::lock_guard guard(snapshot_lock);
    self_info = local_info;
  }
  if (muted) {
    emit(event::TrackMuted{it->second.info, self_info, true});
  } else {
    emit(event::TrackUnmuted{it->second.info, self_info, true});
  }
}

void Room::Impl::handle_server_mute(const proto::MuteTrackRequest& mute) {
  // The server may silence our tracks but never open them: only this program
  // decides when the microphone transmits.
  if (!mute.muted()) return;
  for (auto& [cid, publication] : publications_) {
    if (publication.info.sid != mute.sid()) continue;
    // Goes through the track so that its own state, the sender and the server agree.
    publication.track->set_muted(true);
    return;
  }
}

void Room::Impl::handle_local_unpublished(const std::string& sid) {
  for (auto it = publications_.begin(); it != publications_.end(); ++it) {
    if (it->second.info.sid != sid) continue;
    auto publication = std::move(it->second);
    publications_.erase(it);
    {
      std::lock_guard guard(publication.track->lock);
      publication.track->on_mute = nullptr;
      publication.track->sid.clear();
    }
    if (publication.transceiver && publisher_) {
      publisher_->connection()->RemoveTrackOrError(publication.transceiver->sender());
      negotiate();
    }
    refresh_snapshot();
    emit(event::LocalTrackUnpublished{publication.info});
    return;
  }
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

void Room::Impl::handle_update(const proto::ParticipantUpdate& update) {
  for (const auto& info : update.participants()) {
    if (info.sid() == local_sid_) {
      std::lock_guard guard(snapshot_lock);
      local_info = participant_of(info);
      continue;
    }
    if (info.state() == proto::ParticipantInfo::DISCONNECTED) {
      remove_participant(info.sid());
      continue;
    }
    auto [it, inserted] = participants_.try_emplace(info.sid());
    auto& participant = it->second;
    if (!inserted && info.version() != 0 && info.version() < participant.version) continue;
    participant.info = participant_of(info);
    participant.version = info.version();
    if (inserted) emit(event::ParticipantConnected{participant.info});

    std::map<std::string, TrackPublicationInfo> current;
    for (const auto& track : info.tracks()) current[track.sid()] = publication_of(track);
    for (auto old = participant.publications.begin(); old != participant.publications.end();) {
      if (current.contains(old->first)) {
        ++old;
        continue;
      }
      unsubscribe(participant, old->first);
      auto publication = old->second;
      old = participant.publications.erase(old);
      emit(event::TrackUnpublished{publication, participant.info});
    }
    for (auto& [sid, publication] : current) {
      auto known = participant.publications.find(sid);
      if (known == participant.publications.end()) {
        participant.publications[sid] = publication;
        emit(event::TrackPublished{publication, participant.info});
        continue;
      }
      if (known->second.muted != publication.muted) {
        if (publication.muted) {
          emit(event::TrackMuted{publication, participant.info, false});
        } else {
          emit(event::TrackUnmuted{publication, participant.info, false});
        }
      }
      known->second = publication;
    }
  }
  refresh_snapshot();
  // Tracks that arrived before their publication was known.
  auto unmatched = std::move(unmatched_tracks_);
  unmatched_tracks_.clear();
  for (auto& transceiver : unmatched) {
    if (!try_subscribe(transceiver)) unmatched_tracks_.push_back(transceiver);
  }
}

void Room::Impl::unsubscribe(RemoteParticipant& participant, std::string track_sid) {
  auto it = participant.subscribed.find(track_sid);
  if (it == participant.subscribed.end()) return;
  auto track = it->second;
  participant.subscribed.erase(it);
  track.impl()->end();
  TrackPublicationInfo publication;
  if (auto known = participant.publications.find(track_sid); known != participant.publications.end()) {
    publication = known->second;
  } else {
    publication.sid = track_sid;
  }
  emit(event::TrackUnsubscribed{track, publication, participant.info});
}

void Room::Impl::remove_participant(const std::string& sid) {
  auto it = participants_.find(sid);
  if (it == participants_.end()) return;
  auto participant = std::move(it->second);
  participants_.erase(it);
  while (!participant.subscribed.empty()) unsubscribe(participant, participant.subscribed.begin()->first);
  for (const auto& [track_sid, publication] : participant.publications) {
    emit(event::TrackUnpublished{publication, participant.info});
  }
  emit(event::ParticipantDisconnected{participant.info});
  refresh_snapshot();
}

bool Room::Impl::try_subscribe(const ::rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver) {
  auto receiver = transceiver->receiver();
  auto track = receiver->track();
  if (!track) return true;  // nothing to wait for
  std::string track_sid = track->id();
  std::string participant_sid;
  auto streams = receiver->stream_ids();
  if (!streams.empty()) {
    // The stream id is "<participant sid>|<track sid>" or the participant sid alone.
    auto bar = streams[0].find('|');
    participant_sid = streams[0].substr(0, bar);
    if (bar != std::string::npos && track_sid.empty()) track_sid = streams[0].substr(bar + 1);
  }
  RemoteParticipant* owner = nullptr;
  if (auto it = participants_.find(participant_sid); it != participants_.end() &&
                                                     it->second.publications.contains(track_sid)) {
    owner = &it->second;
  } else {
    for (auto& [sid, participant] : participants_) {
      if (participant.publications.contains(track_sid)) owner = &participant;
    }
  }
  if (!owner) return false;
  if (owner->subscribed.contains(track_sid)) return true;
  auto remote = internal::make_remote_track(track, track_sid);
  owner->subscribed.emplace(track_sid, remote);
  emit(event::TrackSubscribed{remote, owner->publications[track_sid], owner->info});
  return true;
}

void Room::Impl::on_track(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
  if (!try_subscribe(transceiver)) unmatched_tracks_.push_back(transceiver);
}

void Room::Impl::on_remove_track(::rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
  auto track = receiver->track();
  if (!track) return;
  std::erase_if(unmatched_tracks_, [&](const auto& t) { return t->receiver() == receiver; });
  for (auto& [sid, participant] : participants_) {
    for (auto& [track_sid, remote] : participant.subscribed) {
      if (remote.impl()->track == track) {
        unsubscribe(participant, track_sid);
        return;
      }
    }
  }
}

void Room::Impl::on_transport_state(bool publisher, internal::PeerTransport::State state) {
  if (state != internal::PeerTransport::State::kFailed || closed_ || reconnecting_) return;
  signal_lost({"media_failed", publisher ? "the sending connection failed" : "the receiving connection failed"});
}

void Room::Impl::signal_lost(const base::Error& error) {
  if (closed_ || reconnecting_) return;
  log_line("signalling lost (" + error.code + "): " + error.message);
  ++generation_;
  if (signal_) signal_->abort();
  signal_.reset();
  asio::co_spawn(RtcContext::get().io(), reconnect_entry(shared_from_this(), false), asio::detached);
}

asio::awaitable<void> Room::Impl::reconnect_entry(std::shared_ptr<Impl> self, bool full) {
  co_await self->reconnect(full);
}

asio::awaitable<void> Room::Impl::close_entry(std::shared_ptr<Impl> self, DisconnectReason reason, bool tell_server) {
  co_await self->close(reason, tell_server);
}

asio::awaitable<Result<void>> Room::Impl::connect_entry(std::shared_ptr<Impl> self) {
  co_return co_await self->connect();
}

void Room::Impl::teardown_session() {
  unmatched_tracks_.clear();
  std::vector<std::string> sids;
  for (const auto& [sid, participant] : participants_) sids.push_back(sid);
  for (const auto& sid : sids) remove_participant(sid);
  participants_.clear();
  if (publisher_) publisher_->close();
  if (subscriber_) subscriber_->close();
  publisher_.reset();
  subscriber_.reset();
  negotiating_ = renegotiate_ = restart_ice_ = false;
  awaiting_answer_.clear();
}

asio::awaitable<void> Room::Impl::reconnect(bool full) {
  if (closed_ || reconnecting_) co_return;
  reconnecting_ = true;
  state = ConnectionState::reconnecting;
  emit(event::Reconnecting{});
  asio::steady_timer delay(RtcContext::get().io());
  auto pause = [&](std::chrono::milliseconds span) -> asio::awaitable<void> {
    delay.expires_after(span);
    boost::system::error_code ec;
    co_await delay.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };

  for (int attempt = 0; !full && attempt < options_.resume_attempts; ++attempt) {
    if (attempt > 0) co_await pause(std::chrono::milliseconds(300 * attempt));
    if (closed_) co_return;
    auto first = co_await open_signal(true);
    if (closed_) co_return;
    if (!first) {
      log_line("resume failed (" + first.error().code + "): " + first.error().message);
      if (first.error().code == "unauthorized") break;
      continue;
    }
    if (!first->response.has_reconnect()) {
      // The server no longer knows the session (a join, a leave, anything else): join afresh.
      first->connection->abort();
      break;
    }
    install_signal(first->connection);
    if (publisher_ && publisher_->has_remote_description()) negotiate(true);
    reconnecting_ = false;
    state = ConnectionState::connected;
    emit(event::Reconnected{});
    co_return;
  }

  for (int attempt = 0; attempt < options_.rejoin_attempts; ++attempt) {
    if (attempt > 0) co_await pause(std::chrono::milliseconds(500 * attempt));
    if (closed_) co_return;
    teardown_session();
    auto first = co_await open_signal(false);
    if (closed_) co_return;
    if (!first) {
      log_line("rejoin failed (" + first.error().code + "): " + first.error().message);
      if (first.error().code == "unauthorized") break;
      continue;
    }
    if (!first->response.has_join()) {
      first->connection->abort();
      log_line("rejoin refused by the server");
      continue;
    }
    if (auto ok = apply_join(first->response.join()); !ok) {
      first->connection->abort();
      continue;
    }
    install_signal(first->connection);
    // Our tracks go up again under new sids.
    auto previous = std::move(publications_);
    publications_.clear();
    for (auto& [cid, publication] : previous) {
      {
        std::lock_guard guard(publication.track->lock);
        publication.track->sid.clear();
        publication.track->on_mute = nullptr;
      }
      PendingPublish pending{publication.track, publication.options, nullptr};
      send_add_track(pending, cid);
      pending_publishes_[cid] = std::move(pending);
    }
    refresh_snapshot();
    reconnecting_ = false;
    state = ConnectionState::connected;
    emit(event::Reconnected{});
    co_return;
  }

  reconnecting_ = false;
  co_await close(DisconnectReason::signal_lost, false);
}

void Room::Impl::fail_pending(const base::Error& error) {
  auto pending = std::move(pending_publishes_);
  pending_publishes_.clear();
  for (auto& [cid, publish] : pending) {
    if (publish.shot) publish.shot->complete(std::unexpected(error));
  }
}

asio::awaitable<void> Room::Impl::close(DisconnectReason reason, bool tell_server) {
  if (closed_) co_return;
  auto self = shared_from_this();  // the frame of a caller may be the last holder
  closed_ = true;
  if (connecting_) connecting_->abort();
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

void Room::Impl::gather_stats(internal::OneShotPtr<Result<SessionStats>> shot) {
  if (!subscriber_) {
    shot->complete(fail("not_connected", "the room has no connections"));
    return;
  }
  struct Gathering {
    ::rtc::scoped_refptr<const webrtc::RTCStatsReport> publisher;
    ::rtc::scoped_refptr<const webrtc::RTCStatsReport> subscriber;
    int remaining = 2;
    internal::OneShotPtr<Result<SessionStats>> shot;
  };
  auto gathering = std::make_shared<Gathering>();
  gathering->shot = shot;
  gathering->remaining = publisher_ ? 2 : 1;
  auto done = [gathering] {
    if (--gathering->remaining > 0) return;
    gathering->shot->complete(internal::convert_stats(gathering->publisher.get(), gathering->subscriber.get()));
  };
  if (publisher_) {
    publisher_->get_stats([gathering, done](::rtc::scoped_refptr<const webrtc::RTCStatsReport> report) {
      gathering->publisher = report;
      done();
    });
  }
  subscriber_->get_stats([gathering, done](::rtc::scoped_refptr<const webrtc::RTCStatsReport> report) {
    gathering->subscriber = report;
    done();
  });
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
