#pragma once
// The room's state machine. Everything below runs on the io thread of
// RtcContext, except the snapshot fields, which any thread may read. Its
// parts live in room_joining.cpp, room_signalling.cpp, room_publishing.cpp,
// room_subscribing.cpp, room_reconnecting.cpp and stats.cpp.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "async_queue.h"
#include "audio_internal.h"
#include "peer_transport.h"
#include "signal_connection.h"
#include "zorvel/rtc/room.h"
#include "zorvel/rtc/signal.pb.h"

namespace zorvel::rtc {

struct RoomEvents::Impl {
  internal::AsyncQueue<RoomEvent> queue;
};

struct Room::Impl : std::enable_shared_from_this<Room::Impl> {
  Impl(std::string url, std::string token, RoomOptions options);

  // Entry points, each on the io thread.
  boost::asio::awaitable<Result<void>> connect();
  void abort_connect();
  void publish(std::shared_ptr<LocalAudioTrack::Impl> track, TrackPublishOptions options,
               internal::OneShotPtr<Result<TrackPublicationInfo>> shot);
  boost::asio::awaitable<void> close(DisconnectReason reason, bool tell_server);
  // For co_spawn: the frame holds the room alive from its creation on.
  static boost::asio::awaitable<void> close_entry(std::shared_ptr<Impl> self, DisconnectReason reason, bool tell_server);
  static boost::asio::awaitable<Result<void>> connect_entry(std::shared_ptr<Impl> self);
  void gather_stats(internal::OneShotPtr<Result<SessionStats>> shot);

  // Snapshot, any thread.
  mutable std::mutex snapshot_lock;
  std::string room_name;                                          // guarded by snapshot_lock
  std::string room_sid;                                           // guarded by snapshot_lock
  ParticipantInfo local_info;                                     // guarded by snapshot_lock
  std::map<std::string, TrackPublicationInfo> local_publications;  // guarded by snapshot_lock
  std::vector<ParticipantInfo> remote_snapshot;                   // guarded by snapshot_lock
  std::atomic<ConnectionState> state{ConnectionState::disconnected};
  std::atomic<bool> media_interrupted{false};  // a peer connection's link is down

  std::shared_ptr<RoomEvents::Impl> events = std::make_shared<RoomEvents::Impl>();

 private:
  // Feeds server messages straight to the handlers (fuzz/signal_message_fuzz.cpp).
  friend struct RoomMessageFeed;
  struct RemoteParticipant {
    ParticipantInfo info;
    uint32_t version = 0;
    std::map<std::string, TrackPublicationInfo> publications;  // by track sid
    std::map<std::string, RemoteTrack> subscribed;             // by track sid
  };
  struct PendingPublish {
    std::shared_ptr<LocalAudioTrack::Impl> track;
    TrackPublishOptions options;
    internal::OneShotPtr<Result<TrackPublicationInfo>> shot;  // absent when republishing after a rejoin
  };
  struct LocalPublication {
    std::shared_ptr<LocalAudioTrack::Impl> track;
    TrackPublishOptions options;
    TrackPublicationInfo info;
    ::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver;
  };
  struct FirstMessage {
    std::shared_ptr<internal::SignalConnection> connection;
    zorvel::signal::SignalResponse response;
  };

  std::string signal_target(bool reconnect) const;
  boost::asio::awaitable<Result<FirstMessage>> open_signal(bool reconnect);
  Result<void> apply_join(const zorvel::signal::JoinResponse& join);
  void install_signal(std::shared_ptr<internal::SignalConnection> connection);
  static boost::asio::awaitable<void> read_loop(std::shared_ptr<Impl> self, std::shared_ptr<internal::SignalConnection> connection, uint64_t generation);
  static boost::asio::awaitable<void> ping_loop(std::shared_ptr<Impl> self, uint64_t generation);
  void send(const zorvel::signal::SignalRequest& request);
  static boost::asio::awaitable<void> write_loop(std::shared_ptr<Impl> self, std::shared_ptr<internal::SignalConnection> connection, uint64_t generation);
  void handle(const zorvel::signal::SignalResponse& response);
  void handle_update(const zorvel::signal::ParticipantUpdate& update);
  void handle_track_published(const zorvel::signal::TrackPublishedResponse& published);
  void handle_local_unpublished(const std::string& sid);
  void handle_server_mute(const zorvel::signal::MuteTrackRequest& mute);
  void handle_leave(const zorvel::signal::LeaveRequest& leave);
  void handle_subscriber_offer(const zorvel::signal::SessionDescription& offer);
  void handle_publisher_answer(const zorvel::signal::SessionDescription& answer);
  void handle_candidate(const zorvel::signal::TrickleRequest& trickle);
  void on_track(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver);
  void on_remove_track(::rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver);
  bool try_subscribe(const ::rtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver);
  void on_transport_state(bool publisher, internal::PeerTransport::State state);
  // Whether the media ran long enough since the last join or recovery for a
  // loss now to count as settled.
  bool media_carried(std::chrono::steady_clock::time_point now) const;
  void settle();  // a join or recovery completed: the carrying time starts again
  Result<void> create_transports(const std::vector<internal::IceServer>& servers);
  Result<void> ensure_publisher();
  void negotiate(bool ice_restart = false);
  void send_add_track(const PendingPublish& pending, const std::string& cid);
  void resend_lost_requests();
  void on_local_mute(const std::string& cid, bool muted);
  void remove_participant(const std::string& sid);
  void unsubscribe(RemoteParticipant& participant, std::string track_sid);  // by value: callers pass map keys it erases
  void teardown_session();
  void signal_lost(const base::Error& error);
  boost::asio::awaitable<void> reconnect(bool full);
  static boost::asio::awaitable<void> reconnect_entry(std::shared_ptr<Impl> self, bool full);
  void fail_pending(const base::Error& error);
  void refresh_snapshot();
  void emit(RoomEvent event) { events->queue.push(std::move(event)); }

  const std::string url_;
  std::string token_;
  const RoomOptions options_;
  internal::SignalEndpoint endpoint_;

  std::shared_ptr<internal::SignalConnection> signal_;
  std::shared_ptr<internal::SignalConnection> connecting_;
  uint64_t generation_ = 0;  // bumps whenever the signalling connection is replaced or dropped
  std::deque<std::string> outgoing_;
  bool writing_ = false;  // a write loop's frame is on its way
  std::shared_ptr<boost::asio::steady_timer> write_wake_;
  int ping_interval_s_ = 0;
  int ping_timeout_s_ = 0;
  std::chrono::steady_clock::time_point last_message_;
  int64_t rtt_ms_ = 0;

  std::vector<internal::IceServer> ice_servers_;
  std::shared_ptr<internal::PeerTransport> publisher_;  // absent until the first publication
  std::shared_ptr<internal::PeerTransport> subscriber_;
  bool negotiating_ = false;
  bool offer_sent_ = false;  // the offer being negotiated went out and its answer has not come
  uint32_t offer_id_ = 0;    // of the last offer sent; answers to earlier ones are stale
  bool renegotiate_ = false;
  bool restart_ice_ = false;
  std::vector<std::string> awaiting_answer_;  // cids whose publication completes with the next answer

  std::string local_sid_;
  std::map<std::string, RemoteParticipant> participants_;  // by participant sid
  std::vector<::rtc::scoped_refptr<webrtc::RtpTransceiverInterface>> unmatched_tracks_;
  std::map<std::string, PendingPublish> pending_publishes_;  // by cid
  std::map<std::string, LocalPublication> publications_;     // by cid

  bool closed_ = false;
  bool reconnecting_ = false;
  bool publisher_link_down_ = false;
  bool subscriber_link_down_ = false;
  std::chrono::steady_clock::time_point settled_from_;  // the last join or recovery
  // Since when every link is connected; none while one is down or connecting.
  std::optional<std::chrono::steady_clock::time_point> media_from_;
  bool media_carried_ = false;  // a run of media since `settled_from_` lasted the carrying time
  int unsettled_losses_ = 0;  // losses in a row, each within the settling time of the one before
  std::shared_ptr<boost::asio::steady_timer> reconnect_pause_;  // cancelled by close
};

namespace internal {
// One line on standard error, for what the room recovers from by itself.
void log_line(const std::string& text);
SessionStats convert_stats(const webrtc::RTCStatsReport* publisher, const webrtc::RTCStatsReport* subscriber);
}

}  // namespace zorvel::rtc
