// Publishing: add_track, tying arrived media to its track, mute and unpublish.
#include "room_state.h"

#include <algorithm>

#include "signal_messages.h"

namespace zorvel::media_double {

using signal::SignalResponse;

PeerCallbacks Rooms::State::peer_callbacks(const ParticipantPtr& p, signal::SignalTarget target) {
  PeerCallbacks callbacks;
  callbacks.candidate = on_io<std::string>(p, [target](State& s, const ParticipantPtr& p, std::string json) {
    SignalResponse r;
    r.mutable_trickle()->set_candidateinit(std::move(json));
    r.mutable_trickle()->set_target(target);
    s.send(*p, std::move(r));
  });
  callbacks.connection_state = on_io<std::string>(p, [target](State&, const ParticipantPtr& p, std::string state) {
    (target == signal::PUBLISHER ? p->publisher_state : p->subscriber_state) = state;
  });
  if (target == signal::PUBLISHER) {
    callbacks.remote_audio = on_io<std::string, std::string, std::shared_ptr<Relay>>(
        p, [](State& s, const ParticipantPtr& p, std::string mid, std::string track_id, std::shared_ptr<Relay> relay) {
          p->unmatched.push_back({std::move(mid), std::move(track_id), std::move(relay)});
          s.match_media(p);
        });
    callbacks.data = on_io<std::string, std::string>(p, [](State&, const ParticipantPtr& p, std::string label,
                                                           std::string bytes) {
      // Reliable packets are numbered; a resume tells the client the last one in.
      signal::DataPacket packet;
      if (label == "_reliable" && packet.ParseFromString(bytes) && packet.sequence() > 0) {
        p->last_reliable_sequence = packet.sequence();
      }
    });
    callbacks.remote_removed = on_io<std::string>(p, [](State& s, const ParticipantPtr& p, std::string mid) {
      std::erase_if(p->unmatched, [&](const Media& m) { return m.mid == mid; });
      for (auto& t : p->tracks) {
        if (t.relay && t.mid == mid) {
          s.unpublish(p, std::string(t.sid), true);
          return;
        }
      }
    });
  }
  return callbacks;
}

void Rooms::State::add_track(const ParticipantPtr& p, const signal::AddTrackRequest& request) {
  if (!p->can_publish) {
    log("add_track of " + p->identity + " refused: the token grants no publishing");
    return;
  }
  Track* track = nullptr;
  for (auto& t : p->tracks) {
    if (t.cid == request.cid()) track = &t;
  }
  if (!track) {
    Track t;
    t.sid = new_id("TR_");
    t.cid = request.cid();
    t.name = request.name();
    t.type = request.type();
    t.source = request.source();
    t.muted = request.muted();
    t.disable_red = request.disable_red();
    t.stream = request.stream();
    // Newer clients say stereo and no-DTX as audio features, older ones as
    // flags: the track keeps both forms.
    for (const int feature : request.audio_features()) {
      if (signal::AudioTrackFeature_IsValid(feature)) t.audio_features.push_back(signal::AudioTrackFeature(feature));
    }
    auto has = [&](signal::AudioTrackFeature f) { return std::ranges::find(t.audio_features, f) != t.audio_features.end(); };
    t.stereo = request.stereo() || has(signal::TF_STEREO);
    t.disable_dtx = request.disable_dtx() || has(signal::TF_NO_DTX);
    if (t.stereo && !has(signal::TF_STEREO)) t.audio_features.push_back(signal::TF_STEREO);
    if (t.disable_dtx && !has(signal::TF_NO_DTX)) t.audio_features.push_back(signal::TF_NO_DTX);
    p->tracks.push_back(std::move(t));
    track = &p->tracks.back();
  }
  if (!publish_answers) {
    log("holding the publication of " + p->identity + " cid " + request.cid());
    return;
  }
  if (publish_delay.count() > 0) {
    // A busy server: the answer comes later, for the track as it is then.
    auto timer = std::make_shared<boost::asio::steady_timer>(io, publish_delay);
    timer->async_wait([timer, weak_state = weak_from_this(), weak = std::weak_ptr<Participant>(p),
                       cid = request.cid()](boost::system::error_code ec) {
      auto s = weak_state.lock();
      auto p = weak.lock();
      if (ec || !s || !p || p->gone) return;
      s->answer_add_track(p, cid);
    });
    return;
  }
  answer_add_track(p, request.cid());
}

void Rooms::State::answer_add_track(const ParticipantPtr& p, const std::string& cid) {
  Track* track = nullptr;
  for (auto& t : p->tracks) {
    if (t.cid == cid) track = &t;
  }
  if (!track) return;
  SignalResponse r;
  r.mutable_track_published()->set_cid(track->cid);
  *r.mutable_track_published()->mutable_track() = track_info(*track);
  send(*p, std::move(r));
  match_media(p);
}

// Ties arrived media to the published track whose cid is the media's track
// id, or else to the oldest published audio track still without media.
void Rooms::State::match_media(const ParticipantPtr& p) {
  for (auto it = p->unmatched.begin(); it != p->unmatched.end();) {
    Track* target = nullptr;
    for (auto& t : p->tracks) {
      if (!t.relay && t.cid == it->track_id) target = &t;
    }
    if (!target) {
      for (auto& t : p->tracks) {
        if (!t.relay && t.type == signal::AUDIO) {
          target = &t;
          break;
        }
      }
    }
    if (!target) {
      ++it;
      continue;
    }
    target->relay = it->relay;
    target->mid = it->mid;
    it = p->unmatched.erase(it);
    publish_media(p, *target);
  }
}

void Rooms::State::publish_media(const ParticipantPtr& p, Track& t) {
  Room* room = room_of(*p);
  if (!room) return;
  log("media of " + p->identity + " track " + t.sid + " arrived");
  ++p->version;
  send_update(*room, *p, signal::ParticipantInfo::ACTIVE);
  for (auto& q : room->participants) {
    if (q == p || !q->can_subscribe || !q->auto_subscribe) continue;
    subscribe(q, *p, t, true);
  }
}

void Rooms::State::unpublish(const ParticipantPtr& p, std::string sid, bool notify_publisher) {
  auto it = std::find_if(p->tracks.begin(), p->tracks.end(), [&](const Track& t) { return t.sid == sid; });
  if (it == p->tracks.end()) return;
  const bool was_visible = it->relay != nullptr;
  p->tracks.erase(it);
  Room* room = room_of(*p);
  if (room) {
    for (auto& q : room->participants) {
      if (q != p) stop_sending(q, sid);
    }
  }
  if (notify_publisher) {
    SignalResponse r;
    r.mutable_track_unpublished()->set_track_sid(sid);
    send(*p, std::move(r));
  }
  if (room && was_visible) {
    ++p->version;
    send_update(*room, *p, signal::ParticipantInfo::ACTIVE);
  }
  log("unpublished " + p->identity + " track " + sid);
}

// `by_server`: the double asks the publisher to mute (a mute response);
// otherwise the publisher told us it muted.
bool Rooms::State::mute(const ParticipantPtr& p, const std::string& sid, bool muted, bool by_server) {
  Track* t = find_track(*p, sid);
  if (!t) return false;
  if (by_server) {
    SignalResponse r;
    r.mutable_mute()->set_sid(sid);
    r.mutable_mute()->set_muted(muted);
    send(*p, std::move(r));
  }
  if (t->muted == muted) return true;
  t->muted = muted;
  if (t->relay) {
    if (Room* room = room_of(*p)) {
      ++p->version;
      send_update(*room, *p, signal::ParticipantInfo::ACTIVE);
    }
  }
  return true;
}

}  // namespace zorvel::media_double
