#include "rooms.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

namespace zorvel::media_double {
namespace {

namespace asio = boost::asio;
using signal::DisconnectReason;
using signal::LeaveRequest;
using signal::SignalRequest;
using signal::SignalResponse;

constexpr std::size_t kBacklogLimit = 1000;
constexpr auto kSpeakerPeriod = std::chrono::milliseconds(200);

void log(const std::string& line) { std::cerr << "media-double: " << line << "\n"; }

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Track {
  std::string sid;
  std::string cid;
  std::string name;
  std::string mid;
  std::string stream;
  signal::TrackType type = signal::AUDIO;
  signal::TrackSource source = signal::UNKNOWN;
  bool muted = false;
  bool disable_dtx = false;
  bool stereo = false;
  bool disable_red = false;
  // Set once the track's media arrives; from then on the room sees it.
  std::shared_ptr<Relay> relay;
  std::uint64_t loud_seen = 0;
};

struct Media {
  std::string mid;
  std::string track_id;
  std::shared_ptr<Relay> relay;
};

struct Participant {
  std::string room;
  std::string sid;
  std::string identity;
  std::string name;
  bool can_publish = true;
  bool can_subscribe = true;
  bool auto_subscribe = true;
  std::int64_t joined_at_ms = 0;
  std::uint32_t version = 0;

  std::shared_ptr<Connection> connection;  // null while waiting for a resume
  std::deque<SignalResponse> backlog;      // responses queued meanwhile
  std::unique_ptr<asio::steady_timer> resume_timer;

  std::unique_ptr<Peer> publisher;   // the client sends on it; the client offers
  std::unique_ptr<Peer> subscriber;  // the double sends on it; the double offers
  std::string publisher_state = "new";
  std::string subscriber_state = "new";

  std::vector<Track> tracks;          // published by this participant
  std::vector<Media> unmatched;       // media not yet tied to an add_track
  std::set<std::string> receiving;    // others' track sids on our subscriber connection

  bool offer_in_flight = false;
  bool offer_again = false;
  bool ice_restart_next = false;
  std::uint32_t offer_id = 0;

  bool answer_pings = true;
  std::chrono::milliseconds delay{0};
  bool speaking = false;
  bool gone = false;
};

using ParticipantPtr = std::shared_ptr<Participant>;

struct Room {
  std::string sid;
  std::string name;
  std::int64_t created_s = 0;
  std::vector<ParticipantPtr> participants;
};

signal::TrackInfo track_info(const Track& t) {
  signal::TrackInfo info;
  info.set_sid(t.sid);
  info.set_type(t.type);
  info.set_name(t.name);
  info.set_muted(t.muted);
  info.set_source(t.source);
  info.set_mime_type(t.type == signal::AUDIO ? "audio/opus" : "");
  info.set_mid(t.mid);
  info.set_disable_dtx(t.disable_dtx);
  info.set_stereo(t.stereo);
  info.set_disable_red(t.disable_red);
  info.set_stream(t.stream);
  return info;
}

signal::ParticipantInfo participant_info(const Participant& p, signal::ParticipantInfo::State state) {
  signal::ParticipantInfo info;
  info.set_sid(p.sid);
  info.set_identity(p.identity);
  info.set_name(p.name);
  info.set_state(state);
  info.set_joined_at(p.joined_at_ms / 1000);
  info.set_joined_at_ms(p.joined_at_ms);
  info.set_version(p.version);
  auto* permission = info.mutable_permission();
  permission->set_can_subscribe(p.can_subscribe);
  permission->set_can_publish(p.can_publish);
  permission->set_can_publish_data(true);
  bool publishing = false;
  for (const auto& t : p.tracks) {
    if (!t.relay) continue;
    *info.add_tracks() = track_info(t);
    publishing = true;
  }
  info.set_is_publisher(publishing);
  return info;
}

SignalResponse leave_response(DisconnectReason reason, LeaveRequest::Action action) {
  SignalResponse r;
  auto* leave = r.mutable_leave();
  leave->set_reason(reason);
  leave->set_action(action);
  leave->set_can_reconnect(action != LeaveRequest::DISCONNECT);
  return r;
}

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

struct Rooms::State : std::enable_shared_from_this<Rooms::State> {
  State(asio::io_context& io, MediaEngine& media, RoomsOptions options)
      : io(io), media(media), options(options), speaker_timer(io), rng(std::random_device{}()) {}

  asio::io_context& io;
  MediaEngine& media;
  RoomsOptions options;
  std::map<std::string, Room> rooms;
  asio::steady_timer speaker_timer;
  std::mt19937_64 rng;
  bool stopping = false;

  // Control switches.
  bool pings_answered = true;
  bool publish_answers = true;

  std::string new_id(std::string_view prefix) {
    static constexpr std::string_view chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string id(prefix);
    std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
    for (int i = 0; i < 12; ++i) id += chars[pick(rng)];
    return id;
  }

  // Wraps a callback from libwebrtc's threads so that it runs on the io
  // thread, and only while the participant is still in a room.
  template <typename... Args, typename F>
  std::function<void(Args...)> on_io(const ParticipantPtr& p, F f) {
    return [weak_state = weak_from_this(), weak = std::weak_ptr<Participant>(p), f = std::move(f),
            &io = io](Args... args) mutable {
      asio::post(io, [weak_state, weak, f, ... args = std::move(args)]() mutable {
        auto s = weak_state.lock();
        auto p = weak.lock();
        if (!s || !p || p->gone) return;
        f(*s, p, std::move(args)...);
      });
    };
  }

  // Sending -----------------------------------------------------------------

  void send(Participant& p, SignalResponse r) {
    if (p.connection && p.connection->open()) {
      p.connection->send(r);
      return;
    }
    if (p.gone) return;
    p.backlog.push_back(std::move(r));
    if (p.backlog.size() > kBacklogLimit) p.backlog.pop_front();
  }

  void send_update(Room& room, const Participant& about, signal::ParticipantInfo::State state,
                   DisconnectReason reason = signal::UNKNOWN_REASON) {
    SignalResponse r;
    auto info = participant_info(about, state);
    if (reason != signal::UNKNOWN_REASON) info.set_disconnect_reason(reason);
    *r.mutable_update()->add_participants() = std::move(info);
    for (auto& q : room.participants) {
      if (q.get() != &about) send(*q, r);
    }
  }

  // Lookups -------------------------------------------------------------------

  Room* room_of(const Participant& p) {
    auto it = rooms.find(p.room);
    return it == rooms.end() ? nullptr : &it->second;
  }

  std::vector<ParticipantPtr> by_identity(std::string_view identity) {
    std::vector<ParticipantPtr> out;
    for (auto& [name, room] : rooms) {
      for (auto& p : room.participants) {
        if (p->identity == identity) out.push_back(p);
      }
    }
    return out;
  }

  Track* find_track(Participant& p, std::string_view sid) {
    for (auto& t : p.tracks) {
      if (t.sid == sid) return &t;
    }
    return nullptr;
  }

  // Joining and leaving -------------------------------------------------------

  void attach(std::shared_ptr<Connection> connection, JoinRequest request) {
    if (stopping) {
      refuse(connection, signal::SERVER_SHUTDOWN, LeaveRequest::DISCONNECT);
      return;
    }
    if (request.reconnect) resume(std::move(connection), std::move(request));
    else join(std::move(connection), std::move(request));
  }

  void refuse(const std::shared_ptr<Connection>& connection, DisconnectReason reason, LeaveRequest::Action action) {
    connection->start({});
    connection->send(leave_response(reason, action));
    connection->close();
  }

  void join(std::shared_ptr<Connection> connection, JoinRequest request) {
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
      live_room.created_s = now_ms() / 1000;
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
    room_info->set_creation_time(live_room.created_s);
    room_info->set_empty_timeout(300);
    room_info->set_num_participants(static_cast<std::uint32_t>(live_room.participants.size()));
    *join->mutable_participant() = participant_info(*p, signal::ParticipantInfo::JOINED);
    for (auto& q : live_room.participants) {
      if (q != p) *join->add_other_participants() = participant_info(*q, signal::ParticipantInfo::ACTIVE);
    }
    join->set_server_version("1.0.0");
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
  }

  void resume(std::shared_ptr<Connection> connection, JoinRequest request) {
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
    wire(p, std::move(connection));
    log("resumed " + p->room + "/" + p->identity);

    SignalResponse r;
    r.mutable_reconnect();
    p->connection->send(r);
    for (auto& queued : p->backlog) p->connection->send(queued);
    p->backlog.clear();
    if (Room* room = room_of(*p)) {
      SignalResponse update;
      for (auto& q : room->participants) {
        if (q != p) *update.mutable_update()->add_participants() = participant_info(*q, signal::ParticipantInfo::ACTIVE);
      }
      if (update.update().participants_size() > 0) send(*p, std::move(update));
    }
    // An offer lost with the old connection would stall negotiation: start over.
    p->offer_in_flight = false;
    p->ice_restart_next = true;
    negotiate(p);
  }

  void wire(const ParticipantPtr& p, std::shared_ptr<Connection> connection) {
    p->connection = connection;
    connection->set_delay(p->delay);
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

  void connection_closed(const ParticipantPtr& p, Connection* connection, const std::string& reason) {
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

  void remove(const ParticipantPtr& p, DisconnectReason reason) {
    if (p->gone) return;
    p->gone = true;
    p->resume_timer->cancel();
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

  // Media ---------------------------------------------------------------------

  PeerCallbacks peer_callbacks(const ParticipantPtr& p, signal::SignalTarget target) {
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

  // Ties arrived media to the published track whose cid is the media's track
  // id, or else to the oldest published audio track still without media.
  void match_media(const ParticipantPtr& p) {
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

  void publish_media(const ParticipantPtr& p, Track& t) {
    Room* room = room_of(*p);
    if (!room) return;
    log("media of " + p->identity + " track " + t.sid + " arrived");
    ++p->version;
    send_update(*room, *p, signal::ParticipantInfo::ACTIVE);
    bool subscribed = false;
    for (auto& q : room->participants) {
      if (q == p || !q->can_subscribe || !q->auto_subscribe) continue;
      subscribe(q, *p, t, true);
      subscribed = true;
    }
    if (subscribed) {
      SignalResponse r;
      r.mutable_track_subscribed()->set_track_sid(t.sid);
      send(*p, std::move(r));
    }
  }

  void subscribe(const ParticipantPtr& q, const Participant& publisher, const Track& t, bool renegotiate) {
    if (!q->subscriber || !q->receiving.insert(t.sid).second) return;
    q->subscriber->add_relay(t.relay, publisher.sid + "|" + t.sid, t.sid);
    if (renegotiate) negotiate(q);
  }

  void stop_sending(const ParticipantPtr& q, const std::string& sid) {
    if (!q->receiving.erase(sid) || !q->subscriber) return;
    q->subscriber->remove_relay(sid);
    negotiate(q);
  }

  void unpublish(const ParticipantPtr& p, std::string sid, bool notify_publisher) {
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

  // One subscriber offer at a time; changes meanwhile make one more offer
  // once the answer is in.
  void negotiate(const ParticipantPtr& p) {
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

  // Requests ------------------------------------------------------------------

  void handle(const ParticipantPtr& p, const SignalRequest& request) {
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

  bool answers_pings(const Participant& p) const { return pings_answered && p.answer_pings; }

  void add_track(const ParticipantPtr& p, const signal::AddTrackRequest& request) {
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
      t.disable_dtx = request.disable_dtx();
      t.stereo = request.stereo();
      t.disable_red = request.disable_red();
      t.stream = request.stream();
      p->tracks.push_back(std::move(t));
      track = &p->tracks.back();
    }
    if (!publish_answers) {
      log("holding the publication of " + p->identity + " cid " + request.cid());
      return;
    }
    SignalResponse r;
    r.mutable_track_published()->set_cid(track->cid);
    *r.mutable_track_published()->mutable_track() = track_info(*track);
    send(*p, std::move(r));
    match_media(p);
  }

  // `by_server`: the double asks the publisher to mute (a mute response);
  // otherwise the publisher told us it muted.
  bool mute(const ParticipantPtr& p, const std::string& sid, bool muted, bool by_server) {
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

  void update_subscription(const ParticipantPtr& p, const signal::UpdateSubscription& request) {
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

  // Speakers ------------------------------------------------------------------

  void start_speaker_timer() {
    speaker_timer.expires_after(kSpeakerPeriod);
    speaker_timer.async_wait([weak_state = weak_from_this()](auto ec) {
      auto s = weak_state.lock();
      if (ec || !s || s->stopping) return;
      s->report_speakers();
      s->start_speaker_timer();
    });
  }

  void report_speakers() {
    for (auto& [name, room] : rooms) {
      SignalResponse r;
      auto* changed = r.mutable_speakers_changed();
      for (auto& p : room.participants) {
        bool speaking = false;
        float level = 0;
        for (auto& t : p->tracks) {
          if (!t.relay) continue;
          const auto counters = t.relay->counters();
          if (counters.loud_frames > t.loud_seen && !t.muted) {
            speaking = true;
            level = std::max(level, counters.last_level);
          }
          t.loud_seen = counters.loud_frames;
        }
        if (speaking == p->speaking && !speaking) continue;
        p->speaking = speaking;
        auto* info = changed->add_speakers();
        info->set_sid(p->sid);
        info->set_active(speaking);
        info->set_level(speaking ? level : 0.0f);
      }
      if (changed->speakers_size() == 0) continue;
      for (auto& p : room.participants) send(*p, r);
    }
  }

  // Control -------------------------------------------------------------------

  std::string control(std::string_view line) {
    const auto w = words(line);
    if (w.empty()) return "error empty command";
    const std::string& command = w[0];
    auto targets = [&](std::size_t index) -> std::expected<std::vector<ParticipantPtr>, std::string> {
      if (w.size() <= index) return std::unexpected("error " + command + " needs an identity");
      auto found = by_identity(w[index]);
      if (found.empty()) return std::unexpected("error no participant " + w[index]);
      return found;
    };
    auto on_off = [&](std::size_t index) -> std::optional<bool> {
      if (w.size() <= index) return std::nullopt;
      if (w[index] == "on") return true;
      if (w[index] == "off") return false;
      return std::nullopt;
    };

    if (command == "help") {
      return "ok commands: list | drop ID | kick ID | leave ID [disconnect|resume|reconnect] | pings on|off [ID] | "
             "delay MS [ID] | mute ID SID|* [on|off] | unpublish ID SID|* | publish-answers on|off";
    }
    if (command == "list") return "ok " + list();
    if (command == "drop" || command == "kick") {
      auto found = targets(1);
      if (!found) return found.error();
      for (auto& p : *found) {
        if (command == "kick") {
          log("control: kick " + p->identity);
          if (p->connection) p->connection->drop();
          p->connection.reset();
          remove(p, signal::PARTICIPANT_REMOVED);
        } else if (p->connection) {
          log("control: drop " + p->identity);
          p->connection->drop();
        }
      }
      return "ok";
    }
    if (command == "leave") {
      auto found = targets(1);
      if (!found) return found.error();
      const std::string how = w.size() > 2 ? w[2] : "disconnect";
      LeaveRequest::Action action;
      if (how == "disconnect") action = LeaveRequest::DISCONNECT;
      else if (how == "resume") action = LeaveRequest::RESUME;
      else if (how == "reconnect") action = LeaveRequest::RECONNECT;
      else return "error leave takes disconnect, resume or reconnect";
      for (auto& p : *found) {
        log("control: leave " + p->identity + " " + how);
        send(*p, leave_response(action == LeaveRequest::DISCONNECT ? signal::PARTICIPANT_REMOVED : signal::UNKNOWN_REASON,
                                action));
        if (action == LeaveRequest::RESUME) {
          if (p->connection) p->connection->close();  // the session waits for the resume
        } else {
          remove(p, action == LeaveRequest::DISCONNECT ? signal::PARTICIPANT_REMOVED : signal::STATE_MISMATCH);
        }
      }
      return "ok";
    }
    if (command == "pings") {
      const auto on = on_off(1);
      if (!on) return "error pings takes on or off";
      if (w.size() == 2) {
        pings_answered = *on;
        return "ok";
      }
      auto found = targets(2);
      if (!found) return found.error();
      for (auto& p : *found) p->answer_pings = *on;
      return "ok";
    }
    if (command == "delay") {
      if (w.size() < 2) return "error delay needs milliseconds";
      char* end = nullptr;
      const long ms = std::strtol(w[1].c_str(), &end, 10);
      if (*end != '\0' || ms < 0 || ms > 600'000) return "error delay takes 0..600000 milliseconds";
      std::vector<ParticipantPtr> chosen;
      if (w.size() > 2) {
        auto found = targets(2);
        if (!found) return found.error();
        chosen = *found;
      } else {
        for (auto& [name, room] : rooms) chosen.insert(chosen.end(), room.participants.begin(), room.participants.end());
      }
      for (auto& p : chosen) {
        p->delay = std::chrono::milliseconds(ms);
        if (p->connection) p->connection->set_delay(p->delay);
      }
      return "ok";
    }
    if (command == "mute" || command == "unpublish") {
      auto found = targets(1);
      if (!found) return found.error();
      if (w.size() < 3) return "error " + command + " needs a track sid or *";
      bool muted = true;
      if (command == "mute" && w.size() > 3) {
        const auto on = on_off(3);
        if (!on) return "error mute takes on or off";
        muted = *on;
      }
      int done = 0;
      for (auto& p : *found) {
        std::vector<std::string> sids;
        for (auto& t : p->tracks) {
          if (w[2] == "*" || t.sid == w[2]) sids.push_back(t.sid);
        }
        for (auto& sid : sids) {
          if (command == "mute") mute(p, sid, muted, true);
          else unpublish(p, sid, true);
          ++done;
        }
      }
      return done > 0 ? "ok " + std::to_string(done) : "error no such track";
    }
    if (command == "publish-answers") {
      const auto on = on_off(1);
      if (!on) return "error publish-answers takes on or off";
      publish_answers = *on;
      return "ok";
    }
    return "error unknown command " + command;
  }

  std::string list() {
    nlohmann::json out = nlohmann::json::array();
    for (auto& [name, room] : rooms) {
      nlohmann::json participants = nlohmann::json::array();
      for (auto& p : room.participants) {
        nlohmann::json tracks = nlohmann::json::array();
        for (auto& t : p->tracks) {
          const auto counters = t.relay ? t.relay->counters() : Relay::Counters{};
          const auto hops = t.relay ? t.relay->hops() : Relay::Hops{};
          tracks.push_back({{"sid", t.sid}, {"cid", t.cid}, {"name", t.name}, {"muted", t.muted},
                            {"media", t.relay != nullptr}, {"frames", counters.frames},
                            {"loud_frames", counters.loud_frames}, {"forwarded", hops.forwarded},
                            {"late", hops.late},
                            {"hop_ms", {{"count", hops.count}, {"median", hops.median_ms}, {"p95", hops.p95_ms},
                                        {"max", hops.max_ms}}}});
        }
        participants.push_back({{"identity", p->identity},
                                {"name", p->name},
                                {"sid", p->sid},
                                {"signalling", p->connection != nullptr},
                                {"publisher", p->publisher_state},
                                {"subscriber", p->subscriber_state},
                                {"tracks", tracks},
                                {"receiving", p->receiving}});
      }
      out.push_back({{"room", name}, {"sid", room.sid}, {"participants", participants}});
    }
    return out.dump();
  }

  void close_all() {
    stopping = true;
    speaker_timer.cancel();
    std::vector<ParticipantPtr> all;
    for (auto& [name, room] : rooms) all.insert(all.end(), room.participants.begin(), room.participants.end());
    for (auto& p : all) {
      send(*p, leave_response(signal::SERVER_SHUTDOWN, LeaveRequest::DISCONNECT));
      remove(p, signal::SERVER_SHUTDOWN);
    }
  }
};

Rooms::Rooms(asio::io_context& io, MediaEngine& media, RoomsOptions options)
    : state_(std::make_shared<State>(io, media, options)) {
  state_->start_speaker_timer();
}

Rooms::~Rooms() { state_->close_all(); }

void Rooms::attach(std::shared_ptr<Connection> connection, JoinRequest request) {
  state_->attach(std::move(connection), std::move(request));
}

std::string Rooms::control(std::string_view line) { return state_->control(line); }

void Rooms::close_all() { state_->close_all(); }

}  // namespace zorvel::media_double
