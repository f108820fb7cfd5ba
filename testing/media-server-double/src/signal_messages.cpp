#include "signal_messages.h"

#include <algorithm>

namespace zorvel::media_double {

using signal::DisconnectReason;
using signal::LeaveRequest;
using signal::SignalResponse;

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
  for (const auto feature : t.audio_features) info.add_audio_features(feature);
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

signal::ServerInfo server_info(int protocol) {
  signal::ServerInfo info;
  info.set_edition(signal::ServerInfo::Standard);
  info.set_version(kServerVersion);
  info.set_protocol(protocol > 0 ? std::min(protocol, kServerProtocol) : kServerProtocol);
  info.set_node_id("ND_media_double");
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

}  // namespace zorvel::media_double
