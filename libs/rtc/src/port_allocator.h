#pragma once
// The port allocator of our peer connections. libwebrtc's own keeps every
// ICE generation's allocator session until the peer connection closes, and
// with it the UDP socket per network that the session's ports share: each
// ICE restart of a resume held a few sockets for good. Here every UDP port
// owns its socket, which goes with the port, and the ports of a generation
// that a restart replaced go as soon as no connection uses them.

#include <memory>

#include "p2p/base/port_allocator.h"

namespace zorvel::rtc::internal {

// For one peer connection (its dependencies take it); the peer connection
// runs it on libwebrtc's network thread. Shares RtcContext's network manager
// and socket factory.
std::unique_ptr<cricket::PortAllocator> make_port_allocator();

}  // namespace zorvel::rtc::internal
