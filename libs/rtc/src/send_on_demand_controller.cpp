#include "send_on_demand_controller.h"

#include <optional>
#include <utility>

#include "call/rtp_transport_controller_send_factory.h"

namespace zorvel::rtc::internal {

namespace {

// Forwards everything, except that the network's availability and the start
// reach the controller only once a sending stream has asked for the pacer.
// libwebrtc calls all of these on the worker thread.
class SendOnDemandController final : public webrtc::RtpTransportControllerSendInterface {
 public:
  explicit SendOnDemandController(std::unique_ptr<webrtc::RtpTransportControllerSendInterface> inner)
      : inner_(std::move(inner)) {}

  webrtc::MaybeWorkerThread* GetWorkerQueue() override { return inner_->GetWorkerQueue(); }
  webrtc::PacketRouter* packet_router() override { return inner_->packet_router(); }
  webrtc::RtpVideoSenderInterface* CreateRtpVideoSender(
      const std::map<uint32_t, webrtc::RtpState>& suspended_ssrcs,
      const std::map<uint32_t, webrtc::RtpPayloadState>& states, const webrtc::RtpConfig& rtp_config,
      int rtcp_report_interval_ms, webrtc::Transport* send_transport, const webrtc::RtpSenderObservers& observers,
      webrtc::RtcEventLog* event_log, std::unique_ptr<webrtc::FecController> fec_controller,
      const webrtc::RtpSenderFrameEncryptionConfig& frame_encryption_config,
      ::rtc::scoped_refptr<webrtc::FrameTransformerInterface> frame_transformer) override {
    start_sending();
    return inner_->CreateRtpVideoSender(suspended_ssrcs, states, rtp_config, rtcp_report_interval_ms, send_transport,
                                        observers, event_log, std::move(fec_controller), frame_encryption_config,
                                        std::move(frame_transformer));
  }
  void DestroyRtpVideoSender(webrtc::RtpVideoSenderInterface* sender) override {
    inner_->DestroyRtpVideoSender(sender);
  }
  webrtc::NetworkStateEstimateObserver* network_state_estimate_observer() override {
    return inner_->network_state_estimate_observer();
  }
  webrtc::TransportFeedbackObserver* transport_feedback_observer() override {
    return inner_->transport_feedback_observer();
  }
  // Asked for by every sending stream as it is made, and by nothing else.
  webrtc::RtpPacketSender* packet_sender() override {
    start_sending();
    return inner_->packet_sender();
  }
  void SetAllocatedSendBitrateLimits(webrtc::BitrateAllocationLimits limits) override {
    inner_->SetAllocatedSendBitrateLimits(limits);
  }
  void SetPacingFactor(float pacing_factor) override { inner_->SetPacingFactor(pacing_factor); }
  void SetQueueTimeLimit(int limit_ms) override { inner_->SetQueueTimeLimit(limit_ms); }
  webrtc::StreamFeedbackProvider* GetStreamFeedbackProvider() override { return inner_->GetStreamFeedbackProvider(); }
  void RegisterTargetTransferRateObserver(webrtc::TargetTransferRateObserver* observer) override {
    inner_->RegisterTargetTransferRateObserver(observer);
  }
  void OnNetworkRouteChanged(absl::string_view transport_name, const ::rtc::NetworkRoute& route) override {
    inner_->OnNetworkRouteChanged(transport_name, route);
  }
  void OnNetworkAvailability(bool available) override {
    if (sending_) {
      inner_->OnNetworkAvailability(available);
    } else {
      available_ = available;
    }
  }
  webrtc::RtcpBandwidthObserver* GetBandwidthObserver() override { return inner_->GetBandwidthObserver(); }
  int64_t GetPacerQueuingDelayMs() const override { return inner_->GetPacerQueuingDelayMs(); }
  absl::optional<webrtc::Timestamp> GetFirstPacketTime() const override { return inner_->GetFirstPacketTime(); }
  void EnablePeriodicAlrProbing(bool enable) override { inner_->EnablePeriodicAlrProbing(enable); }
  void OnSentPacket(const ::rtc::SentPacket& sent_packet) override { inner_->OnSentPacket(sent_packet); }
  void OnReceivedPacket(const webrtc::ReceivedPacket& received_packet) override {
    inner_->OnReceivedPacket(received_packet);
  }
  void SetSdpBitrateParameters(const webrtc::BitrateConstraints& constraints) override {
    inner_->SetSdpBitrateParameters(constraints);
  }
  void SetClientBitratePreferences(const webrtc::BitrateSettings& preferences) override {
    inner_->SetClientBitratePreferences(preferences);
  }
  void OnTransportOverheadChanged(size_t overhead) override { inner_->OnTransportOverheadChanged(overhead); }
  void AccountForAudioPacketsInPacedSender(bool account_for_audio) override {
    inner_->AccountForAudioPacketsInPacedSender(account_for_audio);
  }
  void IncludeOverheadInPacedSender() override { inner_->IncludeOverheadInPacedSender(); }
  void EnsureStarted() override {
    if (sending_) {
      inner_->EnsureStarted();
    } else {
      start_wanted_ = true;
    }
  }

 private:
  void start_sending() {
    if (sending_) return;
    sending_ = true;
    if (start_wanted_) inner_->EnsureStarted();
    if (available_) inner_->OnNetworkAvailability(*available_);
  }

  const std::unique_ptr<webrtc::RtpTransportControllerSendInterface> inner_;
  bool sending_ = false;
  bool start_wanted_ = false;               // held back until sending
  std::optional<bool> available_;           // held back until sending
};

class Factory final : public webrtc::RtpTransportControllerSendFactoryInterface {
 public:
  std::unique_ptr<webrtc::RtpTransportControllerSendInterface> Create(const webrtc::RtpTransportConfig& config,
                                                                      webrtc::Clock* clock) override {
    return std::make_unique<SendOnDemandController>(webrtc::RtpTransportControllerSendFactory().Create(config, clock));
  }
};

}  // namespace

std::unique_ptr<webrtc::RtpTransportControllerSendFactoryInterface> make_send_on_demand_controller_factory() {
  return std::make_unique<Factory>();
}

}  // namespace zorvel::rtc::internal
