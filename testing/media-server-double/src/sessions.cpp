// Joining, resuming and leaving: the life of a participant's session.
#include "room_state.h"
#include "signal_messages.h"

namespace zorvel::media_double {

namespace asio = boost::asio;
using signal::DisconnectReason;
using signal::LeaveRequest;
using signal::SignalRequest;
using signal::SignalResponse;

namespace {
// Long enough for a client to read the leave and start its resume itself.
constexpr auto kResumeLeaveGrace = std::chrono::seconds(2);
}  // namespace

void Rooms::State::attach(std::shared_ptr<Connection> connection, JoinRequest request) {
  if (stopping) {
    refuse(connection, signal::SERVER_SHUTDOWN, LeaveRequest::DISCONNECT);
    return;
  }
  if (request.reconnect) resume(std::move(connection), std::move(request));
  else join(std::move(connection), std::move(request));
}

void Rooms::State::refuse(const std::shared_ptr<Connection>& connection, DisconnectReason reason, LeaveRequest::Action action) {
  connection->start({});
  connection->send(leave_response(reason, action));
  connection->close();
}

void Rooms::State::join(std::shared_ptr<Connection> connection, JoinRequest request) {
  for (auto& old : by_identity(request.claims.identity)) {
    if (old->room != request.claims.room) continue;
    log("participant " + old->identity + " replaced by a new join");
    send(*old, leave_response(signal::DUPLICATE_IDENTITY, LeaveRequest::DISCONNECT));
    remove(old, signal::DUPLICATE_IDENTITY);
  }
  auto [it, created] = rooms.try_emplace(request.claims.room);
  Room& live_room = it->second;
  if (created) {
    live_room.sid = new_id("RM_");
    live_room.name = request.claims.room;
    live_room.created_ms = now_ms();
  }

  auto p = std::make_shared<Participant>();
  p->room = live_room.name;
  p->sid = new_id("PA_");
  p->identity = request.claims.identity;
  p->name = request.claims.name;
  p->can_publish = request.claims.can_publish;
  p->can_subscribe = request.claims.can_subscribe;
  p->auto_subscribe = request.auto_subscribe;
  p->joined_at_ms = now_ms();
  p->version = 1;
  p->resume_timer = std::make_unique<asio::steady_timer>(io);
  p->close_timer = std::make_unique<asio::steady_timer>(io);
  p->answer_pings = pings_answered;

  auto publisher = media.create_peer(peer_callbacks(p, signal::PUBLISHER), false);
  auto subscriber = publisher ? media.create_peer(peer_callbacks(p, signal::SUBSCRIBER), true)
                              : std::expected<std::unique_ptr<Peer>, std::string>(std::unexpected(publisher.error()));
  if (!publisher || !subscriber) {
    log("join of " + p->identity + " failed: " + subscriber.error());
    if (live_room.participants.empty()) rooms.erase(live_room.name);
    refuse(connection, signal::JOIN_FAILURE, LeaveRequest::DISCONNECT);
    return;
  }
  p->publisher = std::move(*publisher);
  p->subscriber = std::move(*subscriber);
  live_room.participants.push_back(p);
  wire(p, std::move(connection));
  log("joined " + live_room.name + "/" + p->identity + " as " + p->sid);

  SignalResponse r;
  auto* join = r.mutable_join();
  auto* room_info = join->mutable_room();
  room_info->set_sid(live_room.sid);
  room_info->set_name(live_room.name);
  room_info->set_creation_time(live_room.created_ms / 1000);
  room_info->set_creation_time_ms(live_room.created_ms);
  room_info->set_empty_timeout(300);
  room_info->set_num_participants(static_cast<std::uint32_t>(live_room.participants.size()));
  *join->mutable_participant() = participant_info(*p, signal::ParticipantInfo::JOINED);
  for (auto& q : live_room.participants) {
    if (q != p) *join->add_other_participants() = participant_info(*q, signal::ParticipantInfo::ACTIVE);
  }
  join->set_server_version(kServerVersion);
  *join->mutable_server_info() = server_info(request.protocol);
  join->set_subscriber_primary(true);
  join->set_ping_interval(options.ping_interval_s);
  join->set_ping_timeout(options.ping_timeout_s);
  send(*p, std::move(r));

  if (p->can_subscribe && p->auto_subscribe) {
    for (auto& q : live_room.participants) {
      if (q == p) continue;
      for (auto& t : q->tracks) {
        if (t.relay) subscribe(p, *q, t, false);
      }
    }
  }
  negotiate(p);
  send_update(live_room, *p, signal::ParticipantInfo::ACTIVE);
  // Speaker reports carry changes only: a newcomer is told who already speaks.
  SignalResponse speakers;
  for (auto& q : live_room.participants) {
    if (!q->speaking) continue;
    auto* info = speakers.mutable_speakers_changed()->add_speakers();
    info->set_sid(q->sid);
    info->set_active(true);
    info->set_level(q->speaking_level);
  }
  if (speakers.has_speakers_changed()) send(*p, std::move(speakers));
}

void Rooms::State::resume(std::shared_ptr<Connection> connection, JoinRequest request) {
  ParticipantPtr p;
  if (auto it = rooms.find(request.claims.room); it != rooms.end()) {
    for (auto& q : it->second.participants) {
      if (q->sid == request.sid && q->identity == request.claims.identity) p = q;
    }
  }
  if (!p) {
    // The session is gone: tell the client to join afresh.
    log("resume of " + request.claims.identity + " refused: no session " + request.sid);
    refuse(connection, signal::STATE_MISMATCH, LeaveRequest::RECONNECT);
    return;
  }
  if (p->connection) {
    auto old = std::move(p->connection);
    old->drop();
  }
  p->resume_timer->cancel();
  p->close_timer->cancel();
  wire(p, std::move(connection));
  if (resume_drop_bytes > 0) p->connection->drop_after(resume_drop_bytes);
  log("resumed " + p->room + "/" + p->identity);

  SignalResponse r;
  auto* reconnect = r.mutable_reconnect();
  *reconnect->mutable_server_info() = server_info(request.protocol);
  reconnect->set_last_message_seq(p->last_reliable_sequence);
  p->connection->send(r);
  // The fresh offer below restarts ICE: offers and candidates queued
  // meanwhile belong to what it replaces, and an answer to a stale offer
  // would be refused.
  for (auto& queued : p->backlog) {
    const auto kind = queued.message_case();
    if (kind != SignalResponse::kOffer && kind != SignalResponse::kTrickle) p->connection->send(queued);
  }
  p->backlog.clear();
  if (Room* room = room_of(*p)) {
    SignalResponse update;
    for (auto& q : room->participants) {
      if (q != p) *update.mutable_update()->add_participants() = participant_info(*q, signal::ParticipantInfo::ACTIVE);
    }
    if (update.update().participants_size() > 0) send(*p, std::move(update));
  }
  // An offer lost with the old connection would stall negotiation: start
  // over, with one offer that holds every change made meanwhile.
  p->offer_in_flight = false;
  p->offer_again = false;
  ++p->offer_epoch;
  p->ice_restart_next = true;
  negotiate(p);
}

void Rooms::State::wire(const ParticipantPtr& p, std::shared_ptr<Connection> connection) {
  p->connection = connection;
  connection->set_delay(p->delay);
  connection->set_inbound_delay(p->inbound_delay);
  std::weak_ptr<Participant> weak = p;
  std::weak_ptr<Connection> weak_connection = connection;
  connection->start({
      .request =
          [weak_state = weak_from_this(), weak](const SignalRequest& request) {
            auto s = weak_state.lock();
            auto p = weak.lock();
            if (s && p && !p->gone) s->handle(p, request);
          },
      .closed =
          [weak_state = weak_from_this(), weak, weak_connection](const std::string& reason) {
            auto s = weak_state.lock();
            auto p = weak.lock();
            if (s && p) s->connection_closed(p, weak_connection.lock().get(), reason);
          },
  });
}

void Rooms::State::connection_closed(const ParticipantPtr& p, Connection* connection, const std::string& reason) {
  if (p->gone || p->connection.get() != connection) return;
  p->connection.reset();
  log("signalling of " + p->identity + " ended (" + reason + "); waiting for a resume");
  p->resume_timer->expires_after(options.resume_window);
  p->resume_timer->async_wait([weak_state = weak_from_this(), weak = std::weak_ptr<Participant>(p)](auto ec) {
    auto s = weak_state.lock();
    auto p = weak.lock();
    if (ec || !s || !p || p->gone || p->connection) return;
    log("no resume from " + p->identity + "; removing it");
    s->remove(p, signal::SIGNAL_CLOSE);
  });
}

void Rooms::State::ask_to_resume(const ParticipantPtr& p) {
  send(*p, leave_response(signal::UNKNOWN_REASON, LeaveRequest::RESUME));
  if (!p->connection) return;
  p->close_timer->expires_after(kResumeLeaveGrace);
  p->close_timer->async_wait([weak = std::weak_ptr<Participant>(p),
                              weak_connection = std::weak_ptr<Connection>(p->connection)](auto ec) {
    auto p = weak.lock();
    auto connection = weak_connection.lock();
    // Unless the client has resumed or gone meanwhile; the session waits for the resume.
    if (!ec && p && !p->gone && connection && p->connection == connection) connection->close();
  });
}

void Rooms::State::remove(const ParticipantPtr& p, DisconnectReason reason) {
  if (p->gone) return;
  p->gone = true;
  p->resume_timer->cancel();
  p->close_timer->cancel();
  Room* room = room_of(*p);
  if (room) {
    std::erase(room->participants, p);
    for (auto& t : p->tracks) {
      for (auto& q : room->participants) stop_sending(q, t.sid);
    }
    p->tracks.clear();
    p->unmatched.clear();
    ++p->version;
    send_update(*room, *p, signal::ParticipantInfo::DISCONNECTED, reason);
  }
  p->publisher.reset();
  p->subscriber.reset();
  p->backlog.clear();
  if (p->connection) {
    p->connection->close();
    p->connection.reset();
  }
  log("removed " + p->room + "/" + p->identity);
  if (room && room->participants.empty()) rooms.erase(p->room);
}

void Rooms::State::close_all() {
  stopping = true;
  speaker_timer.cancel();
  std::vector<ParticipantPtr> all;
  for (auto& [name, room] : rooms) all.insert(all.end(), room.participants.begin(), room.participants.end());
  for (auto& p : all) {
    send(*p, leave_response(signal::SERVER_SHUTDOWN, LeaveRequest::DISCONNECT));
    remove(p, signal::SERVER_SHUTDOWN);
  }
}

}  // namespace zorvel::media_double
