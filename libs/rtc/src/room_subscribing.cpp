// Remote participants and their tracks: participant updates, the offers of
// the receiving connection, and matching arriving tracks to publications.

#include "room_impl.h"

#include "protocol_values.h"

namespace zorvel::rtc {

namespace asio = boost::asio;
namespace proto = zorvel::signal;
using internal::participant_of;
using internal::publication_of;
using internal::log_line;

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

}  // namespace zorvel::rtc
