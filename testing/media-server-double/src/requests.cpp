// The client's requests, one case each.
#include "room_state.h"
#include "signal_messages.h"

namespace zorvel::media_double {

using signal::LeaveRequest;
using signal::SignalRequest;
using signal::SignalResponse;

void Rooms::State::handle(const ParticipantPtr& p, const SignalRequest& request) {
  switch (request.message_case()) {
    case SignalRequest::kOffer: {
      const std::uint32_t id = request.offer().id();
      p->publisher->answer(
          request.offer().sdp(),
          on_io<std::expected<std::string, std::string>>(
              p, [id](State& s, const ParticipantPtr& p, std::expected<std::string, std::string> sdp) {
                if (!sdp) {
                  log("offer of " + p->identity + " refused: " + sdp.error());
                  s.send(*p, leave_response(signal::STATE_MISMATCH, LeaveRequest::DISCONNECT));
                  s.remove(p, signal::STATE_MISMATCH);
                  return;
                }
                SignalResponse r;
                r.mutable_answer()->set_type("answer");
                r.mutable_answer()->set_sdp(std::move(*sdp));
                r.mutable_answer()->set_id(id);
                s.send(*p, std::move(r));
              }));
      break;
    }
    case SignalRequest::kAnswer:
      // An answer names the offer it answers; one to an older offer than the
      // latest would be applied to the wrong one.
      if (request.answer().id() != 0 && request.answer().id() != p->offer_id) {
        log("answer of " + p->identity + " to offer " + std::to_string(request.answer().id()) + " skipped: offer " +
            std::to_string(p->offer_id) + " is the latest");
        break;
      }
      p->subscriber->accept_answer(
          request.answer().sdp(),
          on_io<std::expected<void, std::string>>(p, [](State& s, const ParticipantPtr& p, std::expected<void, std::string> done) {
            if (!done) log("answer of " + p->identity + " refused: " + done.error());
            p->offer_in_flight = false;
            if (std::exchange(p->offer_again, false)) s.negotiate(p);
          }));
      break;
    case SignalRequest::kTrickle: {
      const auto& trickle = request.trickle();
      auto& peer = trickle.target() == signal::SUBSCRIBER ? p->subscriber : p->publisher;
      peer->add_candidate(trickle.candidateinit(),
                          on_io<std::expected<void, std::string>>(
                              p, [](State&, const ParticipantPtr& p, std::expected<void, std::string> done) {
                                if (!done) log("candidate of " + p->identity + " refused: " + done.error());
                              }));
      break;
    }
    case SignalRequest::kAddTrack:
      add_track(p, request.add_track());
      break;
    case SignalRequest::kMute:
      mute(p, request.mute().sid(), request.mute().muted(), false);
      break;
    case SignalRequest::kSubscription:
      update_subscription(p, request.subscription());
      break;
    case SignalRequest::kLeave:
      log(p->identity + " left");
      remove(p, signal::CLIENT_INITIATED);
      break;
    case SignalRequest::kPing:
      if (answers_pings(*p)) {
        SignalResponse r;
        r.set_pong(now_ms());
        send(*p, std::move(r));
      }
      break;
    case SignalRequest::kPingReq:
      if (answers_pings(*p)) {
        SignalResponse r;
        r.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
        r.mutable_pong_resp()->set_timestamp(now_ms());
        send(*p, std::move(r));
      }
      break;
    case SignalRequest::MESSAGE_NOT_SET:
      break;
  }
}

bool Rooms::State::answers_pings(const Participant& p) const { return p.answer_pings; }

}  // namespace zorvel::media_double
