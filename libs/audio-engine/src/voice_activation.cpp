#include "zorvel/audio-engine/voice_activation.h"

#include <algorithm>
#include <cmath>

namespace zorvel::audio_engine {

bool is_voiced(float probability, float level_db, float threshold_db) {
  const float threshold = std::isfinite(threshold_db) ? std::clamp(threshold_db, kLevelFloorDb, 0.0f) : -50.0f;
  return std::isfinite(probability) && probability >= kVoiceProbabilityThreshold && std::isfinite(level_db) &&
         level_db > kLevelFloorDb && level_db >= threshold;
}

bool VoiceActivation::observe(bool voiced) {
  if (voiced) {
    if (attack_ < 255) ++attack_;
    hangover_ = kHangoverFrames;
    if (attack_ >= kAttackFrames) active_ = true;
  } else {
    attack_ = 0;
    if (hangover_ <= 1) active_ = false;
    if (hangover_ > 0) --hangover_;
  }
  return active_;
}

void PreRoll::push(std::span<const std::int16_t> frame) {
  std::size_t index;
  if (size_ < kPreRollFrames) {
    index = (first_ + size_) % kPreRollFrames;
    ++size_;
  } else {
    index = first_;
    first_ = (first_ + 1) % kPreRollFrames;
  }
  Slot& slot = slots_[index];
  slot.size = std::min(frame.size(), kFrameSamples);
  std::copy_n(frame.begin(), slot.size, slot.samples.begin());
}

std::span<const std::int16_t> PreRoll::operator[](std::size_t i) const {
  const Slot& slot = slots_[(first_ + i) % kPreRollFrames];
  return {slot.samples.data(), slot.size};
}

}  // namespace zorvel::audio_engine
