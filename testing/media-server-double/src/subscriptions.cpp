// Subscribing: relayed tracks on subscriber connections and the double's offers.
#include "room_state.h"
#include "signal_messages.h"

#include <utility>

namespace zorvel::media_double {

using signal::SignalResponse;

void Rooms::State::subscribe(const ParticipantPtr& q, Participant& publisher, Track& t, bool renegotiate) {
  if (!q->subscriber || !q->receiving.insert(t.sid).second) return;
  q->subscriber->add_relay(t.relay, publisher.sid + "|" + t.sid, t.sid);
  if (renegotiate) negotiate(q);
  // The publisher hears of the first subscriber, whenever that one came.
  if (!std::exchange(t.subscribed, true)) {
    SignalResponse r;
    r.mutable_track_subscribed()->set_track_sid(t.sid);
    send(publisher, std::move(r));
  }
}

void Rooms::State::stop_sending(const ParticipantPtr& q, const std::string& sid) {
  if (!q->receiving.erase(sid) || !q->subscriber) return;
  q->subscriber->remove_relay(sid);
  negotiate(q);
}

void Rooms::State::update_subscription(const ParticipantPtr& p, const signal::UpdateSubscription& request) {
  Room* room = room_of(*p);
  if (!room) return;
  for (const auto& sid : request.track_sids()) {
    if (!request.subscribe()) {
      stop_sending(p, sid);
      continue;
    }
    if (!p->can_subscribe) continue;
    for (auto& q : room->participants) {
      if (q == p) continue;
      if (Track* t = find_track(*q, sid); t && t->relay) subscribe(p, *q, *t, true);
    }
  }
}

// One subscriber offer at a time; changes meanwhile make one more offer
// once the answer is in.
void Rooms::State::negotiate(const ParticipantPtr& p) {
  if (p->gone || !p->subscriber) return;
  if (p->offer_in_flight) {
    p->offer_again = true;
    return;
  }
  p->offer_in_flight = true;
  const bool restart = std::exchange(p->ice_restart_next, false);
  p->subscriber->offer(restart, on_io<std::expected<std::string, std::string>>(
                                    p, [epoch = p->offer_epoch](State& s, const ParticipantPtr& p,
                                                                std::expected<std::string, std::string> sdp) {
                                      if (epoch != p->offer_epoch) return;  // a resume made a fresh one
                                      if (!sdp) {
                                        log("offer to " + p->identity + " failed: " + sdp.error());
                                        p->offer_in_flight = false;
                                        return;
                                      }
                                      SignalResponse r;
                                      auto* offer = r.mutable_offer();
                                      offer->set_type("offer");
                                      // Which track each section carries; stopped sections are left out.
                                      for (auto& [mid, track] : msid_tracks(*sdp)) {
                                        if (p->receiving.contains(track)) (*offer->mutable_mid_to_track_id())[mid] = track;
                                      }
                                      offer->set_sdp(std::move(*sdp));
                                      offer->set_id(++p->offer_id);
                                      s.send(*p, std::move(r));
                                    }));
}

}  // namespace zorvel::media_double
