#pragma once
// The receivers' jitter buffers, started low. libwebrtc's delay manager
// aims at 80 ms until its first estimate of the arrival jitter, and the
// jitter buffer grows to that in the first packets; given back afterwards a
// few milliseconds per time-stretch, only while speech plays, that start
// made the first seconds of a room some 50 ms later than the rest. Until
// the first estimate (one resampling interval of packets) these buffers aim
// at kStartDelayMs instead; from then on they are libwebrtc's own. DTX
// packets do not count in their jitter estimate.

#include <memory>

#include "api/neteq/neteq_controller.h"

namespace webrtc {
class NetEqFactory;
}

namespace zorvel::rtc::internal {

// The lowest target the estimate itself gives (one 20 ms bucket of its
// histogram): what a quiet network settles at.
inline constexpr int kStartDelayMs = 20;

std::unique_ptr<webrtc::NetEqFactory> make_low_start_neteq_factory();
// The controller each of those jitter buffers runs.
std::unique_ptr<webrtc::NetEqController> make_low_start_controller(const webrtc::NetEqController::Config& config);

}  // namespace zorvel::rtc::internal
