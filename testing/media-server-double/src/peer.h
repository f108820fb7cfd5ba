#pragma once
// The double's libwebrtc peer connections behind the Peer face (media.h).

#include <expected>
#include <memory>
#include <string>

#include "media.h"

namespace rtc {
class Thread;
}
namespace webrtc {
class PeerConnectionFactoryInterface;
}

namespace zorvel::media_double {

// Runs on `signaling`, libwebrtc's signalling thread of `factory`.
std::expected<std::unique_ptr<Peer>, std::string> create_peer_on(rtc::Thread* signaling,
                                                                  webrtc::PeerConnectionFactoryInterface* factory,
                                                                  PeerCallbacks callbacks, bool with_data_channel);

}  // namespace zorvel::media_double
