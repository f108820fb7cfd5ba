#pragma once
// One libwebrtc peer connection as the room uses it. Descriptions, candidates
// and statistics requests are posted to libwebrtc's signalling thread, and
// every libwebrtc callback is posted back onto the room's io_context: neither
// side waits for the other, and room state is touched on one thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "api/peer_connection_interface.h"
#include "api/stats/rtc_stats_report.h"
#include "result.h"

namespace zorvel::rtc::internal {

// Packets the receiving jitter buffer holds at most; more flush it.
inline constexpr int kJitterBufferMaxPackets = 20;

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

class PeerTransport : public webrtc::PeerConnectionObserver,
                      public std::enable_shared_from_this<PeerTransport> {
 public:
  using State = webrtc::PeerConnectionInterface::PeerConnectionState;

  // Every callback runs on the io thread.
  struct Callbacks {
    std::function<void(std::string candidate_init_json)> on_candidate;
    std::function<void(State)> on_state;
    std::function<void(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface>)> on_track;
    std::function<void(::rtc::scoped_refptr<webrtc::RtpReceiverInterface>)> on_remove_track;
  };

  static Result<std::shared_ptr<PeerTransport>> create(const std::vector<IceServer>& servers, Callbacks callbacks,
                                                       boost::asio::io_context& io);
  ~PeerTransport() override;

  // The following run on the io thread; their completions come back on it.
  void set_remote_description(webrtc::SdpType type, const std::string& sdp,
                              std::function<void(Result<void>)> done);
  // Creates an offer (or answer) and sets it as the local description.
  void create_offer(bool ice_restart, std::function<void(Result<std::string>)> done);
  void create_answer(std::function<void(Result<std::string>)> done);
  // Candidates that arrive before the remote description wait for it.
  void add_candidate(const std::string& candidate_init_json);
  void get_stats(std::function<void(::rtc::scoped_refptr<const webrtc::RTCStatsReport>)> done);
  void close();

  webrtc::PeerConnectionInterface* connection() const { return pc_.get(); }
  bool has_remote_description() const { return remote_set_; }

  // PeerConnectionObserver, on libwebrtc's signalling thread.
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  void OnConnectionChange(State state) override;
  void OnTrack(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override;
  void OnRemoveTrack(::rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override;

 private:
  explicit PeerTransport(boost::asio::io_context& io, Callbacks callbacks)
      : io_(io), callbacks_(std::move(callbacks)) {}
  void post(std::function<void(PeerTransport&)> work);
  void add_candidate_now(const std::string& candidate_init_json);
  void set_local(std::unique_ptr<webrtc::SessionDescriptionInterface> desc,
                 std::function<void(Result<std::string>)> done);

  boost::asio::io_context& io_;
  Callbacks callbacks_;  // io thread
  ::rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc_;
  bool remote_set_ = false;                   // io thread
  std::vector<std::string> early_candidates_;  // io thread
  bool closed_ = false;                       // io thread
};

// Parses a candidateInit JSON text ({"candidate", "sdpMid", "sdpMLineIndex"}).
Result<std::unique_ptr<webrtc::IceCandidateInterface>> parse_candidate_init(const std::string& json);
std::string candidate_init_json(const webrtc::IceCandidateInterface& candidate);

}  // namespace zorvel::rtc::internal
