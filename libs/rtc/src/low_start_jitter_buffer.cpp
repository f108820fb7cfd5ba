#include "low_start_jitter_buffer.h"

#include <algorithm>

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

// What libwebrtc's default controller factory builds, with the manager above.
class LowStartControllerFactory final : public webrtc::NetEqControllerFactory {
 public:
  std::unique_ptr<webrtc::NetEqController> CreateNetEqController(
      const webrtc::NetEqController::Config& config) const override {
    webrtc::DelayManager::Config delay;  // reads the delay manager's field trial
    delay.max_packets_in_buffer = config.max_packets_in_buffer;
    delay.base_minimum_delay_ms = config.base_min_delay_ms;
    return std::make_unique<webrtc::DecisionLogic>(
        config, std::make_unique<LowStartDelayManager>(delay, config.tick_timer),
        std::make_unique<webrtc::BufferLevelFilter>());
  }
};

}  // namespace

std::unique_ptr<webrtc::NetEqFactory> make_low_start_neteq_factory() {
  return std::make_unique<webrtc::CustomNetEqFactory>(std::make_unique<LowStartControllerFactory>());
}

}  // namespace zorvel::rtc::internal
