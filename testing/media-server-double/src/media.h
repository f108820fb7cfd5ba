#pragma once
// The double's media plane on libwebrtc, behind a small face so that the
// signalling code never includes libwebrtc's headers.
//
// Threads: every Peer operation is queued to libwebrtc's signalling thread
// and returns at once; results and events come back through callbacks on
// libwebrtc's threads, so callers hop to their own thread themselves.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "zorvel/media_double/server.h"

namespace zorvel::media_double {

// The encoded audio of one published track as the double receives it,
// forwarded unchanged to every subscriber connection it is added to.
class Relay {
 public:
  struct Counters {
    std::uint64_t frames = 0;       // encoded frames received
    std::uint64_t loud_frames = 0;  // frames louder than kLoudLevel
    std::uint64_t loud_ms = 0;      // the audio those frames carry
    float last_level = 0;           // 0..1, of the latest frame
  };
  // Received-to-sent times of forwarded frames, over the latest thousand.
  struct Hops {
    std::uint64_t count = 0;
    double median_ms = 0;
    double p95_ms = 0;
    double max_ms = 0;
    std::uint64_t forwarded = 0;  // frames handed to a subscriber's sender
    std::uint64_t late = 0;       // frames that came too late to be sent
  };
  // RTP audio level, -dBov: about the old peak threshold of 160 in 16 bits.
  static constexpr int kLoudLevel = 46;
  virtual ~Relay() = default;
  virtual Counters counters() const = 0;
  virtual Hops hops() = 0;
};

struct PeerCallbacks {
  // A local ICE candidate as the JSON text of an RTCIceCandidateInit.
  std::function<void(std::string candidate_json)> candidate;
  // A remote audio track arrived on the media section `mid`; `track_id` is
  // the track id the remote description names for it (its msid).
  std::function<void(std::string mid, std::string track_id, std::shared_ptr<Relay>)> remote_audio;
  // The remote side stopped sending on `mid`.
  std::function<void(std::string mid)> remote_removed;
  // "new", "connecting", "connected", "disconnected", "failed" or "closed".
  std::function<void(std::string state)> connection_state;
  // A message on a data channel the remote side opened, by channel label.
  std::function<void(std::string label, std::string bytes)> data;
};

using SdpDone = std::function<void(std::expected<std::string, std::string>)>;
using Done = std::function<void(std::expected<void, std::string>)>;

class Peer {
 public:
  virtual ~Peer() = default;
  // Applies the remote offer and answers it; done gets the answer's SDP.
  virtual void answer(std::string offer_sdp, SdpDone done) = 0;
  // Creates and applies a local offer; done gets its SDP.
  virtual void offer(bool ice_restart, SdpDone done) = 0;
  virtual void accept_answer(std::string answer_sdp, Done done) = 0;
  // Candidates that arrive before a remote description wait for it.
  virtual void add_candidate(std::string candidate_json, Done done) = 0;
  // Sends the relay's audio as track `track_id` in stream `stream_id`.
  virtual void add_relay(std::shared_ptr<Relay> relay, std::string stream_id, std::string track_id) = 0;
  virtual void remove_relay(std::string track_id) = 0;
};

class MediaEngine {
 public:
  static std::expected<std::unique_ptr<MediaEngine>, std::string> create(Options::SrtpSuites srtp);
  virtual ~MediaEngine() = default;
  // A subscriber-side peer gets a data channel so its first offer has a
  // section to connect even before any track.
  virtual std::expected<std::unique_ptr<Peer>, std::string> create_peer(PeerCallbacks callbacks,
                                                                         bool with_data_channel) = 0;
};

// The track id the SDP's msid line gives the media section `mid`, or "".
std::string msid_track_of(std::string_view sdp, std::string_view mid);
// Every media section's mid with the track id its msid line names (sections
// without one are left out).
std::map<std::string, std::string> msid_tracks(std::string_view sdp);
// The first payload type the SDP maps to `codec` ("opus", "red") at 48 kHz, or -1.
int payload_type_of(std::string_view sdp, std::string_view codec);

}  // namespace zorvel::media_double
