#pragma once
// The double's rooms: what it knows of each room, participant and track, and
// the shared state the signalling side works on. Its functions are spread
// over files by concept: sessions (joining, resuming, leaving), publications,
// subscriptions, requests, speakers and control.
// Everything here runs on the double's io thread; media events reach it by
// posts from libwebrtc's threads (see on_io).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "connection.h"
#include "front.h"
#include "media.h"
#include "rooms.h"
#include "zorvel/rtc/signal.pb.h"

namespace zorvel::media_double {

// Wall-clock milliseconds since the epoch, as the protocol's times are.
std::int64_t now_ms();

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
  std::vector<signal::AudioTrackFeature> audio_features;
  // Set once the track's media arrives; from then on the room sees it.
  std::shared_ptr<Relay> relay;
  std::uint64_t loud_seen = 0;
  bool subscribed = false;  // the publisher has been told of a first subscriber
};

// Media that arrived before its add_track was matched to it.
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

  std::shared_ptr<Connection> connection;           // null while waiting for a resume
  std::deque<signal::SignalResponse> backlog;       // responses queued meanwhile
  std::unique_ptr<boost::asio::steady_timer> resume_timer;
  std::unique_ptr<boost::asio::steady_timer> close_timer;  // after a leave asking for a resume
  // The sequence of the latest reliable data packet received, for a resume.
  std::uint32_t last_reliable_sequence = 0;

  std::unique_ptr<Peer> publisher;   // the client sends on it; the client offers
  std::unique_ptr<Peer> subscriber;  // the double sends on it; the double offers
  std::string publisher_state = "new";
  std::string subscriber_state = "new";

  std::vector<Track> tracks;        // published by this participant
  std::vector<Media> unmatched;     // media not yet tied to an add_track
  std::set<std::string> receiving;  // others' track sids on our subscriber connection

  bool offer_in_flight = false;
  bool offer_again = false;
  bool ice_restart_next = false;
  std::uint32_t offer_id = 0;
  std::uint32_t offer_epoch = 0;  // raised by a resume: offers made before it are not sent

  bool answer_pings = true;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds inbound_delay{0};
  bool speaking = false;
  float speaking_level = 0;
  bool gone = false;
};

using ParticipantPtr = std::shared_ptr<Participant>;

struct Room {
  std::string sid;
  std::string name;
  std::int64_t created_ms = 0;
  std::vector<ParticipantPtr> participants;
};

struct Rooms::State : std::enable_shared_from_this<Rooms::State> {
  State(boost::asio::io_context& io, MediaEngine& media, RoomsOptions options)
      : io(io), media(media), options(options), speaker_timer(io), rng(std::random_device{}()) {}

  boost::asio::io_context& io;
  MediaEngine& media;
  RoomsOptions options;
  std::map<std::string, Room> rooms;
  boost::asio::steady_timer speaker_timer;
  std::mt19937_64 rng;
  bool stopping = false;

  // Control switches. Whether pings are answered is each participant's own
  // (answer_pings); this is what a newcomer starts with.
  bool pings_answered = true;
  bool publish_answers = true;
  std::chrono::milliseconds publish_delay{0};  // before each track_published
  std::size_t resume_drop_bytes = 0;           // a resumed connection is dropped after this much; 0: never

  std::string new_id(std::string_view prefix);

  // Wraps a callback from libwebrtc's threads so that it runs on the io
  // thread, and only while the participant is still in a room.
  template <typename... Args, typename F>
  std::function<void(Args...)> on_io(const ParticipantPtr& p, F f) {
    return [weak_state = weak_from_this(), weak = std::weak_ptr<Participant>(p), f = std::move(f),
            &io = io](Args... args) mutable {
      boost::asio::post(io, [weak_state, weak, f, ... args = std::move(args)]() mutable {
        auto s = weak_state.lock();
        auto p = weak.lock();
        if (!s || !p || p->gone) return;
        f(*s, p, std::move(args)...);
      });
    };
  }

  // Sending (rooms.cpp): to a participant's connection, or to its backlog
  // while it waits for a resume.
  void send(Participant& p, signal::SignalResponse r);
  // An update about `about` to everyone else in the room.
  void send_update(Room& room, const Participant& about, signal::ParticipantInfo::State state,
                   signal::DisconnectReason reason = signal::UNKNOWN_REASON);

  // Lookups (rooms.cpp).
  Room* room_of(const Participant& p);
  std::vector<ParticipantPtr> by_identity(std::string_view identity);
  Track* find_track(Participant& p, std::string_view sid);

  // Sessions (sessions.cpp).
  void attach(std::shared_ptr<Connection> connection, JoinRequest request);
  void refuse(const std::shared_ptr<Connection>& connection, signal::DisconnectReason reason,
              signal::LeaveRequest::Action action);
  void join(std::shared_ptr<Connection> connection, JoinRequest request);
  void resume(std::shared_ptr<Connection> connection, JoinRequest request);
  void wire(const ParticipantPtr& p, std::shared_ptr<Connection> connection);
  void connection_closed(const ParticipantPtr& p, Connection* connection, const std::string& reason);
  // Sends a leave asking the client to resume; the connection is closed only
  // after a grace, so the client reads the leave before it sees the end.
  void ask_to_resume(const ParticipantPtr& p);
  void remove(const ParticipantPtr& p, signal::DisconnectReason reason);
  void close_all();

  // Publications (publications.cpp).
  PeerCallbacks peer_callbacks(const ParticipantPtr& p, signal::SignalTarget target);
  void add_track(const ParticipantPtr& p, const signal::AddTrackRequest& request);
  void answer_add_track(const ParticipantPtr& p, const std::string& cid);
  void match_media(const ParticipantPtr& p);
  void publish_media(const ParticipantPtr& p, Track& t);
  void unpublish(const ParticipantPtr& p, std::string sid, bool notify_publisher);
  bool mute(const ParticipantPtr& p, const std::string& sid, bool muted, bool by_server);

  // Subscriptions (subscriptions.cpp).
  void subscribe(const ParticipantPtr& q, Participant& publisher, Track& t, bool renegotiate);
  void stop_sending(const ParticipantPtr& q, const std::string& sid);
  void update_subscription(const ParticipantPtr& p, const signal::UpdateSubscription& request);
  void negotiate(const ParticipantPtr& p);

  // Requests (requests.cpp).
  void handle(const ParticipantPtr& p, const signal::SignalRequest& request);
  bool answers_pings(const Participant& p) const;

  // Speakers (speakers.cpp).
  void start_speaker_timer();
  void report_speakers();

  // Control (control.cpp).
  std::string control(std::string_view line);
  std::string list();
};

}  // namespace zorvel::media_double
