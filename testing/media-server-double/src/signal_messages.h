#pragma once
// The protocol messages the double builds from its own records.

#include "room_state.h"

namespace zorvel::media_double {

signal::TrackInfo track_info(const Track& t);
signal::ParticipantInfo participant_info(const Participant& p, signal::ParticipantInfo::State state);
signal::SignalResponse leave_response(signal::DisconnectReason reason, signal::LeaveRequest::Action action);

}  // namespace zorvel::media_double
