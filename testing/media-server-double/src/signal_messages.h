#pragma once
// The protocol messages the double builds from its own records.

#include "room_state.h"

namespace zorvel::media_double {

signal::TrackInfo track_info(const Track& t);
signal::ParticipantInfo participant_info(const Participant& p, signal::ParticipantInfo::State state);
signal::SignalResponse leave_response(signal::DisconnectReason reason, signal::LeaveRequest::Action action);
// What the double says of itself in join and reconnect responses; `protocol`
// is the client's, capped at the newest the double speaks.
signal::ServerInfo server_info(int protocol);

inline constexpr const char* kServerVersion = "1.0.0";
// The two-connection protocol the double speaks.
inline constexpr int kServerProtocol = 15;

}  // namespace zorvel::media_double
