#include "protocol_values.h"

namespace zorvel::rtc::internal {

namespace proto = zorvel::signal;

TrackKind kind_of(proto::TrackType type) { return type == proto::VIDEO ? TrackKind::video : TrackKind::audio; }

TrackSource source_of(proto::TrackSource source) {
  switch (source) {
    case proto::CAMERA: return TrackSource::camera;
    case proto::MICROPHONE: return TrackSource::microphone;
    case proto::SCREEN_SHARE: return TrackSource::screen_share;
    case proto::SCREEN_SHARE_AUDIO: return TrackSource::screen_share_audio;
    default: return TrackSource::unknown;
  }
}

proto::TrackSource proto_source(TrackSource source) {
  switch (source) {
    case TrackSource::camera: return proto::CAMERA;
    case TrackSource::microphone: return proto::MICROPHONE;
    case TrackSource::screen_share: return proto::SCREEN_SHARE;
    case TrackSource::screen_share_audio: return proto::SCREEN_SHARE_AUDIO;
    default: return proto::UNKNOWN;
  }
}

DisconnectReason reason_of(proto::DisconnectReason reason) {
  switch (reason) {
    case proto::CLIENT_INITIATED: return DisconnectReason::client_initiated;
    case proto::DUPLICATE_IDENTITY: return DisconnectReason::duplicate_identity;
    case proto::SERVER_SHUTDOWN: return DisconnectReason::server_shutdown;
    case proto::PARTICIPANT_REMOVED: return DisconnectReason::participant_removed;
    case proto::ROOM_DELETED:
    case proto::ROOM_CLOSED: return DisconnectReason::room_deleted;
    case proto::JOIN_FAILURE: return DisconnectReason::join_failure;
    default: return DisconnectReason::unknown;
  }
}

TrackPublicationInfo publication_of(const proto::TrackInfo& info) {
  return {info.sid(), info.name(), kind_of(info.type()), source_of(info.source()), info.muted()};
}

ParticipantInfo participant_of(const proto::ParticipantInfo& info) {
  return {info.sid(), info.identity(), info.name()};
}

std::vector<IceServer> ice_servers_of(const google::protobuf::RepeatedPtrField<proto::ICEServer>& servers) {
  std::vector<IceServer> out;
  for (const auto& server : servers) {
    IceServer ice;
    ice.urls.assign(server.urls().begin(), server.urls().end());
    ice.username = server.username();
    ice.credential = server.credential();
    if (!ice.urls.empty()) out.push_back(std::move(ice));
  }
  return out;
}

}  // namespace zorvel::rtc::internal
