// Subscribing: relayed tracks on subscriber connections and the double's offers.
#include "room_state.h"
#include "signal_messages.h"

namespace zorvel::media_double {

using signal::SignalResponse;

void Rooms::State::subscribe(const ParticipantPtr& q, const Participant& publisher, const Track& t, bool renegotiate) {
  if (!q->subscriber || !q->receiving.insert(t.sid).second) return;
  q->subscriber->add_relay(t.relay, publisher.sid + "|" + t.sid, t.sid);
  if (renegotiate) negotiate(q);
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
                                    p, [](State& s, const ParticipantPtr& p, std::expected<std::string, std::string> sdp) {
                                      if (!sdp) {
                                        log("offer to " + p->identity + " failed: " + sdp.error());
                                        p->offer_in_flight = false;
                                        return;
                                      }
                                      SignalResponse r;
                                      r.mutable_offer()->set_type("offer");
                                      r.mutable_offer()->set_sdp(std::move(*sdp));
                                      r.mutable_offer()->set_id(++p->offer_id);
                                      s.send(*p, std::move(r));
                                    }));
}

}  // namespace zorvel::media_double
