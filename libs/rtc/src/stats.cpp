#include "api/stats/rtcstats_objects.h"
#include "room_impl.h"

namespace zorvel::rtc::internal {

namespace {

template <class T>
T value_or(const webrtc::RTCStatsMember<T>& member, T fallback = T{}) {
  return member.is_defined() ? *member : fallback;
}

template <class T>
std::optional<T> optional_of(const webrtc::RTCStatsMember<T>& member) {
  if (!member.is_defined()) return std::nullopt;
  return *member;
}

void convert(const webrtc::RTCStatsReport* report, std::vector<RtcStats>& out) {
  if (!report) return;
  for (const auto& stats : *report) {
    std::string_view type = stats.type();
    if (type == webrtc::RTCInboundRTPStreamStats::kType) {
      const auto& in = stats.cast_to<webrtc::RTCInboundRTPStreamStats>();
      InboundRtpStats s;
      s.kind = value_or(in.kind, value_or(in.media_type));
      s.packets_received = value_or(in.packets_received);
      s.packets_lost = value_or(in.packets_lost);
      s.bytes_received = value_or(in.bytes_received);
      s.jitter = value_or(in.jitter);
      s.jitter_buffer_delay = value_or(in.jitter_buffer_delay);
      s.jitter_buffer_emitted_count = value_or(in.jitter_buffer_emitted_count);
      s.concealed_samples = value_or(in.concealed_samples);
      s.concealment_events = value_or(in.concealment_events);
      out.emplace_back(std::move(s));
    } else if (type == webrtc::RTCRemoteInboundRtpStreamStats::kType) {
      const auto& remote = stats.cast_to<webrtc::RTCRemoteInboundRtpStreamStats>();
      RemoteInboundRtpStats s;
      s.kind = value_or(remote.kind);
      s.round_trip_time = optional_of(remote.round_trip_time);
      s.jitter = value_or(remote.jitter);
      s.packets_lost = value_or(remote.packets_lost);
      out.emplace_back(std::move(s));
    } else if (type == webrtc::RTCOutboundRTPStreamStats::kType) {
      const auto& sent = stats.cast_to<webrtc::RTCOutboundRTPStreamStats>();
      OutboundRtpStats s;
      s.kind = value_or(sent.kind, value_or(sent.media_type));
      s.packets_sent = value_or(sent.packets_sent);
      s.bytes_sent = value_or(sent.bytes_sent);
      out.emplace_back(std::move(s));
    } else if (type == webrtc::RTCIceCandidatePairStats::kType) {
      const auto& pair = stats.cast_to<webrtc::RTCIceCandidatePairStats>();
      CandidatePairStats s;
      s.nominated = value_or(pair.nominated);
      s.current_round_trip_time = optional_of(pair.current_round_trip_time);
      s.available_outgoing_bitrate = optional_of(pair.available_outgoing_bitrate);
      s.available_incoming_bitrate = optional_of(pair.available_incoming_bitrate);
      out.emplace_back(std::move(s));
    }
  }
}

}  // namespace

SessionStats convert_stats(const webrtc::RTCStatsReport* publisher, const webrtc::RTCStatsReport* subscriber) {
  SessionStats stats;
  convert(publisher, stats.publisher);
  convert(subscriber, stats.subscriber);
  return stats;
}

}  // namespace zorvel::rtc::internal
