#pragma once
// The send side of a call's transport (congestion controller and pacer),
// started only once the call has something to send. libwebrtc starts it as
// soon as the call has any stream, and its two 25 ms tasks then wake the
// worker thread 80 times a second also on a connection that only receives,
// where nothing reads their results: receivers send their reports and
// transport feedback without it.

#include <memory>

#include "call/rtp_transport_controller_send_factory_interface.h"

namespace zorvel::rtc::internal {

std::unique_ptr<webrtc::RtpTransportControllerSendFactoryInterface> make_send_on_demand_controller_factory();

}  // namespace zorvel::rtc::internal
