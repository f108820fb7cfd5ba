// Publishing our tracks: the add-track request, the sending connection and
// its negotiation, and what the server does to our tracks (mute, unpublish).

#include "room_impl.h"

#include <boost/asio/post.hpp>

#include "protocol_values.h"
#include "sdp.h"
#include "webrtc_context.h"

namespace zorvel::rtc {

namespace asio = boost::asio;
namespace proto = zorvel::signal;
using internal::proto_source;
using internal::publication_of;
using internal::log_line;
using internal::RtcContext;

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
  negotiating_ = offer_sent_ = renegotiate_ = restart_ice_ = false;
  return {};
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
    request.mutable_offer()->set_id(++self->offer_id_);
    // Even while the signalling is down: then the resume offers again.
    self->offer_sent_ = true;
    self->send(request);
  });
}

void Room::Impl::handle_publisher_answer(const proto::SessionDescription& answer) {
  if (!publisher_ || !offer_sent_) return;
  // An answer to an offer that a resume replaced (a server that numbers none says 0).
  if (answer.id() != 0 && answer.id() != offer_id_) {
    log_line("answer to offer " + std::to_string(answer.id()) + " skipped: offer " + std::to_string(offer_id_) +
             " is the latest");
    return;
  }
  offer_sent_ = false;
  std::map<std::string, internal::OpusSending> sending;
  for (const auto& [cid, publication] : publications_) {
    if (publication.transceiver && publication.transceiver->mid()) {
      sending[*publication.transceiver->mid()] = {publication.options.dtx, publication.options.frame_ms};
    }
  }
  auto weak = weak_from_this();
  auto transport = publisher_;
  const auto edited = internal::with_opus_sending(answer.sdp(), sending);
  publisher_->set_remote_description(
      webrtc::SdpType::kAnswer, edited, [weak, transport](Result<void> set) {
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
  if (!options.dtx) {
    track->paced_when_muted = true;
    track->update_pace();
  }
  track->source->set_packet_length(std::chrono::milliseconds(options.frame_ms > 0 ? options.frame_ms : 20));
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

// A resume keeps the session, but what went out on the connection it
// replaced may never have arrived. The server answers an add-track request
// it already took once more (the second answer changes nothing here); an
// offer still unanswered is made afresh, holding every change meanwhile.
void Room::Impl::resend_lost_requests() {
  for (const auto& [cid, pending] : pending_publishes_) {
    if (!publications_.contains(cid)) send_add_track(pending, cid);
  }
  for (const auto& [cid, publication] : publications_) {
    proto::SignalRequest request;
    request.mutable_mute()->set_sid(publication.info.sid);
    request.mutable_mute()->set_muted(publication.info.muted);
    send(request);
  }
  if (!publisher_) return;
  if (offer_sent_) {
    negotiating_ = offer_sent_ = renegotiate_ = false;
  } else if (!publisher_->has_remote_description()) {
    return;  // the first offer is still being made: it goes out on the new connection
  }
  negotiate(true);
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
  // `info` holds the state the server says it took (that of the request it
  // answers, which a resume may have sent again); a mute or unmute made
  // while it was on its way had no publication to go to yet.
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
  const bool muted_now = pending.track->muted;
  publications_[published.cid()] = std::move(publication);
  refresh_snapshot();
  awaiting_answer_.push_back(published.cid());
  negotiate();
  on_local_mute(published.cid(), muted_now);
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

void Room::Impl::fail_pending(const base::Error& error) {
  auto pending = std::move(pending_publishes_);
  pending_publishes_.clear();
  for (auto& [cid, publish] : pending) {
    if (publish.shot) publish.shot->complete(std::unexpected(error));
  }
}

}  // namespace zorvel::rtc
