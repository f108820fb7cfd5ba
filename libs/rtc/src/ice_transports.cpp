#include "ice_transports.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/make_ref_counted.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "p2p/base/basic_ice_controller.h"
#include "p2p/base/connection.h"
#include "p2p/base/default_ice_transport_factory.h"
#include "p2p/base/ice_controller_factory_interface.h"
#include "p2p/base/p2p_constants.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/port.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/third_party/sigslot/sigslot.h"
#include "rtc_base/thread.h"

namespace {

// libwebrtc's log macro names its namespace unqualified, which inside ours
// would be ours.
void log_info(const std::string& text) { RTC_LOG(LS_INFO) << text; }

}  // namespace

namespace zorvel::rtc::internal {

namespace {

uint32_t generation_of(const cricket::Connection& pair) { return pair.local_candidate().generation(); }

// libwebrtc's controller for one transport channel, on the network thread,
// which also settles the local generations that an ICE restart replaced:
//
// - Once a pair of a newer generation is writable (one of our checks with
//   its credentials was answered), the replaced generations' ports change
//   their ICE credentials to unknown ones: they answer no more checks, so a
//   peer still using one of their pairs sees it fall silent and moves to
//   ours, while what it sends meanwhile still arrives (media is not checked
//   against the credentials).
// - Once the selected pair is of a newer generation, and the peer uses that
//   generation too (we nominate as the controlling side; as the controlled
//   one, the pair the peer nominated last is of it, whether or not it is
//   the one we selected), every pair of the replaced generations ends.
//   Their ports were pruned by the restart (port_allocator.cpp), so each
//   goes, with its socket, with its last pair.
//
// The channel sorts on every change of a pair's state, and tells the
// controller each selection; both are the events this acts on.
class GenerationController final : public cricket::BasicIceController, public sigslot::has_slots<> {
 public:
  explicit GenerationController(const cricket::IceControllerFactoryArgs& args)
      : BasicIceController(args), role_(args.ice_role_func) {}

  void SetSelectedConnection(const cricket::Connection* selected) override {
    BasicIceController::SetSelectedConnection(selected);
    selected_ = selected;
    settle_soon();
  }

  void AddConnection(const cricket::Connection* pair) override {
    BasicIceController::AddConnection(pair);
    // A peer may nominate the pair we already selected, which the channel
    // takes without a new selection or sort.
    mutable_pair(pair)->SignalNominated.connect(this, &GenerationController::on_nominated);
  }

  void OnConnectionDestroyed(const cricket::Connection* pair) override {
    if (pair == selected_) selected_ = nullptr;
    BasicIceController::OnConnectionDestroyed(pair);
  }

  SwitchResult SortAndSwitchConnection(cricket::IceSwitchReason reason) override {
    auto result = BasicIceController::SortAndSwitchConnection(reason);
    settle_soon();
    return result;
  }

 private:
  // The channel owns its pairs (and their ports) and hands the controller
  // const views.
  static cricket::Connection* mutable_pair(const cricket::Connection* pair) {
    return const_cast<cricket::Connection*>(pair);
  }

  void on_nominated(cricket::Connection* pair) {
    nominated_ = generation_of(*pair);
    settle_soon();
  }

  // Not while the channel is in the middle of a sort or a switch: it goes
  // on with these pairs.
  void settle_soon() {
    if (settle_posted_ || !unsettled()) return;
    settle_posted_ = true;
    ::rtc::Thread::Current()->PostTask(webrtc::SafeTask(safety_.flag(), [this] {
      settle_posted_ = false;
      settle();
    }));
  }

  // The newest generation with a writable pair.
  std::optional<uint32_t> connected_generation() const {
    std::optional<uint32_t> newest;
    for (const auto* pair : connections()) {
      if (pair->writable() && (!newest || generation_of(*pair) > *newest)) newest = generation_of(*pair);
    }
    return newest;
  }

  // The oldest generation that we and the peer may still use: that of the
  // selected pair, or that of the pair the peer nominated last if older.
  std::optional<uint32_t> taken_generation() const {
    if (!selected_) return std::nullopt;
    const auto selected = generation_of(*selected_);
    if (role_() == cricket::ICEROLE_CONTROLLING) return selected;
    if (!nominated_) return std::nullopt;
    return std::min(selected, *nominated_);
  }

  bool unsettled() const {
    const auto connected = connected_generation();
    const auto taken = taken_generation();
    for (const auto* pair : connections()) {
      const auto generation = generation_of(*pair);
      if (taken && generation < *taken) return true;
      if (connected && generation < *connected && generation >= withdrawn_below_) return true;
    }
    return false;
  }

  void settle() {
    if (const auto connected = connected_generation(); connected && *connected > withdrawn_below_) {
      std::set<cricket::Port*> ports;
      for (const auto* pair : connections()) {
        if (generation_of(*pair) < *connected && pair->port()) ports.insert(const_cast<cricket::Port*>(pair->port()));
      }
      for (auto* port : ports) {
        port->SetIceParameters(port->component(), ::rtc::CreateRandomString(cricket::ICE_UFRAG_LENGTH),
                               ::rtc::CreateRandomString(cricket::ICE_PWD_LENGTH));
      }
      withdrawn_below_ = *connected;
      log_info("Generations below " + std::to_string(*connected) + " answer no more checks (" +
               std::to_string(ports.size()) + " ports)");
    }
    if (const auto taken = taken_generation()) {
      std::vector<cricket::Connection*> replaced;
      for (const auto* pair : connections()) {
        if (generation_of(*pair) < *taken) replaced.push_back(mutable_pair(pair));
      }
      if (replaced.empty()) return;
      log_info("Generations below " + std::to_string(*taken) + " end (" + std::to_string(replaced.size()) + " pairs)");
      // The channel drops each pair as it ends.
      for (auto* pair : replaced) pair->Destroy();
    }
  }

  const std::function<cricket::IceRole()> role_;
  const cricket::Connection* selected_ = nullptr;
  std::optional<uint32_t> nominated_;  // the generation of the pair the peer nominated last
  uint32_t withdrawn_below_ = 0;  // the replaced generations below it answer no checks
  bool settle_posted_ = false;
  webrtc::ScopedTaskSafety safety_;  // last: cancels a posted settling before the rest goes
};

class ControllerFactory final : public cricket::IceControllerFactoryInterface {
 public:
  std::unique_ptr<cricket::IceControllerInterface> Create(const cricket::IceControllerFactoryArgs& args) override {
    return std::make_unique<GenerationController>(args);
  }
};

// libwebrtc's DefaultIceTransportFactory with our controller.
class IceTransports final : public webrtc::IceTransportFactory {
 public:
  ::rtc::scoped_refptr<webrtc::IceTransportInterface> CreateIceTransport(const std::string& transport_name,
                                                                        int component,
                                                                        webrtc::IceTransportInit init) override {
    // The channel makes its controller while it is made, and keeps no
    // pointer to the factory.
    ControllerFactory controllers;
    init.set_ice_controller_factory(&controllers);
    return ::rtc::make_ref_counted<webrtc::DefaultIceTransport>(
        cricket::P2PTransportChannel::Create(transport_name, component, std::move(init)));
  }
};

}  // namespace

std::unique_ptr<webrtc::IceTransportFactory> make_ice_transport_factory() { return std::make_unique<IceTransports>(); }

}  // namespace zorvel::rtc::internal
