#include "low_start_jitter_buffer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "api/neteq/custom_neteq_factory.h"
#include "api/neteq/neteq_controller_factory.h"
#include "modules/audio_coding/neteq/buffer_level_filter.h"
#include "modules/audio_coding/neteq/decision_logic.h"
#include "modules/audio_coding/neteq/delay_manager.h"

namespace zorvel::rtc::internal {
namespace {

// libwebrtc's delay manager, but aiming at kStartDelayMs until its jitter
// estimate exists. The estimate's first histogram entry comes with the first
// update that is more than one resampling interval after the first update
// (with no interval, with the first update); this follows the same clock.
// Runs on the receive stream's decoding thread, as the manager it extends.
class LowStartDelayManager final : public webrtc::DelayManager {
 public:
  LowStartDelayManager(const Config& config, const webrtc::TickTimer* timer)
      : DelayManager(config, timer), timer_(timer), interval_ms_(config.resample_interval_ms) {}

  void Update(int arrival_delay_ms, bool reordered) override {
    DelayManager::Update(arrival_delay_ms, reordered);
    if (estimated_) return;
    if (!since_first_) {
      since_first_ = timer_->GetNewStopwatch();
      estimated_ = !interval_ms_.has_value();
      return;
    }
    estimated_ = static_cast<int>(since_first_->ElapsedMs()) > *interval_ms_;
  }

  void Reset() override {
    DelayManager::Reset();
    estimated_ = false;
    since_first_.reset();
  }

  int TargetDelayMs() const override {
    const int target = DelayManager::TargetDelayMs();
    if (estimated_) return target;
    // A minimum asked of the receiver still holds.
    return std::max(std::min(target, kStartDelayMs), effective_minimum_delay_ms_for_test());
  }

 private:
  const webrtc::TickTimer* timer_;
  absl::optional<int> interval_ms_;
  std::unique_ptr<webrtc::TickTimer::Stopwatch> since_first_;
  bool estimated_ = false;
};

// libwebrtc's decision logic, with three changes for the silence between
// talk spurts.
// A DTX packet's arrival is left out of the jitter estimate, as comfort
// noise's already is. A track that is not transmitting sends its silence in
// batches, up to 90 ms after its time; counted, those arrivals raised the
// target for the talk that followed by as much, until seconds of speech had
// drained it. Silence's timing says nothing about speech's: speech is
// estimated from speech.
// A DTX packet plays once the noise played so far reaches its time.
// libwebrtc waits until its delay, reckoned from the last 2 s of speech,
// reaches the target; after 2 s without speech that delay reads 0, so the
// packets of a long silence (one each 200 ms) piled up unplayed and were
// played one per 10 ms before the next speech: 200 ms late after 4 s.
// Speech after comfort noise plays once it has waited the target delay.
// libwebrtc keeps the delay that played before the noise, so a delay once
// grown (the join's late batches of silence, a passing load) came back with
// every talk spurt and shrank only by time-stretching, a little per spurt.
// Runs on the receive stream's decoding thread.
class SpeechTimedDecisionLogic final : public webrtc::DecisionLogic {
 public:
  SpeechTimedDecisionLogic(webrtc::NetEqController::Config config, std::unique_ptr<webrtc::DelayManager> delay,
                           std::unique_ptr<webrtc::BufferLevelFilter> filter)
      : DecisionLogic(config, std::move(delay), std::move(filter)), timer_(config.tick_timer) {}

  absl::optional<int> PacketArrived(int fs_hz, bool should_update_stats, const PacketArrivedInfo& info) override {
    if (!info.is_dtx && !info.is_cng_or_dtmf) {
      arrivals_[next_arrival_++ % arrivals_.size()] = {info.main_timestamp, timer_->ticks(), true};
    }
    return DecisionLogic::PacketArrived(fs_hz, should_update_stats && !info.is_dtx, info);
  }

  webrtc::NetEq::Operation GetDecision(const NetEqStatus& status, bool* reset_decoder) override {
    const auto operation = DecisionLogic::GetDecision(status, reset_decoder);
    const bool noise = operation == webrtc::NetEq::Operation::kCodecInternalCng ||
                       operation == webrtc::NetEq::Operation::kRfc3389CngNoPacket;
    if (!noise || !status.next_packet || status.next_packet->is_cng) return operation;
    if (status.next_packet->is_dtx) {
      // Its noise is due once the noise played so far reaches its time.
      const uint32_t leap = status.next_packet->timestamp - status.target_timestamp;
      return status.generated_noise_samples >= leap ? webrtc::NetEq::Operation::kNormal : operation;
    }
    const auto waited = waited_ms(status.next_packet->timestamp);
    if (waited && *waited >= TargetLevelMs()) return webrtc::NetEq::Operation::kNormal;
    return operation;
  }

 private:
  struct Arrival {
    uint32_t timestamp = 0;
    uint64_t tick = 0;
    bool known = false;
  };

  std::optional<int> waited_ms(uint32_t timestamp) const {
    for (const auto& arrival : arrivals_) {
      if (arrival.known && arrival.timestamp == timestamp) {
        return static_cast<int>((timer_->ticks() - arrival.tick) * static_cast<uint64_t>(timer_->ms_per_tick()));
      }
    }
    return std::nullopt;
  }

  const webrtc::TickTimer* timer_;
  // The last speech packets' arrivals, more than the buffer holds.
  std::array<Arrival, 32> arrivals_{};
  std::size_t next_arrival_ = 0;
};

// What libwebrtc's default controller factory builds, with the two above.
class LowStartControllerFactory final : public webrtc::NetEqControllerFactory {
 public:
  std::unique_ptr<webrtc::NetEqController> CreateNetEqController(
      const webrtc::NetEqController::Config& config) const override {
    return make_low_start_controller(config);
  }
};

}  // namespace

std::unique_ptr<webrtc::NetEqController> make_low_start_controller(const webrtc::NetEqController::Config& config) {
  webrtc::DelayManager::Config delay;  // reads the delay manager's field trial
  delay.max_packets_in_buffer = config.max_packets_in_buffer;
  delay.base_minimum_delay_ms = config.base_min_delay_ms;
  return std::make_unique<SpeechTimedDecisionLogic>(config,
                                                    std::make_unique<LowStartDelayManager>(delay, config.tick_timer),
                                                    std::make_unique<webrtc::BufferLevelFilter>());
}

std::unique_ptr<webrtc::NetEqFactory> make_low_start_neteq_factory() {
  return std::make_unique<webrtc::CustomNetEqFactory>(std::make_unique<LowStartControllerFactory>());
}

}  // namespace zorvel::rtc::internal
