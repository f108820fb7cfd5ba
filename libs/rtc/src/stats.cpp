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
      s.jitter_buffer_target_delay = value_or(in.jitter_buffer_target_delay);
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
    } else if (type == webrtc::RTCTransportStats::kType) {
      const auto& transport = stats.cast_to<webrtc::RTCTransportStats>();
      TransportStats s;
      s.dtls_state = value_or(transport.dtls_state);
      s.srtp_cipher = value_or(transport.srtp_cipher);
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

namespace zorvel::rtc {

void Room::Impl::gather_stats(internal::OneShotPtr<Result<SessionStats>> shot) {
  if (!subscriber_) {
    shot->complete(fail("not_connected", "the room has no connections"));
    return;
  }
  struct Gathering {
    ::rtc::scoped_refptr<const webrtc::RTCStatsReport> publisher;
    ::rtc::scoped_refptr<const webrtc::RTCStatsReport> subscriber;
    int remaining = 2;
    std::size_t subscribed_audio = 0;
    internal::OneShotPtr<Result<SessionStats>> shot;
  };
  auto gathering = std::make_shared<Gathering>();
  gathering->shot = shot;
  // A muted publication may send nothing for the server to forward.
  for (const auto& [sid, participant] : participants_) {
    for (const auto& [track_sid, track] : participant.subscribed) {
      const auto publication = participant.publications.find(track_sid);
      const bool muted = publication != participant.publications.end() && publication->second.muted;
      if (track.kind() == TrackKind::audio && !muted) ++gathering->subscribed_audio;
    }
  }
  gathering->remaining = publisher_ ? 2 : 1;
  auto done = [gathering] {
    if (--gathering->remaining > 0) return;
    auto stats = internal::convert_stats(gathering->publisher.get(), gathering->subscriber.get());
    stats.subscribed_audio = gathering->subscribed_audio;
    gathering->shot->complete(std::move(stats));
  };
  if (publisher_) {
    publisher_->get_stats([gathering, done](::rtc::scoped_refptr<const webrtc::RTCStatsReport> report) {
      gathering->publisher = report;
      done();
    });
  }
  subscriber_->get_stats([gathering, done](::rtc::scoped_refptr<const webrtc::RTCStatsReport> report) {
    gathering->subscriber = report;
    done();
  });
}

}  // namespace zorvel::rtc
