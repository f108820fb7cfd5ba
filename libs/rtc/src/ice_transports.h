#pragma once
// The ICE transports of our peer connections: libwebrtc's own, with an ICE
// controller that settles the local ICE generations a restart replaced as
// soon as a newer generation connects, rather than when their pairs go
// quiet.
//
// libwebrtc keeps a replaced generation's pairs until 30 s after their last
// packet. A peer that keeps using one never lets it go quiet: when our
// newest candidate first reaches it as peer-reflexive (our check arrives
// before the candidate does), libwebrtc prunes that pair at once in favour
// of the selected one, to our previous candidate, and a pruned pair is
// neither checked nor selected again while the selected one works. It works
// as long as our replaced port answers its checks, so the peer stays on it,
// and the port and its socket stay for good.

#include <memory>

#include "api/ice_transport_interface.h"

namespace zorvel::rtc::internal {

// For one peer connection (its dependencies take it). The transports it
// makes run on libwebrtc's network thread.
std::unique_ptr<webrtc::IceTransportFactory> make_ice_transport_factory();

}  // namespace zorvel::rtc::internal
