#pragma once
// The protocol's messages as the room client's public values, and back.

#include <vector>

#include "peer_transport.h"
#include "zorvel/rtc/room.h"
#include "zorvel/rtc/signal.pb.h"

namespace zorvel::rtc::internal {

TrackKind kind_of(zorvel::signal::TrackType type);
TrackSource source_of(zorvel::signal::TrackSource source);
zorvel::signal::TrackSource proto_source(TrackSource source);
DisconnectReason reason_of(zorvel::signal::DisconnectReason reason);
TrackPublicationInfo publication_of(const zorvel::signal::TrackInfo& info);
ParticipantInfo participant_of(const zorvel::signal::ParticipantInfo& info);
// The servers that name at least one URL.
std::vector<IceServer> ice_servers_of(const google::protobuf::RepeatedPtrField<zorvel::signal::ICEServer>& servers);

}  // namespace zorvel::rtc::internal
