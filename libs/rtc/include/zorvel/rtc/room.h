#pragma once
// A media-server room: connect with a URL and an access token, publish local
// audio tracks, receive the remote participants' tracks, and follow the room
// through a stream of events. Signalling, the two peer connections and
// reconnection run on the library's own threads; the calls below are safe
// from any thread, and the awaitable ones complete on the awaiting
// coroutine's executor.

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvel/base/error.h"
#include "zorvel/rtc/audio.h"
#include "zorvel/rtc/stats.h"

namespace zorvel::rtc {

enum class ConnectionState { disconnected, connected, reconnecting };
// "Disconnected", "Connected", "Reconnecting".
std::string_view to_string(ConnectionState state);

struct RoomOptions {
  // Remote tracks are subscribed by the server as they are published.
  bool auto_subscribe = true;
  // From opening the signalling connection to the join response.
  std::chrono::milliseconds join_timeout{10000};
  // Attempts to resume the session after signalling or media broke, then
  // attempts to join afresh; when all fail the room is disconnected.
  int resume_attempts = 3;
  int rejoin_attempts = 3;
  // A loss within `settled` of the last join or recovery waits before its
  // first attempt, doubling from `first` to `max` with each such loss in a
  // row: a server that takes every resume and drops it again is not met with
  // a loop of connections. A loss after the media ran for `carried` since
  // then counts as settled: a link that works for a while between breaks
  // is given back at once every time.
  struct RecoveryPause {
    std::chrono::milliseconds settled{10000};
    std::chrono::milliseconds first{250};
    std::chrono::milliseconds max{10000};
    std::chrono::milliseconds carried{5000};
  };
  RecoveryPause recovery_pause;
  // What the room takes of the server's ping interval and timeout (join
  // response): each at most its maximum, and one of 0 or below, which would
  // switch the liveness check off, replaced by the fallback.
  struct PingLimits {
    std::chrono::seconds interval_fallback{5};
    std::chrono::seconds interval_max{30};
    std::chrono::seconds timeout_fallback{15};
    std::chrono::seconds timeout_max{60};
  };
  PingLimits ping_limits;
};

enum class TrackSource { unknown, camera, microphone, screen_share, screen_share_audio };

struct AudioEncoding {
  uint32_t max_bitrate = 0;  // bit/s
};

struct TrackPublishOptions {
  // Absent: the codec's own bitrate.
  std::optional<AudioEncoding> audio_encoding;
  bool dtx = true;
  bool red = true;
  // Opus frame length in ms; 0: the codec's own (20). Every frame waits for
  // its last sample before it is sent, so shorter frames arrive sooner.
  int frame_ms = 10;
  TrackSource source = TrackSource::unknown;
};

struct ParticipantInfo {
  std::string sid;
  std::string identity;
  std::string name;
};

struct TrackPublicationInfo {
  std::string sid;
  std::string name;
  TrackKind kind = TrackKind::audio;
  TrackSource source = TrackSource::unknown;
  bool muted = false;
};

enum class DisconnectReason {
  unknown,
  client_initiated,
  duplicate_identity,
  server_shutdown,
  participant_removed,
  room_deleted,
  join_failure,
  signal_lost,  // signalling or media broke and could not be recovered
};

namespace event {
struct ParticipantConnected {
  ParticipantInfo participant;
};
struct ParticipantDisconnected {
  ParticipantInfo participant;
};
struct TrackPublished {
  TrackPublicationInfo publication;
  ParticipantInfo participant;
};
struct TrackSubscribed {
  RemoteTrack track;
  TrackPublicationInfo publication;
  ParticipantInfo participant;
};
struct TrackUnsubscribed {
  RemoteTrack track;
  TrackPublicationInfo publication;
  ParticipantInfo participant;
};
struct TrackUnpublished {
  TrackPublicationInfo publication;
  ParticipantInfo participant;
};
// The server took one of our own tracks off the room.
struct LocalTrackUnpublished {
  TrackPublicationInfo publication;
};
// A publication, ours (`local`) or a remote participant's, was muted or unmuted.
struct TrackMuted {
  TrackPublicationInfo publication;
  ParticipantInfo participant;
  bool local = false;
};
struct TrackUnmuted {
  TrackPublicationInfo publication;
  ParticipantInfo participant;
  bool local = false;
};
struct Reconnecting {};
struct Reconnected {};
// The last event of a room's stream.
struct Disconnected {
  DisconnectReason reason = DisconnectReason::unknown;
};
}  // namespace event

using RoomEvent = std::variant<event::ParticipantConnected, event::ParticipantDisconnected, event::TrackPublished,
                               event::TrackSubscribed, event::TrackUnsubscribed, event::TrackUnpublished,
                               event::LocalTrackUnpublished, event::TrackMuted, event::TrackUnmuted,
                               event::Reconnecting, event::Reconnected, event::Disconnected>;

// The receiving end of a room's events: an unbounded queue with one reader.
class RoomEvents {
 public:
  enum class Empty { no_event, closed };

  // The next event; nothing once the stream has ended. Cancellable (then
  // also nothing, and the stream stays open).
  asio::awaitable<std::optional<RoomEvent>> receive();
  // Never waits.
  std::expected<RoomEvent, Empty> try_receive();
  // Waits at most `timeout`; nothing on timeout or end.
  std::optional<RoomEvent> receive_for(std::chrono::milliseconds timeout);

  struct Impl;
  explicit RoomEvents(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

class Room;

// Our own side of a room. Copies share the room.
class LocalParticipant {
 public:
  ParticipantInfo info() const;
  // Asks the server to take the track, then negotiates it onto the sending
  // connection; completes when the server has answered the negotiation.
  // Errors: "not_connected" (also while reconnecting), "already_published",
  // "publish_failed", "negotiation_failed"; cancellable ("cancelled"). A
  // server that never answers is left to the caller's own deadline.
  asio::awaitable<std::expected<TrackPublicationInfo, base::Error>> publish_track(const LocalAudioTrack& track,
                                                              TrackPublishOptions options);
  // Current publications keyed by track sid.
  std::map<std::string, TrackPublicationInfo> track_publications() const;
  // Whether `sid` is among them; copies nothing.
  bool publishes(const std::string& sid) const;

  struct Impl;
  explicit LocalParticipant(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// A shared handle of a connected room. When the last handle goes, the room
// is closed in the background.
class Room {
 public:
  struct Connected;

  // Cancellable ("cancelled"); errors: "invalid_url", "unauthorized" (the
  // server refused the token), "connect_failed", "timed_out",
  // "invalid_message", "join_refused".
  static asio::awaitable<std::expected<Connected, base::Error>> connect(std::string url, std::string token, RoomOptions options = {});

  ConnectionState connection_state() const;
  // Connected, but a peer connection lost its link: nothing has come from
  // the server for seconds, though the signalling is not yet declared lost.
  bool media_interrupted() const;
  std::string name() const;
  std::string sid() const;
  LocalParticipant local_participant() const;
  std::vector<ParticipantInfo> remote_participants() const;

  // Leaves the room: unpublishes, tells the server, ends both connections and
  // the event stream. Never fails for a room already closed.
  asio::awaitable<std::expected<void, base::Error>> close();

  // Statistics of both peer connections (the sending one only once something
  // was published); "not_connected" for a closed room; cancellable.
  asio::awaitable<std::expected<SessionStats, base::Error>> session_stats();

  struct Impl;
  explicit Room(std::shared_ptr<Impl> impl);

 private:
  struct Owner;
  std::shared_ptr<Owner> owner_;
};

struct Room::Connected {
  Room room;
  RoomEvents events;
};

}  // namespace zorvel::rtc
