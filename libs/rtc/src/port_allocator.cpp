#include "port_allocator.h"

#include "p2p/base/port.h"
#include "p2p/client/basic_port_allocator.h"
#include "webrtc_context.h"

namespace zorvel::rtc::internal {

namespace {

// One ICE generation's gathering. Everything here runs on the network thread.
class GenerationSession final : public cricket::BasicPortAllocatorSession {
 public:
  GenerationSession(cricket::BasicPortAllocator* allocator, absl::string_view content_name, int component,
                    absl::string_view ufrag, absl::string_view pwd)
      : BasicPortAllocatorSession(allocator, content_name, component, ufrag, pwd) {}

  // The transport calls this when the next generation starts: this one's
  // ports carry media only until the new ones connect.
  void PruneAllPorts() override {
    const auto ready = ReadyPorts();
    BasicPortAllocatorSession::PruneAllPorts();
    for (auto* port : ready) retire(*static_cast<cricket::Port*>(port));
    // After the transport's own handler, which would take the port up again.
    SignalPortReady.connect(this, &GenerationSession::on_port_ready);
    // A generation replaced before its gathering finished gathers no more.
    if (!IsStopped()) StopGettingPorts();
  }

 private:
  // A replaced port keeps the pairs it has, takes no new one (a server that
  // still pairs our old candidates would keep it alive for good), and goes
  // once its last pair has: libwebrtc would wait another 30 s for a new one.
  static void retire(cricket::Port& port) {
    port.SignalUnknownAddress.disconnect_all();
    port.set_timeout_delay(0);
  }

  // A port that a replaced generation completes late would otherwise be kept
  // until the connection closes, as nothing prunes it any more.
  void on_port_ready(cricket::PortAllocatorSession*, cricket::PortInterface* port) {
    auto& own = *static_cast<cricket::Port*>(port);
    retire(own);
    own.Prune();
  }
};

class Allocator final : public cricket::BasicPortAllocator {
 public:
  using BasicPortAllocator::BasicPortAllocator;

 protected:
  cricket::PortAllocatorSession* CreateSessionInternal(absl::string_view content_name, int component,
                                                       absl::string_view ufrag, absl::string_view pwd) override {
    auto* session = new GenerationSession(this, content_name, component, ufrag, pwd);
    // The peer connection sets sharing on every allocator; a shared socket
    // belongs to the session, which outlives its ports.
    session->set_flags(session->flags() & ~cricket::PORTALLOCATOR_ENABLE_SHARED_SOCKET);
    return session;
  }
};

}  // namespace

std::unique_ptr<cricket::PortAllocator> make_port_allocator() {
  auto& context = RtcContext::get();
  return std::make_unique<Allocator>(context.network_manager(), context.socket_factory());
}

}  // namespace zorvel::rtc::internal
