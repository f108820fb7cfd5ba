#pragma once
// Media statistics of a room's two peer connections, under the standard
// WebRTC statistics names (rates in bit/s, times in seconds).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorvel::rtc {

struct InboundRtpStats {
  std::string kind;  // "audio" or "video"
  uint64_t packets_received = 0;
  int64_t packets_lost = 0;  // signed, as RTP reports it
  uint64_t bytes_received = 0;
  double jitter = 0;
  double jitter_buffer_delay = 0;
  uint64_t jitter_buffer_emitted_count = 0;
  uint64_t concealed_samples = 0;
  uint64_t concealment_events = 0;
  double jitter_buffer_target_delay = 0;  // summed over emitted samples, as jitter_buffer_delay
};

struct RemoteInboundRtpStats {
  std::string kind;
  std::optional<double> round_trip_time;
  double jitter = 0;
  int64_t packets_lost = 0;
};

struct OutboundRtpStats {
  std::string kind;
  uint64_t packets_sent = 0;
  uint64_t bytes_sent = 0;
};

struct CandidatePairStats {
  bool nominated = false;
  std::optional<double> current_round_trip_time;
  std::optional<double> available_outgoing_bitrate;
  std::optional<double> available_incoming_bitrate;
};

struct TransportStats {
  std::string dtls_state;
  std::string srtp_cipher;  // the negotiated SRTP suite, e.g. "AEAD_AES_256_GCM"
};

using RtcStats =
    std::variant<InboundRtpStats, RemoteInboundRtpStats, OutboundRtpStats, CandidatePairStats, TransportStats>;

struct SessionStats {
  std::vector<RtcStats> publisher;   // the connection that sends
  std::vector<RtcStats> subscriber;  // the connection that receives
  // Remote audio tracks subscribed and not muted when the statistics were
  // asked for: what the receiving connection should be getting packets for
  // (a silent track still sends now and then).
  std::size_t subscribed_audio = 0;
};

}  // namespace zorvel::rtc
